// Shared helpers of the audio module tests.
#include "engine/modules/audio/tests/audio_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/core/connect_text.h"
#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/audio_packets.h"
#include "testkit/support/child_process.h"

namespace audiotest {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder, so it needs a writable,
// NUL-terminated copy of the pattern. When it fails, root_ stays empty and the destructor removes
// nothing.
scratch_folder::scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zov-audio-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) root_ = buffer.data();
}

// Uses the error_code overload of remove_all, so a failed removal is ignored instead of throwing
// out of a destructor.
scratch_folder::~scratch_folder() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// -nostdin keeps ffmpeg from reading the terminal, and -y lets the rows overwrite scratch files
// they reuse, such as oracle.aac. A run that does not exit within 120000 ms gives an empty code
// and counts as a failure.
bool ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  zovtest::child_process child;
  if (!child.start(all, "/dev/null")) return false;
  const auto code = child.wait_exit(120000);
  return code && *code == 0;
}

// Collects lines until read_line returns an empty one, whether at the end of the output or after
// its 10000 ms wait, then reaps the child.
std::vector<std::string> ffprobe_stream(const std::string& path, const std::string& entries) {
  testing_support::ChildProcess child({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       entries, "-of", "default=noprint_wrappers=1", path});
  std::vector<std::string> lines;
  for (;;) {
    std::string line = child.read_line(10000);
    if (line.empty()) break;
    lines.push_back(line);
  }
  child.wait();
  return lines;
}

// A file that cannot be opened gives an empty vector, because both iterators then compare equal at
// once.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stream's state after the write reports both a failed open and a short write as false.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Copies whole 4-byte groups as host-order floats and drops trailing bytes: 10 bytes give 2
// samples.
std::vector<float> floats_of(const std::vector<uint8_t>& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0. memcpy reads each
// value without an aligned access, and an odd last byte is dropped.
std::vector<float> floats_of_s16(const std::vector<uint8_t>& bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int16_t value = 0;
    std::memcpy(&value, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
}

// Steps through the interleaved samples by the channel count: channel 1 of 6 takes indices 1, 7,
// 13 and so on.
std::vector<float> channel_of(const std::vector<float>& interleaved, int channels, int channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += static_cast<std::size_t>(channels))
    out.push_back(interleaved[i]);
  return out;
}

double snr_db(const std::vector<float>& reference, const std::vector<float>& test, long lag, long margin) {
  double signal = 0, error = 0;
  const long count = static_cast<long>(test.size());
  // Test samples within `margin` of either end are left out. A lagged reference index outside the
  // reference is skipped for both the signal sum and the error sum, so the two sums cover the same
  // samples.
  for (long i = margin; i < count - margin; ++i) {
    const long r = i + lag;
    if (r < 0 || r >= static_cast<long>(reference.size())) continue;
    signal += static_cast<double>(reference[r]) * reference[r];
    const double d = static_cast<double>(reference[r]) - test[i];
    error += d * d;
  }
  // ±200 dB stand in for the infinite ratios: a silent reference scores 200 only when the test is
  // silent too.
  if (signal == 0) return error == 0 ? 200.0 : -200.0;
  if (error == 0) return 200.0;
  return 10.0 * std::log10(signal / error);
}

// Passing `range` as the margin makes every lag score the same span of test samples. The strict >
// keeps the most negative of equally good lags.
long best_lag(const std::vector<float>& reference, const std::vector<float>& test, long range) {
  long best = 0;
  double best_snr = -1e9;
  for (long lag = -range; lag <= range; ++lag) {
    const double s = snr_db(reference, test, lag, range);
    if (s > best_snr) {
      best_snr = s;
      best = lag;
    }
  }
  return best;
}

// Correlates the samples with a cosine and a sine at the tone's frequency. The factor 2/N makes a
// whole-length sine of amplitude A read about A, so a 0.5 * sin tone reads near 0.5 and an absent
// tone reads near 0.
double tone_level(const std::vector<float>& samples, double frequency, int rate) {
  const double w = 2.0 * M_PI * frequency / rate;
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(w * static_cast<double>(i));
    im += samples[i] * std::sin(w * static_cast<double>(i));
  }
  return samples.empty() ? 0.0 : 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
}

// header.size always matches the payload. The header fields not set here keep their defaults.
packet make_packet(std::vector<uint8_t> payload, int64_t pts, int64_t end_pts) {
  packet p;
  p.header.size = static_cast<int32_t>(payload.size());
  p.header.pts = pts;
  p.header.end_pts = end_pts;
  p.payload = std::move(payload);
  return p;
}

// Sizes are uniform over 1 .. 2 * mean_size - 1, averaging mean_size, and the last piece is cut to
// the bytes left. The same seed always gives the same cuts, which lets a failing row be replayed.
std::vector<packet> random_packets(const std::vector<uint8_t>& stream, std::size_t mean_size, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> sizes(1, 2 * mean_size - 1);
  std::vector<packet> packets;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(sizes(random), stream.size() - at);
    packets.push_back(make_packet(std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                                       stream.begin() + static_cast<long>(at + n))));
    at += n;
  }
  return packets;
}

std::vector<uint8_t> joined_payloads(const std::vector<packet>& packets) {
  std::vector<uint8_t> all;
  for (const packet& p : packets) all.insert(all.end(), p.payload.begin(), p.payload.end());
  return all;
}

// Only the FIFO size is set; the other options keep their defaults.
bool start_engine(zovtest::engine_session& session) {
  zovtest::engine_options options;
  options.fifo_size = 1 << 20;
  return session.start(options);
}

namespace {
// An empty result means the step succeeded. An error reply gives the engine's own text, without
// the step's name.
std::string reply_problem(const char* step, const std::optional<zovtest::engine_reply>& reply) {
  if (!reply) return std::string(step) + ": no reply";
  if (reply->is_error()) return reply->payload_text();
  return std::string();
}
}  // namespace

module_run run_module(zovtest::engine_session& session, int32_t kind, std::optional<int32_t> codec_id,
                      const std::vector<uint8_t>& open_payload, const std::vector<packet>& input, int32_t fifo_size,
                      int32_t output_fifo_size) {
  if (output_fifo_size == 0) output_fifo_size = fifo_size;
  module_run result;
  zovtest::parent_channel& channel = session.channel();
  const auto created = channel.create_module(kind, codec_id, 10000);
  // The assignment inside the test both records the problem and decides whether to stop; the same
  // pattern follows for open, connect and start.
  if (!(result.error = reply_problem("create", created)).empty()) return result;
  const int32_t handle = created->header.module_handle;
  // Payload type 11 is used for the audio decoder and 13 for every other kind.
  const auto opened = channel.open_module(kind, handle, kind == mobile::kind_audio_decode ? 11 : 13, open_payload,
                                          10000);
  if (!(result.error = reply_problem("open", opened)).empty()) return result;
  // The first 28 bytes of the reply are skipped as its header. The copy is clamped to the bytes
  // actually received, so a payload_size larger than the reply reads nothing beyond it.
  if (opened->bytes.size() >= 28 && opened->header.payload_size > 0)
    result.open_reply.assign(opened->bytes.begin() + 28,
                             opened->bytes.begin() + 28 + std::min<long>(opened->header.payload_size,
                                                                         static_cast<long>(opened->bytes.size()) - 28));

  // The FIFO names carry the channel name and the module handle, so successive runs on one session
  // get distinct FIFOs.
  const std::string prefix = session.channel_name() + "-a" + std::to_string(handle);
  zovtest::data_fifo in, out;
  if (!in.create(prefix + "-in", fifo_size) || !out.create(prefix + "-out", output_fifo_size)) {
    result.error = "cannot create the data fifos";
    return result;
  }
  const std::string text = zovcore::format_connect_text(in.name(), fifo_size, out.name(), output_fifo_size);
  if (!(result.error = reply_problem("connect", channel.connect_module(kind, handle, text, 10000))).empty())
    return result;
  if (!(result.error = reply_problem("start", channel.start_module(kind, handle, 10000))).empty()) return result;

  // Feeding on its own thread while this thread drains the output keeps both FIFOs moving: the
  // module can block on a full output FIFO before all the input is written. mark_end runs even
  // after a failed write, so the module always sees the end of its input.
  bool fed = true;
  std::thread feeder([&] {
    std::vector<uint8_t> bytes;
    for (const packet& p : input) {
      bytes.assign(mobile::audio_packet_header_size, 0);
      mobile::write_audio_header(bytes.data(), p.header);
      bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
      if (!in.write_packet(bytes, 30000)) {
        fed = false;
        break;
      }
    }
    in.mark_end();
  });
  bool ended = false;
  // An empty read means either the output's end or a 30000 ms wait with nothing; ended() tells the
  // two apart.
  for (;;) {
    const auto block = out.read_packet(30000);
    if (!block) {
      ended = out.ended();
      break;
    }
    const std::size_t length = zovtest::audio_packet_length(*block);
    // A block shorter than a packet header carries no packet and is dropped.
    if (length < mobile::audio_packet_header_size) continue;
    packet p;
    p.header = mobile::read_audio_header(block->data());
    p.payload.assign(block->begin() + mobile::audio_packet_header_size, block->begin() + static_cast<long>(length));
    result.output.push_back(std::move(p));
  }
  // `fed` is read only after the join. The wait reply is checked first, then the feed, then the
  // output's end, so result.error names the first of these that went wrong.
  feeder.join();
  const auto waited = channel.wait_module(kind, handle, 60000);
  if (!waited) result.error = "wait: no reply";
  else if (!fed) result.error = "the input could not be fed";
  else if (!ended) result.error = "the output did not end";
  result.ok = result.error.empty();
  return result;
}

}  // namespace audiotest
