// audio_bench: decodes a long AC-3 and AAC stream and encodes long PCM into AAC, once through a ZovCore process
// (parent test client, shared-memory FIFOs, packets of random size) and once by calling the same library in a loop
// in this process, and prints the two times side by side.
//
//   audio_bench [--minutes N] [--runs N]      (defaults: 10 minutes, best of 3 runs)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// The faac calls first: faad2's header defines the object-type names as macros.
#include "engine/faac_adapter/faac_compat.h"
#include <neaacdec.h>
#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"
#include "testkit/parent_client/packet_formats.h"

extern "C" {
#include <stdint.h>
#include <a52dec/a52.h>
#include <libavutil/crc.h>
}

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  zovtest::child_process child;
  if (!child.start(all, "/dev/null")) return false;
  const auto code = child.wait_exit(600000);
  return code && *code == 0;
}

// Returns the best of `runs` timings of `work` in seconds; `work` returns false on failure (then -1).
double best_of(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = clock_type::now();
    if (!work()) return -1;
    best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
  }
  return best;
}

// The engine path: the whole parent road of one module over the file (create, open, connect, start, feed, drain,
// wait) on a running engine.
bool through_engine(zovtest::engine_session& session, int32_t kind, std::optional<int32_t> codec_id,
                    const std::vector<uint8_t>& open_payload, const std::string& input) {
  zovtest::module_job job;
  job.module_kind = kind;
  job.codec_id = codec_id;
  job.payload_type = kind == 5 ? 11 : 13;
  job.open_payload = open_payload;
  job.input_path = input;
  job.input_format = zovtest::find_packet_format("audio");
  job.packet_size = 4096;
  job.output_path = "/dev/null";
  job.output_format = zovtest::find_packet_format("audio");
  job.input_fifo_size = 1 << 21;
  job.output_fifo_size = 1 << 21;
  job.timeout_ms = 60000;
  const auto result = zovtest::run_module_job(session, job);
  if (!result.ok) std::fprintf(stderr, "audio_bench: engine run failed: %s\n", result.error.c_str());
  return result.ok;
}

// Direct AC-3: the same frame search, CRC check, decode and interleave as the module, in one loop.
bool ac3_direct(const std::vector<uint8_t>& stream, double& checksum) {
  a52_state_t* state = a52_init(0);
  const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
  std::vector<float> out(1536 * 2);
  std::size_t pos = 0;
  while (pos + 7 <= stream.size()) {
    int flags = 0, rate = 0, bit_rate = 0;
    const int length = a52_syncinfo(const_cast<uint8_t*>(&stream[pos]), &flags, &rate, &bit_rate);
    if (length <= 0 || pos + static_cast<std::size_t>(length) > stream.size()) {
      ++pos;
      continue;
    }
    const int words = length / 2, covered = 2 * ((words >> 1) + (words >> 3));
    if (av_crc(table, 0, &stream[pos + 2], static_cast<size_t>(covered - 2)) != 0) {
      ++pos;
      continue;
    }
    flags = A52_STEREO;
    sample_t level = 1.0f;
    a52_frame(state, const_cast<uint8_t*>(&stream[pos]), &flags, &level, 0.0f);
    a52_dynrng(state, nullptr, nullptr);
    for (int block = 0; block < 6; ++block) {
      a52_block(state);
      const sample_t* samples = a52_samples(state);
      for (int s = 0; s < 256; ++s)
        for (int c = 0; c < 2; ++c) out[(block * 256 + s) * 2 + c] = samples[c * 256 + s];
    }
    checksum += out[100];
    pos += static_cast<std::size_t>(length);
  }
  a52_free(state);
  return true;
}

// Direct AAC decoding of an ADTS stream with faad2.
bool aac_direct(const std::vector<uint8_t>& stream, double& checksum) {
  NeAACDecHandle decoder = NeAACDecOpen();
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(decoder);
  settings->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(decoder, settings);
  unsigned long rate = 0;
  unsigned char channels = 0;
  long skip = NeAACDecInit(decoder, const_cast<uint8_t*>(stream.data()), static_cast<unsigned long>(stream.size()),
                           &rate, &channels);
  std::size_t pos = skip > 0 ? static_cast<std::size_t>(skip) : 0;
  std::vector<int16_t> copy;
  while (pos < stream.size()) {
    NeAACDecFrameInfo info;
    auto* samples = static_cast<int16_t*>(NeAACDecDecode(decoder, &info, const_cast<uint8_t*>(&stream[pos]),
                                                         static_cast<unsigned long>(stream.size() - pos)));
    if (info.error != 0 || info.bytesconsumed == 0) break;
    if (samples != nullptr && info.samples > 0) {
      copy.assign(samples, samples + info.samples);  // the module copies into its output packet
      checksum += copy[0];
    }
    pos += info.bytesconsumed;
  }
  NeAACDecClose(decoder);
  return true;
}

// Direct AAC encoding of 16-bit stereo PCM through the faac calls, with the module's four frames of flush.
bool faac_direct(const std::vector<uint8_t>& pcm, double& checksum) {
  unsigned long input_samples = 0, max_output = 0;
  faacEncHandle encoder = faacEncOpen(48000, 2, &input_samples, &max_output);
  faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(encoder);
  config->bitRate = 64000;
  config->outputFormat = FAAC_OUTPUT_ADTS;
  config->inputFormat = FAAC_INPUT_16BIT;
  if (!faacEncSetConfiguration(encoder, config)) return false;
  std::vector<unsigned char> out(max_output);
  const std::size_t frame_bytes = input_samples * 2;
  std::vector<int32_t> frame((frame_bytes + 3) / 4);
  std::vector<uint8_t> padded = pcm;
  padded.resize(pcm.size() - pcm.size() % frame_bytes + 4 * frame_bytes, 0);
  for (std::size_t at = 0; at + frame_bytes <= padded.size(); at += frame_bytes) {
    std::memcpy(frame.data(), &padded[at], frame_bytes);
    const int n = faacEncEncode(encoder, frame.data(), static_cast<unsigned>(input_samples), out.data(),
                                static_cast<unsigned>(out.size()));
    if (n < 0) return false;
    checksum += n;
  }
  faacEncClose(encoder);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 10, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto folder = std::filesystem::temp_directory_path() / ("zov-audio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string ac3 = (folder / "in.ac3").string(), aac = (folder / "in.aac").string(),
                    pcm = (folder / "in.pcm").string();
  const std::string source = "aevalsrc=0.5*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.5*sin(2*PI*550*t):s=48000:d=" +
                             std::to_string(minutes * 60);
  std::printf("making %d-minute 48 kHz stereo fixtures with ffmpeg...\n", minutes);
  if (!ffmpeg({"-f", "lavfi", "-i", source, "-c:a", "ac3", "-b:a", "192k", ac3}) ||
      !ffmpeg({"-f", "lavfi", "-i", source, "-c:a", "aac", "-b:a", "128k", "-f", "adts", aac}) ||
      !ffmpeg({"-f", "lavfi", "-i", source, "-f", "s16le", pcm})) {
    std::fprintf(stderr, "audio_bench: ffmpeg could not make the fixtures\n");
    return 1;
  }

  zovtest::engine_session session;
  zovtest::engine_options options;
  options.engine_path = ZOV_BENCH_CORE_PATH;
  if (!session.start(options)) {
    std::fprintf(stderr, "audio_bench: cannot start ZovCore\n");
    return 1;
  }
  mobile::audio_decoder_config decoder_config;
  decoder_config.channels = 2;
  decoder_config.sample_rate = 48000;
  std::vector<uint8_t> decoder_payload(mobile::audio_decoder_config_size);
  mobile::write_decoder_config(decoder_payload.data(), decoder_config);
  mobile::aac_encoder_config encoder_config;
  encoder_config.channels = 2;
  encoder_config.sample_rate = 48000;
  encoder_config.bit_rate = 128000;
  encoder_config.sample_format = 1;
  encoder_config.profile = 1;
  std::vector<uint8_t> encoder_payload(mobile::aac_encoder_config_size);
  mobile::write_encoder_config(encoder_payload.data(), encoder_config);

  const auto ac3_bytes = read_file(ac3), aac_bytes = read_file(aac), pcm_bytes = read_file(pcm);
  double checksum = 0;
  struct row {
    const char* name;
    double engine;
    double direct;
  };
  const row rows[] = {
      {"AC-3 decode (liba52)", best_of(runs, [&] { return through_engine(session, 5, 86019, decoder_payload, ac3); }),
       best_of(runs, [&] { return ac3_direct(ac3_bytes, checksum); })},
      {"AAC decode (faad2)", best_of(runs, [&] { return through_engine(session, 5, 86018, decoder_payload, aac); }),
       best_of(runs, [&] { return aac_direct(aac_bytes, checksum); })},
      {"AAC encode (faac calls)",
       best_of(runs, [&] { return through_engine(session, 6, std::nullopt, encoder_payload, pcm); }),
       best_of(runs, [&] { return faac_direct(pcm_bytes, checksum); })},
  };
  session.stop();
  std::filesystem::remove_all(folder);

  std::printf("%d minutes of 48 kHz stereo, best of %d runs (checksum %.1f)\n\n", minutes, runs, checksum);
  std::printf("| path | engine s | direct s | engine / direct | x real time (engine) |\n|---|---|---|---|---|\n");
  bool ok = true;
  for (const row& r : rows) {
    ok = ok && r.engine > 0 && r.direct > 0;
    std::printf("| %s | %.3f | %.3f | %.3f | %.0f |\n", r.name, r.engine, r.direct, r.engine / r.direct,
                minutes * 60 / r.engine);
  }
  return ok ? 0 : 1;
}
