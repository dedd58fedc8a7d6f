// MPEG-4 Part 2 encoding with xvidcore: option text, header probe, frame coding.
#include "engine/modules/video/module_xvid_encode.h"

#include <xvid.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/byte_order.h"
#include "engine/core/message_object.h"
#include "engine/modules/video/video_encoder_config.h"
#include "engine/xvid/xvid_encoder.h"
#include "engine/xvid/xvid_options.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {

constexpr const char* kTag = "module_xvid_encode";
// The open payload's 20 settings bytes on the wire (little-endian), which the option text follows; the reply
// carries the same 20 bytes with the size of the stream headers that follow in place of the option text's.
struct xvid_settings_layout {
  int32_t width;
  int32_t height;
  int32_t fps_num;
  int32_t fps_den;
  int32_t options_size;  // in the reply: bytes of the stream headers
};
static_assert(sizeof(xvid_settings_layout) == 20, "xvid_encoder_config settings are 20 bytes");
static_assert(offsetof(xvid_settings_layout, width) == 0, "xvid_encoder_config layout");
static_assert(offsetof(xvid_settings_layout, height) == 4, "xvid_encoder_config layout");
static_assert(offsetof(xvid_settings_layout, fps_num) == 8, "xvid_encoder_config layout");
static_assert(offsetof(xvid_settings_layout, fps_den) == 12, "xvid_encoder_config layout");
static_assert(offsetof(xvid_settings_layout, options_size) == 16, "xvid_encoder_config layout");
constexpr std::size_t kConfigBytes = sizeof(xvid_settings_layout);
constexpr std::size_t kOptionsSizeOffset = offsetof(xvid_settings_layout, options_size);
constexpr int kProbeFrames = 50;
constexpr int32_t kMaxSide = 4095;  // the front end's own limit

// Room for one coded frame: three bytes per pixel of the 16-aligned picture, and a fixed margin for the stream
// headers and for tiny pictures coded at the finest quantiser.
std::size_t bitstream_bytes(int32_t width, int32_t height) {
  const std::size_t aligned_width = (static_cast<std::size_t>(width) + 15) / 16 * 16;
  const std::size_t aligned_height = (static_cast<std::size_t>(height) + 15) / 16 * 16;
  return 3 * aligned_width * aligned_height + 65536;
}

// The first VOP start code (00 00 01 B6) of a coded frame.
constexpr uint8_t kVopStartCode = 0xB6;

}  // namespace

int32_t first_vop_type(const uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i + 4 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == kVopStartCode)
      return XVID_TYPE_IVOP + (data[i + 4] >> 6);  // vop_coding_type: 0 I, 1 P, 2 B, 3 S
  }
  return XVID_TYPE_AUTO;
}

struct xvid_state {
  void* handle = nullptr;
  std::vector<uint8_t> bitstream;
  std::unique_ptr<xvid_context> context = std::make_unique<xvid_context>();
};

std::string int_to_text(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

std::string double_to_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

int32_t map_xvid_input_type(int32_t frame_type) {
  switch (frame_type) {
    case 1: case 2: return XVID_TYPE_IVOP;
    case 3: return XVID_TYPE_PVOP;
    case 4: return XVID_TYPE_BVOP;
    case 5: return XVID_TYPE_SVOP;
    default: return XVID_TYPE_AUTO;
  }
}

int32_t map_xvid_output_type(int32_t xvid_type, bool key_frame) {
  // The library's key-frame flag is what marks a frame that a decoder can start at.
  if (key_frame) return 1;
  switch (xvid_type) {
    case XVID_TYPE_IVOP: return 1;
    case XVID_TYPE_PVOP: return 3;
    case XVID_TYPE_BVOP: return 4;
    default: return 0;
  }
}

module_xvid_encode::module_xvid_encode(std::shared_ptr<core_config> config)
    : module_video_codec(mobile::kind_xvid_encode, std::move(config)) {}

module_xvid_encode::~module_xvid_encode() { xvid_release(); }

std::size_t module_xvid_encode::input_frame_bytes() const { return raw_frame_bytes(width_, height_); }

void module_xvid_encode::xvid_release() {
  if (state) {
    if (state->handle) xvid_encore(state->handle, XVID_ENC_DESTROY, nullptr, nullptr);
    state.reset();
  }
}

void module_xvid_encode::make_state(const std::string& options) {
  state = std::make_unique<xvid_state>();
  state->bitstream.resize(bitstream_bytes(width_, height_));
  state->handle = open_xvid_from_options(options, *state->context);
  if (!state->handle) throw smart::module_error(kTag, "xvid encoder open failed");
}

void module_xvid_encode::open(const mobile::message_object* request, reply_holder& reply) {
  xvid_release();
  std::string options = read_option_text(request, kConfigBytes, kOptionsSizeOffset, kTag);
  const uint8_t* p = request->payload();
  const int32_t width = load_i32_le(p + offsetof(xvid_settings_layout, width));
  const int32_t height = load_i32_le(p + offsetof(xvid_settings_layout, height));
  const int32_t fps_num = load_i32_le(p + offsetof(xvid_settings_layout, fps_num));
  const int32_t fps_den = load_i32_le(p + offsetof(xvid_settings_layout, fps_den));
  check_rate_terms(fps_num, fps_den, kTag);
  // The rate reaches the front end as a -framerate word; the time base it gives must fit the stream.
  const double rate = static_cast<double>(fps_num) / fps_den;
  const std::string rate_text = double_to_text(rate);
  const xvid_frame_rate time_base = read_frame_rate(rate_text);
  if (time_base.num <= 0 && rate < 1) throw smart::module_error(kTag, "frame rate is too low");
  if (time_base.num <= 0 || time_base.num > kMaxXvidTimeBase) throw smart::module_error(kTag, "frame rate is too high");
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    throw smart::module_error(kTag, "frame width and height must be 1 to 4095");
  width_ = width;
  height_ = height;
  set_frame_ticks(static_cast<int64_t>(fps_den) * ticks_per_second / fps_num);

  // The size and rate words come last so that they win over the parent's; each starts with a blank so that a
  // parent text without a trailing blank cannot fuse with them (the empty word a trailing blank then leaves is
  // dropped by the front end).
  const std::string appended = " -w " + int_to_text(width) + " -h " + int_to_text(height) + " -framerate " +
                               rate_text + " ";
  options += appended;
  make_state(options);

  // Header probe: blank frames into a throw-away encoder until a key frame comes out with bytes in front of its
  // VOP start code.
  std::vector<uint8_t> blank(raw_frame_bytes(width, height) + 64, 128);
  std::memset(blank.data(), 0, static_cast<std::size_t>(width) * height);
  int type = 0;
  for (int attempt = 0; attempt < kProbeFrames; ++attempt) {
    xvid_frame_result result;
    int length = xvid_encode_frame(blank.data(), state->bitstream.data(), static_cast<int>(state->bitstream.size()),
                                   type, result, 0, *state->context);
    if (length > static_cast<int>(state->bitstream.size())) break;
    if (!result.key_frame || length <= 3) continue;
    const uint8_t* b = state->bitstream.data();
    int start = -1;
    for (int i = 0; i + 3 < length; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB6) {
        start = i;
        break;
      }
    if (start <= 0) continue;
    std::vector<uint8_t> payload(kConfigBytes + static_cast<std::size_t>(start));
    std::memcpy(payload.data(), p, kOptionsSizeOffset);
    store_i32_le(payload.data() + kOptionsSizeOffset, start);
    std::memcpy(payload.data() + kConfigBytes, b, static_cast<std::size_t>(start));
    mobile::message_header header = request->header();
    reply = std::make_unique<mobile::message_object>(&header, payload.data(), static_cast<int32_t>(payload.size()));
    break;
  }
  xvid_release();
  options += appended;
  make_state(options);
}

bool module_xvid_encode::encode_frame(const uint8_t* header, const uint8_t* frame) {
  if (!state || !state->handle) return false;
  int type = header ? map_xvid_input_type(header_i32(header, video_header::frame_type)) : 0;
  xvid_frame_result result;
  const int capacity = static_cast<int>(state->bitstream.size());
  int n = xvid_encode_frame(frame, state->bitstream.data(), capacity, type, result, 0, *state->context);
  // In packed mode the library may report the end of the stream with the last frame still in the buffer.
  if (n < 0 && !frame && state->context->packed && result.length > 0) n = result.length;
  if (n <= 0) return false;
  if (n > capacity) throw smart::module_error(kTag, "coded frame larger than its buffer");
  // Every input frame has had its packet: what packed mode still hands out at the end is the not-coded
  // placeholder it puts where a B-frame was, one frame past the input. It is dropped, not written with an invented
  // time.
  if (!frame && queued_headers() == 0) return true;
  // The library gives no type for the frame it hands out with the end of a packed stream: the frame's own first
  // VOP header tells it.
  if (type < XVID_TYPE_IVOP || type > XVID_TYPE_SVOP) type = first_vop_type(state->bitstream.data(), n);

  uint8_t* block = alloc_output_packet(n + static_cast<int32_t>(video_header::bytes));
  if (block) {
    std::memcpy(block + video_header::bytes, state->bitstream.data(), static_cast<std::size_t>(n));
    set_header_i32(block, video_header::size, n);
    set_header_i32(block, video_header::frame_type, map_xvid_output_type(type, result.key_frame != 0));
    // The times travel from the input headers; a muxer needs them in decoding order.
    order_packet_times(block);
  }
  commit_output_packet();
  return true;
}

const module_descriptor module_xvid_encode_descriptor{
    mobile::kind_xvid_encode, 0, "module_xvid_encode",
    [](const mobile::message_object&, const std::shared_ptr<core_config>& config) -> std::shared_ptr<core_module> {
      return std::make_shared<module_xvid_encode>(config);
    }};

}  // namespace zovcore
