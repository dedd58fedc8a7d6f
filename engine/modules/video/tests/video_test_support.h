// Shared pieces of the video encoder tests: clips made by ffmpeg, open payloads, and running an encoder through a
// real ZovCore with the parent test client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_HEAP_COUNTED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_HEAP_COUNTED_BY_SANITIZER 1
#endif
#endif

#include "engine/core/core_module.h"
#include "engine/core/message_object.h"
#include "engine/modules/video/video_packet.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"

namespace videotest {

// Runs a shell command and returns its standard output.
std::string run(const std::string& command);
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A test picture sequence in both layouts: I420 (as ffmpeg writes it) and YV12 (as the engine takes it).
struct clip {
  int width = 0, height = 0, frames = 0;
  std::string i420_path, yv12_path;
  std::size_t frame_bytes() const { return zovcore::raw_frame_bytes(width, height); }
};
clip make_clip(const std::string& folder, int width, int height, int frames);

// Bytes of heap this process holds: what the sanitizer's allocator counts as handed out and not freed
// (ZOV_HEAP_COUNTED_BY_SANITIZER), or else glibc's chunks in use, mapped ones included.
std::size_t heap_in_use();

// A request of `kind` to a module of `module_kind` with `payload_type`, as the engine's request loop hands it to a
// module, for tests that run a module in their own process.
std::unique_ptr<mobile::message_object> module_request(int32_t kind, int32_t module_kind, int32_t payload_type,
                                                       const std::vector<uint8_t>& payload);

// A module of `module_kind` made by the engine's factory and opened with `payload` on this thread, as the engine's
// request loop makes and opens it, for tests that run a module in their own process. Null when the factory makes
// none; what the open throws is thrown on.
std::shared_ptr<zovcore::core_module> open_module_here(int32_t module_kind, int32_t payload_type,
                                                       const std::vector<uint8_t>& payload);

// Open payloads.
std::vector<uint8_t> h26x_payload(int width, int height, int fps_num, int fps_den, const std::string& options,
                                  bool annexb = true, bool use_input_frame_types = false);
std::vector<uint8_t> xvid_payload(int width, int height, int fps_num, int fps_den, const std::string& options);

// One coded packet as it came out of the engine.
struct coded_packet {
  int32_t frame_type = 0;
  int64_t pts = 0, end_pts = 0, dts = 0;
  std::vector<uint8_t> header;  // the 55 header bytes
  std::vector<uint8_t> data;
};

struct encode_result {
  zovtest::module_job_result job;
  std::vector<uint8_t> reply_payload;  // the open reply's payload
  std::vector<coded_packet> packets;
  std::vector<uint8_t> stream;        // the coded packets' data, one after another
};

// Runs one encoder module over the clip's YV12 frames. `decorate` may change each input header.
encode_result encode(zovtest::engine_session& session, int32_t kind, int32_t payload_type,
                     const std::vector<uint8_t>& payload, const clip& source,
                     std::function<void(std::size_t, uint8_t*)> decorate = nullptr, bool with_output = true,
                     int64_t first_pts = 0);

// Frames that ffprobe counts in an elementary stream of `format` ("h264", "hevc", "m4v"), with its size and profile.
struct probe_result {
  int frames = 0, width = 0, height = 0;
  std::string profile, color_primaries;
};
probe_result probe(const std::string& path, const std::string& format);

// PSNR (dB) of the decoded stream against the clip's I420 frames, over all planes; 0 when decoding failed.
double psnr_against(const std::string& stream_path, const std::string& format, const clip& source);

}  // namespace videotest
