// ffmpeg fixtures, payload builders and the engine runs shared by the video encoder tests.
#include "engine/modules/video/tests/video_test_support.h"

#if defined(ZOV_HEAP_COUNTED_BY_SANITIZER)
// The sanitizer runtime's count of bytes handed out and not yet freed (GCC installs no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/core/byte_order.h"
#include "engine/core/core_config.h"
#include "engine/core/message_layout.h"
#include "engine/core/module_descriptor.h"
#include "engine/modules/module_table.h"
#include "testkit/parent_client/video_packets.h"
#include "testkit/support/command_output.h"

namespace videotest {

// Returns only what the command writes to standard output, so a failing ffmpeg or ffprobe call
// here gives an empty or partial string rather than an error.
std::string run(const std::string& command) { return testing_support::command_output(command); }

// A missing or unreadable file yields an empty vector; callers such as psnr_against treat that as
// a failed decode.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// With the sanitizer, its own allocator count is the only reliable figure; otherwise glibc's
// uordblks (bytes in allocated arena chunks) plus hblkhd (bytes in mmap'd blocks, which uordblks
// leaves out) give the heap in use.
std::size_t heap_in_use() {
#if defined(ZOV_HEAP_COUNTED_BY_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::unique_ptr<mobile::message_object> module_request(int32_t kind, int32_t module_kind, int32_t payload_type,
                                                       const std::vector<uint8_t>& payload) {
  mobile::message_header header;
  header.kind = kind;
  // need_reply is set so the module answers the open through the reply holder as the engine's loop
  // would ask it to.
  header.need_reply = 1;
  header.module_kind = module_kind;
  header.payload_type = payload_type;
  return std::make_unique<mobile::message_object>(&header, payload.data(), static_cast<int32_t>(payload.size()));
}

std::shared_ptr<zovcore::core_module> open_module_here(int32_t module_kind, int32_t payload_type,
                                                       const std::vector<uint8_t>& payload) {
  // The create request carries no payload; only the open request below carries the caller's
  // settings.
  const auto create = module_request(mobile::msg_create_module, module_kind, payload_type, {});
  std::shared_ptr<zovcore::core_module> module =
      zovcore::make_module(zovcore::production_module_table(), *create, std::make_shared<zovcore::core_config>());
  if (!module) return nullptr;
  zovcore::reply_holder reply;
  const auto open = module_request(mobile::msg_open_module, module_kind, payload_type, payload);
  // The reply is discarded; a refused open surfaces as whatever open throws, which propagates to
  // the caller.
  module->open(open.get(), reply);
  return module;
}

clip make_clip(const std::string& folder, int width, int height, int frames) {
  clip c;
  c.width = width;
  c.height = height;
  c.frames = frames;
  // The name encodes size and count, e.g. folder/clip176x144n6, so clips of different shapes in
  // one folder do not overwrite each other.
  const std::string stem = folder + "/clip" + std::to_string(width) + "x" + std::to_string(height) + "n" +
                           std::to_string(frames);
  c.i420_path = stem + ".i420";
  c.yv12_path = stem + ".yv12";
  run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
      ":rate=25 -frames:v " + std::to_string(frames) +
      // Softened like camera footage: the pattern's one-pixel edges would measure the codec's worst case.
      " -vf gblur=sigma=1 -pix_fmt yuv420p -f rawvideo " + c.i420_path);
  std::vector<uint8_t> i420 = read_file(c.i420_path), yv12(i420.size());
  // For 176x144, luma is 25344 bytes, each chroma plane 6336, a frame 38016.
  const std::size_t luma = static_cast<std::size_t>(width) * height, chroma = luma / 4, frame = luma + 2 * chroma;
  // Only whole frames are converted; a trailing partial frame stays zero in the YV12 copy, and an
  // empty I420 file gives an empty YV12 file.
  for (std::size_t at = 0; at + frame <= i420.size(); at += frame) {
    std::memcpy(&yv12[at], &i420[at], luma);
    std::memcpy(&yv12[at + luma], &i420[at + luma + chroma], chroma);  // V first
    std::memcpy(&yv12[at + luma + chroma], &i420[at + luma], chroma);  // then U
  }
  write_file(c.yv12_path, yv12);
  return c;
}

std::vector<uint8_t> h26x_payload(int width, int height, int fps_num, int fps_den, const std::string& options,
                                  bool annexb, bool use_input_frame_types) {
  // The settings block is 40 bytes with the option text right after it; every byte not written
  // below stays zero.
  std::vector<uint8_t> p(40 + options.size(), 0);
  zovcore::store_i32_le(&p[0], width);
  zovcore::store_i32_le(&p[4], height);
  zovcore::store_i32_le(&p[8], fps_num);
  zovcore::store_i32_le(&p[12], fps_den);
  // Flags are single bytes, while the sizes and rates are little-endian 32-bit values.
  p[16] = use_input_frame_types ? 1 : 0;
  zovcore::store_i32_le(&p[24], static_cast<int32_t>(options.size()));
  p[37] = annexb ? 1 : 0;
  std::memcpy(&p[40], options.data(), options.size());
  return p;
}

std::vector<uint8_t> xvid_payload(int width, int height, int fps_num, int fps_den, const std::string& options) {
  // The same layout as the H.26x payload but with a 20-byte settings block and no flag bytes.
  std::vector<uint8_t> p(20 + options.size(), 0);
  zovcore::store_i32_le(&p[0], width);
  zovcore::store_i32_le(&p[4], height);
  zovcore::store_i32_le(&p[8], fps_num);
  zovcore::store_i32_le(&p[12], fps_den);
  zovcore::store_i32_le(&p[16], static_cast<int32_t>(options.size()));
  std::memcpy(&p[20], options.data(), options.size());
  return p;
}

encode_result encode(zovtest::engine_session& session, int32_t kind, int32_t payload_type,
                     const std::vector<uint8_t>& payload, const clip& source,
                     std::function<void(std::size_t, uint8_t*)> decorate, bool with_output, int64_t first_pts) {
  encode_result result;
  zovtest::yv12_frame_source frames(source.yv12_path, source.frame_bytes(), first_pts, 3600, std::move(decorate));
  zovtest::module_job job;
  job.module_kind = kind;
  job.payload_type = payload_type;
  job.open_payload = payload;
  job.input_source = &frames;
  // Holds four frames plus slack but never less than 1 MiB; with a frame of 38016 bytes,
  // 4*(38016+4096) is 168448, so 1 MiB is used.
  job.input_fifo_size = static_cast<int32_t>(std::max<std::size_t>(4 * (source.frame_bytes() + 4096), 1 << 20));
  job.output_fifo_size = 8 << 20;
  job.output_format = zovtest::find_packet_format("video-packets");
  job.timeout_ms = 60000;
  // The module kind in the name keeps different encoders run over the same clip from writing the
  // same output file.
  const std::string out_path = source.yv12_path + ".out" + std::to_string(kind);
  if (with_output) job.output_path = out_path;
  // Captures result by reference, so each packet the job delivers is appended to it while
  // run_module_job runs; the header bytes are kept whole and the fields are read from them.
  job.inspect_output = [&](const uint8_t* packet, std::size_t size) {
    coded_packet coded;
    coded.header.assign(packet, packet + zovcore::video_header::bytes);
    coded.frame_type = zovcore::header_i32(packet, zovcore::video_header::frame_type);
    coded.pts = zovcore::header_i64(packet, zovcore::video_header::pts);
    coded.end_pts = zovcore::header_i64(packet, zovcore::video_header::end_pts);
    coded.dts = zovcore::header_i64(packet, zovcore::video_header::dts);
    coded.data.assign(packet + zovcore::video_header::bytes, packet + size);
    // The stream is every packet's data concatenated in arrival order, ready to be written out as
    // an elementary stream.
    result.stream.insert(result.stream.end(), coded.data.begin(), coded.data.end());
    result.packets.push_back(std::move(coded));
  };
  result.job = zovtest::run_module_job(session, job);
  // The reply payload is what follows the message header; with no reply, or a reply of only a
  // header, it stays empty.
  if (result.job.open_reply && result.job.open_reply->bytes.size() > mobile::message_header_size)
    result.reply_payload.assign(result.job.open_reply->bytes.begin() + mobile::message_header_size,
                                result.job.open_reply->bytes.end());
  return result;
}

probe_result probe(const std::string& path, const std::string& format) {
  probe_result r;
  std::string out = run("ffprobe -v error -f " + format +
                        " -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames,width,height,profile,color_primaries -of default=nw=1 " +
                        path);
  // Finds the first "name=" line and returns its value; an absent field gives an empty string,
  // which atoi turns into 0.
  auto field = [&](const std::string& name) {
    auto at = out.find(name + "=");
    if (at == std::string::npos) return std::string();
    auto end = out.find('\n', at);
    // When the last line has no newline, end is npos and substr clamps the length, returning the
    // rest of the text.
    return out.substr(at + name.size() + 1, end - at - name.size() - 1);
  };
  r.frames = std::atoi(field("nb_read_frames").c_str());
  r.width = std::atoi(field("width").c_str());
  r.height = std::atoi(field("height").c_str());
  r.profile = field("profile");
  r.color_primaries = field("color_primaries");
  return r;
}

double psnr_against(const std::string& stream_path, const std::string& format, const clip& source) {
  const std::string decoded_path = stream_path + ".decoded";
  run("ffmpeg -v error -y -f " + format + " -i " + stream_path + " -f rawvideo -pix_fmt yuv420p " + decoded_path);
  std::vector<uint8_t> decoded = read_file(decoded_path), original = read_file(source.i420_path);
  // A failed decode, or one with a different frame count or size, yields 0 rather than a
  // misleading figure.
  if (decoded.empty() || decoded.size() != original.size()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    double d = static_cast<double>(decoded[i]) - original[i];
    squared += d * d;
  }
  // The mean squared error is taken over every byte of all three planes of all frames together.
  double mse = squared / static_cast<double>(decoded.size());
  // Identical output would divide by zero, so it is reported as 99 dB; an MSE of 1 gives
  // 10*log10(65025), about 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace videotest
