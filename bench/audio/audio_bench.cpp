// audio_bench: decodes a long AC-3 and AAC stream and encodes long PCM into AAC, once through a ZovCore process
// (parent test client, shared-memory FIFOs, packets of random size) and once by calling the same library in a loop
// in this process, and prints the two times side by side. Both paths read the same input file and write the same
// output bytes through the same file sink (to /dev/null), so the difference is what the engine road costs. Both
// paths run on the same processors, in pairs, and each path's figure is the median of its pairs' ratios.
//
//   audio_bench [--minutes N] [--pairs N] [--cpus LIST] [--only ac3|aac|encode]
//   (defaults: 10 minutes, 9 pairs after one warm-up pair, the last four processors, all paths)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The faac calls first: faad2's header defines the object-type names as macros.
#include "engine/faac_adapter/faac_compat.h"
#include <neaacdec.h>
#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "bench/support/paired_runs.h"
#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"
#include "testkit/parent_client/packet_formats.h"

extern "C" {
#include <stdint.h>
#include <a52dec/a52.h>
#include <libavutil/crc.h>
}

namespace {

// Reads a whole file with one bulk read. Returns false when it cannot be read whole.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  bytes.resize(static_cast<std::size_t>(file.tellg()));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<std::size_t>(file.gcount()) == bytes.size();
}

// The direct paths' input and output: the input file read inside the timed run, the output written through the
// file sink the engine path's parent uses, to the same place.
struct direct_io {
  std::vector<uint8_t> input;
  std::unique_ptr<zovtest::packet_sink> output;
  bool open(const std::string& input_path) {
    output = zovtest::open_file_sink("/dev/null");
    return output != nullptr && read_file(input_path, input);
  }
  bool write(const void* bytes, std::size_t size) {
    return output->write(static_cast<const uint8_t*>(bytes), size);
  }
  bool finish() { return output->finish(); }
};

bool ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  zovtest::child_process child;
  if (!child.start(all, "/dev/null")) return false;
  const auto code = child.wait_exit(600000);
  return code && *code == 0;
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
bool ac3_direct(const std::string& path, double& checksum) {
  direct_io io;
  if (!io.open(path)) return false;
  const std::vector<uint8_t>& stream = io.input;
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
    if (!io.write(out.data(), out.size() * sizeof(float))) return false;
    pos += static_cast<std::size_t>(length);
  }
  a52_free(state);
  return io.finish();
}

// Direct AAC decoding of an ADTS stream with faad2.
bool aac_direct(const std::string& path, double& checksum) {
  direct_io io;
  if (!io.open(path)) return false;
  const std::vector<uint8_t>& stream = io.input;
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
      if (!io.write(copy.data(), copy.size() * sizeof(int16_t))) return false;
    }
    pos += info.bytesconsumed;
  }
  NeAACDecClose(decoder);
  return io.finish();
}

// Direct AAC encoding of 16-bit stereo PCM through the faac calls, with the module's settings and its four frames
// of silence at the end.
bool faac_direct(const std::string& path, double& checksum) {
  direct_io io;
  if (!io.open(path)) return false;
  const std::vector<uint8_t>& pcm = io.input;
  unsigned long input_samples = 0, max_output = 0;
  faacEncHandle encoder = faacEncOpen(48000, 2, &input_samples, &max_output);
  faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(encoder);
  config->aacObjectType = LOW;
  config->mpegVersion = MPEG4;
  config->useTns = 0;
  config->allowMidside = 1;
  config->bitRate = 128000 / 2;  // per channel
  config->bandWidth = 0;
  config->outputFormat = FAAC_OUTPUT_ADTS;
  config->inputFormat = FAAC_INPUT_16BIT;
  if (!faacEncSetConfiguration(encoder, config)) return false;
  std::vector<unsigned char> out(max_output);
  const std::size_t frame_bytes = input_samples * 2;
  std::vector<int32_t> frame((frame_bytes + 3) / 4);
  const std::size_t whole = pcm.size() - pcm.size() % frame_bytes;
  const std::size_t total = whole + 4 * frame_bytes;  // the tail and the silence, as the module pads
  for (std::size_t at = 0; at + frame_bytes <= total; at += frame_bytes) {
    const std::size_t take = at < pcm.size() ? std::min(frame_bytes, pcm.size() - at) : 0;
    if (take > 0) std::memcpy(frame.data(), &pcm[at], take);
    if (take < frame_bytes) std::memset(reinterpret_cast<uint8_t*>(frame.data()) + take, 0, frame_bytes - take);
    const int n = faacEncEncode(encoder, frame.data(), static_cast<unsigned>(input_samples), out.data(),
                                static_cast<unsigned>(out.size()));
    if (n < 0) return false;
    checksum += n;
    if (n > 0 && !io.write(out.data(), static_cast<std::size_t>(n))) return false;
  }
  faacEncClose(encoder);
  return io.finish();
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 10, pairs = 9;
  std::string only;
  // Four processors, not two: the engine path runs the module thread and the parent's drain side by side, and a
  // processor taken by another program would otherwise leave it one where the direct loop still has its own.
  std::vector<int> cpus = bench::last_allowed_cpus(4);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--minutes" && has_value) minutes = std::max(1, std::atoi(argv[++i]));
    else if (word == "--pairs" && has_value) pairs = std::max(1, std::atoi(argv[++i]));
    else if (word == "--only" && has_value) only = argv[++i];
    else if (word == "--cpus" && has_value) cpus = bench::parse_cpu_list(argv[++i]);
    else {
      std::fprintf(stderr, "usage: audio_bench [--minutes N] [--pairs N] [--cpus LIST] [--only ac3|aac|encode]\n");
      return 2;
    }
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

  // Pinned before the engine starts: ZovCore and its threads get the same processors as the direct loops.
  std::string pin_error;
  if (!bench::pin_to_cpus(cpus, pin_error)) {
    std::fprintf(stderr, "audio_bench: cannot pin to processors \"%s\": %s\n", bench::cpu_list_text(cpus).c_str(),
                 pin_error.c_str());
    return 2;
  }
  zovtest::engine_session session;
  zovtest::engine_options options;
  options.engine_path = ZOV_BENCH_CORE_PATH;
  // The configure round trip (the engine's own default waits) returns once the engine runs: its start-up is no
  // part of any timed run.
  if (!session.start(options) || !session.channel().configure(1, 200, 1000, 30000)) {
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

  double checksum = 0;
  struct path {
    const char* key;
    const char* name;
    std::function<bool()> engine;
    std::function<bool()> direct;
  };
  const path paths[] = {
      {"ac3", "AC-3 decode (liba52)", [&] { return through_engine(session, 5, 86019, decoder_payload, ac3); },
       [&] { return ac3_direct(ac3, checksum); }},
      {"aac", "AAC decode (faad2)", [&] { return through_engine(session, 5, 86018, decoder_payload, aac); },
       [&] { return aac_direct(aac, checksum); }},
      {"encode", "AAC encode (faac calls)",
       [&] { return through_engine(session, 6, std::nullopt, encoder_payload, pcm); },
       [&] { return faac_direct(pcm, checksum); }},
  };
  const std::string load_before = bench::load_text();
  struct row {
    const char* name;
    bench::paired_times times;
  };
  std::vector<row> rows;
  bool ok = true;
  for (const path& p : paths) {
    if (!only.empty() && only != p.key) continue;
    rows.push_back({p.name, bench::run_pairs(pairs, 1, [&] { return bench::seconds_of(p.engine); },
                                             [&] { return bench::seconds_of(p.direct); })});
    ok = ok && rows.back().times.ok;
  }
  session.stop();
  std::filesystem::remove_all(folder);

  std::printf("%d minutes of 48 kHz stereo; %d pairs (engine, then direct) after one warm-up pair, on processors %s; "
              "%s before, %s after (checksum %.1f)\n\n",
              minutes, pairs, bench::cpu_list_text(cpus).c_str(), load_before.c_str(), bench::load_text().c_str(),
              checksum);
  std::printf("| path | engine / direct: median of pair ratios (quartiles) | engine s: median | direct s: median | "
              "x real time (engine) |\n|---|---|---|---|---|\n");
  for (const row& r : rows) {
    const double engine = bench::spread_of(r.times.engine).median, direct = bench::spread_of(r.times.reference).median;
    std::printf("| %s | %s | %.3f | %.3f | %.0f |\n", r.name,
                bench::spread_text(bench::spread_of(r.times.ratios())).c_str(), engine, direct,
                engine > 0 ? minutes * 60 / engine : 0.0);
  }
  std::printf("\nevery pair (engine / direct, seconds):\n");
  for (const row& r : rows) {
    std::printf("  %s:", r.name);
    for (std::size_t i = 0; i < r.times.engine.size(); ++i)
      std::printf(" %.3f/%.3f", r.times.engine[i], r.times.reference[i]);
    std::printf("\n");
  }
  if (!ok) std::fprintf(stderr, "audio_bench: a run failed\n");
  return ok ? 0 : 1;
}
