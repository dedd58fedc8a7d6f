// video_bench: encodes the same 1280x720 clip to H.264, H.265 and MPEG-4 Part 2, once through a ZovCore process
// (parent test client, shared-memory FIFOs, output written to a file) and once by the codec's own command-line
// program with the same settings. Both paths run on the same processors, in pairs, and each codec's figure is the
// median of its pairs' wall-clock ratios, with the quartiles beside it.
//
//   video_bench [--frames N] [--pairs N] [--threads N] [--cpus LIST] [--codec h264|h265|xvid|all] [--keep]
//   (defaults: 300 frames, 9 pairs after one warm-up pair, 4 encoder threads for H.264 and H.265 on the last 4
//   processors, every codec)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/paired_runs.h"
#include "engine/core/byte_order.h"
#include "engine/core/message_layout.h"
#include "engine/modules/video/video_packet.h"
#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"
#include "testkit/parent_client/packet_formats.h"
#include "testkit/parent_client/video_packets.h"
#include "testkit/support/command_output.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFps = 25;

struct settings {
  int frames = 300;
  int pairs = 9;
  int threads = 4;
  std::string cpus;  // empty: the last `threads` processors
  std::string codec = "all";
  bool keep = false;
};

// Reads a whole file with one bulk read (a clip is hundreds of megabytes); empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return {};
  return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Runs a program without a shell, its standard error into `stderr_path`. Returns true on exit code 0.
bool run_program(const std::vector<std::string>& arguments, const std::string& stderr_path) {
  zovtest::child_process child;
  if (!child.start(arguments, stderr_path)) return false;
  const auto code = child.wait_exit(1800000);
  return code && *code == 0;
}

// Runs a shell command line (only for the untimed checks after the runs) and returns its standard output.
std::string capture(const std::string& command) { return testing_support::command_output(command); }

// One codec: what the engine is opened with, and the reference program doing the same work.
struct codec_case {
  std::string name;        // shown in the table
  std::string format;      // ffprobe's name of the elementary stream
  int32_t kind = 0;
  int32_t payload_type = 0;
  std::vector<uint8_t> payload;
  std::string engine_options;
  std::vector<std::string> reference;  // argument vector; the program reads the I420 file, writes reference_out
  std::string engine_out, reference_out;
};

std::vector<uint8_t> h26x_payload(const std::string& options) {
  std::vector<uint8_t> p(40 + options.size(), 0);
  zovcore::store_i32_le(&p[0], kWidth);
  zovcore::store_i32_le(&p[4], kHeight);
  zovcore::store_i32_le(&p[8], kFps);
  zovcore::store_i32_le(&p[12], 1);
  zovcore::store_i32_le(&p[24], static_cast<int32_t>(options.size()));
  p[37] = 1;  // Annex B start codes, as the command-line programs write them
  std::memcpy(&p[40], options.data(), options.size());
  return p;
}

std::vector<uint8_t> xvid_payload(const std::string& options) {
  std::vector<uint8_t> p(20 + options.size(), 0);
  zovcore::store_i32_le(&p[0], kWidth);
  zovcore::store_i32_le(&p[4], kHeight);
  zovcore::store_i32_le(&p[8], kFps);
  zovcore::store_i32_le(&p[12], 1);
  zovcore::store_i32_le(&p[16], static_cast<int32_t>(options.size()));
  std::memcpy(&p[20], options.data(), options.size());
  return p;
}

std::vector<codec_case> make_cases(const settings& s, const std::string& folder, const std::string& i420) {
  const std::string frames = std::to_string(s.frames), threads = std::to_string(s.threads);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight), fps = std::to_string(kFps);
  std::vector<codec_case> cases;

  // H.264: the module has no preset option, and x264's defaults are its "medium" preset; CRF 23 and the thread
  // count are given to both.
  codec_case h264;
  h264.name = "H.264 (x264)";
  h264.format = "h264";
  h264.kind = mobile::kind_x264_encode;
  h264.payload_type = mobile::payload_x264_config;
  h264.engine_options = "--crf 23 --threads " + threads;
  h264.payload = h26x_payload(h264.engine_options);
  h264.engine_out = folder + "/engine.264";
  h264.reference_out = folder + "/reference.264";
  h264.reference = {"/usr/bin/x264", "--preset", "medium", "--crf", "23", "--threads", threads, "--demuxer", "raw",
                    "--input-csp", "i420", "--input-res", size, "--fps", fps, "--frames", frames, "--quiet",
                    "--no-progress", "-o", h264.reference_out, i420};
  cases.push_back(h264);

  // H.265: the medium preset, CRF 28, a pool of `threads` workers and the Main profile on both sides; the module
  // writes no info SEI, so the reference is told not to either.
  codec_case h265;
  h265.name = "H.265 (x265)";
  h265.format = "hevc";
  h265.kind = mobile::kind_x265_encode;
  h265.payload_type = mobile::payload_x265_config;
  h265.engine_options = "--preset medium --crf 28 --pools " + threads + " --log-level error";
  h265.payload = h26x_payload(h265.engine_options);
  h265.engine_out = folder + "/engine.hevc";
  h265.reference_out = folder + "/reference.hevc";
  if (std::filesystem::exists("/usr/bin/x265")) {
    h265.reference = {"/usr/bin/x265", "--preset", "medium", "--crf", "28", "--pools", threads, "--profile", "main",
                      "--no-info", "--log-level", "error", "--no-progress", "--input-res", size, "--fps", fps,
                      "--input-csp", "i420", "--frames", frames, "--input", i420, "-o", h265.reference_out};
  } else {
    h265.reference = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                      "-s", size, "-framerate", fps, "-i", i420, "-frames:v", frames, "-c:v", "libx265", "-preset",
                      "medium", "-crf", "28", "-x265-params", "pools=" + threads + ":info=0:log-level=error",
                      "-profile:v", "main", "-f", "hevc", h265.reference_out};
  }
  cases.push_back(h265);

  // MPEG-4 Part 2: ffmpeg's libxvid always codes on one thread, so the module is given one too. Quality 5 without
  // rate-distortion decisions and chroma search is the motion set that ffmpeg's me_quality 2 selects (advanced
  // diamond search, half-pel refinement), with four vectors per block, AC prediction and trellis quantisation on
  // both sides; a constant quantiser of 4, no B-frames, a key frame every 250 frames.
  codec_case xvid;
  xvid.name = "MPEG-4 Part 2 (xvid)";
  xvid.format = "m4v";
  xvid.kind = mobile::kind_xvid_encode;
  xvid.payload_type = mobile::payload_xvid_config;
  xvid.engine_options =
      "-quality 5 -vhqmode 0 -nochromame -max_bframes 0 -nopacked -cq 4 -max_key_interval 250 -threads 1";
  xvid.payload = xvid_payload(xvid.engine_options);
  xvid.engine_out = folder + "/engine.m4v";
  xvid.reference_out = folder + "/reference.m4v";
  xvid.reference = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                    "-s", size, "-framerate", fps, "-i", i420, "-frames:v", frames, "-c:v", "libxvid", "-me_quality",
                    "2", "-mbd", "0", "-flags", "+mv4+aic+cgop", "-trellis", "1", "-bf", "0", "-g", "250", "-q:v",
                    "4", "-threads", "1", "-f", "m4v", xvid.reference_out};
  cases.push_back(xvid);

  std::vector<codec_case> chosen;
  for (auto& c : cases) {
    const bool wanted = s.codec == "all" || (s.codec == "h264" && c.kind == mobile::kind_x264_encode) ||
                        (s.codec == "h265" && c.kind == mobile::kind_x265_encode) ||
                        (s.codec == "xvid" && c.kind == mobile::kind_xvid_encode);
    if (wanted) chosen.push_back(std::move(c));
  }
  return chosen;
}

// The engine path: the parent's whole road through one encoder module (create, open, connect, start, feed the
// YV12 frames, write the coded frames to a file, wait). Returns seconds, or -1 on failure. `parameter_sets`
// receives the open reply's stream headers (the H.265 module leaves them out of the stream).
double through_engine(zovtest::engine_session& session, const codec_case& c, const std::string& yv12,
                      std::vector<uint8_t>& parameter_sets) {
  const std::size_t frame_bytes = zovcore::raw_frame_bytes(kWidth, kHeight);
  const auto start = clock_type::now();
  zovtest::yv12_frame_source frames(yv12, frame_bytes, 0, 90000 / kFps);
  zovtest::module_job job;
  job.module_kind = c.kind;
  job.payload_type = c.payload_type;
  job.open_payload = c.payload;
  job.input_source = &frames;
  job.input_fifo_size = static_cast<int32_t>(4 * (frame_bytes + 4096));
  job.output_fifo_size = 8 << 20;
  job.output_path = c.engine_out;
  job.output_format = zovtest::find_packet_format("video-packets");
  job.timeout_ms = 600000;
  const auto result = zovtest::run_module_job(session, job);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (!result.ok) {
    std::fprintf(stderr, "video_bench: %s through the engine failed: %s\n", c.name.c_str(), result.error.c_str());
    return -1;
  }
  const std::size_t skip = mobile::message_header_size + (c.kind == mobile::kind_xvid_encode ? 20 : 40);
  parameter_sets.clear();
  if (c.kind == mobile::kind_x265_encode && result.open_reply && result.open_reply->bytes.size() > skip)
    parameter_sets.assign(result.open_reply->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                          result.open_reply->bytes.end());
  return seconds;
}

double through_reference(const codec_case& c, const std::string& log) {
  const auto start = clock_type::now();
  const bool ok = run_program(c.reference, log);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "video_bench: %s reference failed (see %s)\n", c.name.c_str(), log.c_str());
    return -1;
  }
  return seconds;
}

int frame_count(const std::string& path, const std::string& format) {
  return std::atoi(capture("ffprobe -v error -f " + format +
                           " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                           "-of default=nw=1:nk=1 '" + path + "'")
                       .c_str());
}

// PSNR (dB, all planes) of a coded stream against the I420 source, by ffmpeg's psnr filter; 0 when it fails.
double psnr(const std::string& path, const std::string& format, const std::string& i420) {
  const std::string out = capture("ffmpeg -nostdin -hide_banner -nostats -f " + format + " -i '" + path +
                                  "' -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" +
                                  std::to_string(kHeight) + " -framerate " + std::to_string(kFps) + " -i '" + i420 +
                                  "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
  const auto at = out.find("average:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 8);
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--frames" && has_value) s.frames = std::max(1, std::atoi(argv[++i]));
    else if (word == "--pairs" && has_value) s.pairs = std::max(1, std::atoi(argv[++i]));
    else if (word == "--threads" && has_value) s.threads = std::max(1, std::atoi(argv[++i]));
    else if (word == "--cpus" && has_value) s.cpus = argv[++i];
    else if (word == "--codec" && has_value) s.codec = argv[++i];
    else if (word == "--keep") s.keep = true;
    else {
      std::fprintf(stderr, "usage: video_bench [--frames N] [--pairs N] [--threads N] [--cpus LIST] "
                           "[--codec h264|h265|xvid|all] [--keep]\n");
      return 2;
    }
  }

  const auto folder = (std::filesystem::temp_directory_path() / ("zov-video-bench-" + std::to_string(::getpid())))
                          .string();
  std::filesystem::create_directories(folder);
  const std::string i420 = folder + "/in.i420", yv12 = folder + "/in.yv12";
  std::printf("making %d frames of %dx%d with ffmpeg...\n", s.frames, kWidth, kHeight);
  // Softened like camera footage: the test pattern's one-pixel edges would measure the codecs' worst case.
  if (!run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                        ":rate=" + std::to_string(kFps),
                    "-frames:v", std::to_string(s.frames), "-vf", "gblur=sigma=1", "-pix_fmt", "yuv420p", "-f",
                    "rawvideo", i420},
                   folder + "/ffmpeg.log")) {
    std::fprintf(stderr, "video_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  {
    // The engine takes Y, V, U: the chroma planes swap places. Both files are now in the page cache.
    const std::vector<uint8_t> planar = read_file(i420);
    std::vector<uint8_t> swapped(planar.size());
    const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight, chroma = luma / 4,
                      frame = luma + 2 * chroma;
    for (std::size_t at = 0; at + frame <= planar.size(); at += frame) {
      std::memcpy(&swapped[at], &planar[at], luma);
      std::memcpy(&swapped[at + luma], &planar[at + luma + chroma], chroma);
      std::memcpy(&swapped[at + luma + chroma], &planar[at + luma], chroma);
    }
    write_file(yv12, swapped);
    (void)read_file(yv12);
  }

  // Pinned before the engine starts: ZovCore's encoder threads and the reference programs get the same processors.
  const std::vector<int> cpus = s.cpus.empty() ? bench::last_allowed_cpus(s.threads) : bench::parse_cpu_list(s.cpus);
  std::string pin_error;
  if (!bench::pin_to_cpus(cpus, pin_error)) {
    std::fprintf(stderr, "video_bench: cannot pin to processors \"%s\": %s\n", s.cpus.c_str(), pin_error.c_str());
    return 2;
  }
  zovtest::engine_session session;
  zovtest::engine_options options;
  options.engine_path = ZOV_BENCH_CORE_PATH;
  options.stderr_path = folder + "/engine.log";
  if (!session.start(options)) {
    std::fprintf(stderr, "video_bench: cannot start ZovCore\n");
    return 1;
  }

  struct row {
    const codec_case* c;
    bench::paired_times times;
    int engine_frames = 0, reference_frames = 0;
    std::uintmax_t engine_bytes = 0, reference_bytes = 0;
    double engine_psnr = 0, reference_psnr = 0;
  };
  const std::vector<codec_case> cases = make_cases(s, folder, i420);
  const std::string load_before = bench::load_text();
  std::vector<row> rows;
  bool ok = true;
  for (const codec_case& c : cases) {
    row r{&c, {}};
    std::vector<uint8_t> parameter_sets;
    std::printf("%s: engine options \"%s\"\n  reference: %s\n", c.name.c_str(), c.engine_options.c_str(),
                join(c.reference).c_str());
    r.times = bench::run_pairs(
        s.pairs, 1, [&] { return through_engine(session, c, yv12, parameter_sets); },
        [&] { return through_reference(c, folder + "/reference.log"); });
    if (!(ok = r.times.ok)) break;
    // The checks below are not timed: the H.265 stream gets its parameter sets from the open reply.
    std::string engine_stream = c.engine_out;
    if (!parameter_sets.empty()) {
      std::vector<uint8_t> whole = parameter_sets, coded = read_file(c.engine_out);
      whole.insert(whole.end(), coded.begin(), coded.end());
      engine_stream = c.engine_out + ".whole";
      write_file(engine_stream, whole);
    }
    r.engine_bytes = std::filesystem::file_size(engine_stream);
    r.reference_bytes = std::filesystem::file_size(c.reference_out);
    r.engine_frames = frame_count(engine_stream, c.format);
    r.reference_frames = frame_count(c.reference_out, c.format);
    r.engine_psnr = psnr(engine_stream, c.format, i420);
    r.reference_psnr = psnr(c.reference_out, c.format, i420);
    ok = ok && r.engine_frames == s.frames && r.reference_frames == s.frames;
    rows.push_back(r);
  }
  session.stop();
  if (!s.keep) std::filesystem::remove_all(folder);
  else std::printf("files kept in %s\n", folder.c_str());

  std::printf("\n%d frames %dx%d; %d pairs (engine, then reference) after one warm-up pair, on processors %s; %d "
              "threads for H.264/H.265; %s before, %s after\n\n",
              s.frames, kWidth, kHeight, s.pairs, bench::cpu_list_text(cpus).c_str(), s.threads, load_before.c_str(),
              bench::load_text().c_str());
  std::printf("| codec | engine / reference: median of pair ratios (quartiles) | engine s: median | reference s: median "
              "| engine fps | bytes engine / reference | PSNR dB engine / reference | frames engine / reference |\n"
              "|---|---|---|---|---|---|---|---|\n");
  for (const row& r : rows) {
    const double e = bench::spread_of(r.times.engine).median, f = bench::spread_of(r.times.reference).median;
    std::printf("| %s | %s | %.3f | %.3f | %.1f | %ju / %ju | %.2f / %.2f | %d / %d |\n", r.c->name.c_str(),
                bench::spread_text(bench::spread_of(r.times.ratios())).c_str(), e, f, s.frames / e, r.engine_bytes,
                r.reference_bytes, r.engine_psnr, r.reference_psnr, r.engine_frames, r.reference_frames);
  }
  std::printf("\nevery pair (engine / reference, seconds):\n");
  for (const row& r : rows) {
    std::printf("  %s:", r.c->name.c_str());
    for (std::size_t i = 0; i < r.times.engine.size(); ++i)
      std::printf(" %.3f/%.3f", r.times.engine[i], r.times.reference[i]);
    std::printf("\n");
  }
  if (!ok) std::fprintf(stderr, "video_bench: a run failed or a stream did not hold every frame\n");
  return ok ? 0 : 1;
}
