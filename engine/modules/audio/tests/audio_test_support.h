// What the audio module tests share: a scratch folder, ffmpeg/ffprobe runs, PCM files as sample arrays, signal
// comparisons, and one module run through a real ZovCore with prepared input packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/modules/audio/audio_packet_header.h"
#include "testkit/parent_client/engine_session.h"

namespace audiotest {

// A fresh folder under the system's temporary folder, removed with its content when dropped.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  // Returns the path of `name` inside the folder.
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// Runs ffmpeg (quiet, overwriting) with `arguments`. Returns true when it exited with 0.
bool ffmpeg(const std::vector<std::string>& arguments);
// Runs ffprobe on `path` asking for `entries` of the first audio stream (e.g. "stream=profile,sample_rate");
// returns its "key=value" lines.
std::vector<std::string> ffprobe_stream(const std::string& path, const std::string& entries);

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Little-endian PCM bytes as samples, scaled to float full scale 1.0.
std::vector<float> floats_of(const std::vector<uint8_t>& bytes);
std::vector<float> floats_of_s16(const std::vector<uint8_t>& bytes);

// Channel `channel` of `channels`-channel interleaved samples.
std::vector<float> channel_of(const std::vector<float>& interleaved, int channels, int channel);
// Returns 10 log10(signal energy / error energy) of `test` against `reference`, test sample i compared with
// reference sample i + lag, over the overlap (skipping `margin` samples at both ends).
double snr_db(const std::vector<float>& reference, const std::vector<float>& test, long lag, long margin = 0);
// Returns the lag in -range .. range that gives the best snr_db.
long best_lag(const std::vector<float>& reference, const std::vector<float>& test, long range);
// Returns the magnitude of `frequency` Hz in `samples` at `rate` (Goertzel), per sample.
double tone_level(const std::vector<float>& samples, double frequency, int rate);

// One audio packet: header fields and payload.
struct packet {
  mobile::audio_packet_header header;
  std::vector<uint8_t> payload;
};
// Builds a packet of `payload` with the given times.
packet make_packet(std::vector<uint8_t> payload, int64_t pts = mobile::no_pts, int64_t end_pts = mobile::no_pts);
// Cuts `stream` into packets of random sizes 1 .. 2 * mean_size - 1 (seeded), times unknown.
std::vector<packet> random_packets(const std::vector<uint8_t>& stream, std::size_t mean_size, uint32_t seed);
// Concatenates the payloads.
std::vector<uint8_t> joined_payloads(const std::vector<packet>& packets);

struct module_run {
  bool ok = false;
  std::string error;                   // the engine's error text or what went wrong
  std::vector<uint8_t> open_reply;     // payload of the open reply
  std::vector<packet> output;
};

// Creates the module (kind, and codec id for decoders), opens it with `open_payload` (payload type 11 for kind
// 5, 13 otherwise), connects it to fresh FIFOs, starts it, feeds `input` and collects every output packet until
// the output's end, then waits for the worker. Runs on `session` (started when not yet running). The input FIFO
// has `fifo_size` bytes, the output FIFO `output_fifo_size` (`fifo_size` when 0).
module_run run_module(zovtest::engine_session& session, int32_t kind, std::optional<int32_t> codec_id,
                      const std::vector<uint8_t>& open_payload, const std::vector<packet>& input,
                      int32_t fifo_size = 1 << 21, int32_t output_fifo_size = 0);
// Starts an engine session for a test. Returns false when it cannot be started.
bool start_engine(zovtest::engine_session& session);

}  // namespace audiotest
