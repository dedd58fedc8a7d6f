// The open payload of the H.264 and H.265 encoders (40 bytes of settings followed by an option text), their open
// reply, and the option-text and rate checks that the MPEG-4 Part 2 encoder shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mobile {
class message_object;
}

namespace zovcore {

// Largest frame side accepted from the parent; beyond it a frame would not fit any FIFO anyway.
constexpr int32_t max_video_side = 16384;

// The layouts on the wire (little-endian, no padding) of the open request's 40 settings bytes, which the option
// text follows, and of the open reply's first 40 bytes, which the parameter sets follow: the reply is the request's
// settings with the bytes from 24 to 36 replaced. They only describe where the fields lie: the bytes are read and
// written at these offsets, never through the structs.
#pragma pack(push, 1)
struct video_encoder_settings_layout {
  int32_t width;
  int32_t height;
  int32_t fps_num;
  int32_t fps_den;
  uint8_t use_input_frame_types;  // non-zero: every frame's type comes from its input header
  uint8_t vfr_input;              // non-zero: variable-frame-rate input (H.264 only)
  uint8_t reserved_18[2];
  int32_t vfr_off;                // 1 turns vfr_input off (H.264 only)
  int32_t options_size;           // bytes of the option text
  uint8_t reserved_28[9];
  uint8_t annexb;                 // non-zero: 4-byte start codes; zero: 4-byte size prefixes (H.264 only)
  uint8_t reserved_38[2];
};
struct video_encoder_reply_layout {
  uint8_t settings_0[24];         // the request's bytes as they came
  int32_t header_bytes;           // bytes of the parameter sets that follow, each with its 4-byte prefix
  int32_t sps_size;               // SPS bytes less the prefix
  int32_t pps_size;               // PPS bytes less the prefix
  uint8_t cleared_36;             // 0 in the H.264 reply; the request's byte in the H.265 reply
  uint8_t settings_37[3];         // the request's bytes as they came
};
#pragma pack(pop)
constexpr std::size_t video_encoder_config_bytes = 40;
static_assert(sizeof(video_encoder_settings_layout) == video_encoder_config_bytes, "video encoder settings size");
static_assert(offsetof(video_encoder_settings_layout, width) == 0, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, height) == 4, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, fps_num) == 8, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, fps_den) == 12, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, use_input_frame_types) == 16, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, vfr_input) == 17, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, vfr_off) == 20, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, options_size) == 24, "video encoder settings layout");
static_assert(offsetof(video_encoder_settings_layout, annexb) == 37, "video encoder settings layout");
static_assert(sizeof(video_encoder_reply_layout) == video_encoder_config_bytes, "video encoder reply size");
static_assert(offsetof(video_encoder_reply_layout, header_bytes) == 24, "video encoder reply layout");
static_assert(offsetof(video_encoder_reply_layout, sps_size) == 28, "video encoder reply layout");
static_assert(offsetof(video_encoder_reply_layout, pps_size) == 32, "video encoder reply layout");
static_assert(offsetof(video_encoder_reply_layout, cleared_36) == 36, "video encoder reply layout");

// The offsets of the fields, by name: the request's settings, then the fields the reply replaces.
namespace video_config {
constexpr std::size_t width = offsetof(video_encoder_settings_layout, width);
constexpr std::size_t height = offsetof(video_encoder_settings_layout, height);
constexpr std::size_t fps_num = offsetof(video_encoder_settings_layout, fps_num);
constexpr std::size_t fps_den = offsetof(video_encoder_settings_layout, fps_den);
constexpr std::size_t use_input_frame_types = offsetof(video_encoder_settings_layout, use_input_frame_types);
constexpr std::size_t vfr_input = offsetof(video_encoder_settings_layout, vfr_input);
constexpr std::size_t vfr_off = offsetof(video_encoder_settings_layout, vfr_off);
constexpr std::size_t options_size = offsetof(video_encoder_settings_layout, options_size);
constexpr std::size_t annexb = offsetof(video_encoder_settings_layout, annexb);
constexpr std::size_t header_bytes = offsetof(video_encoder_reply_layout, header_bytes);
constexpr std::size_t sps_size = offsetof(video_encoder_reply_layout, sps_size);
constexpr std::size_t pps_size = offsetof(video_encoder_reply_layout, pps_size);
constexpr std::size_t cleared_36 = offsetof(video_encoder_reply_layout, cleared_36);
}  // namespace video_config

struct video_encoder_config {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps_num = 0;
  int32_t fps_den = 0;
  int32_t frame_duration = 0;  // one frame in 27 MHz ticks: (fps_den x 27000000) / fps_num
  bool use_input_frame_types = false;
  bool vfr_input = false;
  int32_t vfr_off = 0;
  bool annexb = false;
  std::string options;
  const uint8_t* raw = nullptr;  // the first 40 payload bytes, returned in the reply
};

// Reads the option text of an open payload: `settings_bytes` of settings holding the text's byte count (int32) at
// `size_offset`, then the text, which ends at its first zero byte if it has one. Throws
// smart::module_error(tag, "empty input message object") without a request, (tag, "empty encode opts") without
// payload or option text, and (tag, what was wrong) when the settings or the text do not fit the payload.
std::string read_option_text(const mobile::message_object* request, std::size_t settings_bytes,
                             std::size_t size_offset, const char* tag);

// Throws smart::module_error(tag, "frame rate numerator and denominator must be above zero") unless both are.
void check_rate_terms(int32_t fps_num, int32_t fps_den, const char* tag);

// Reads and checks the open payload of `request`. Throws smart::module_error(tag, "empty input message object")
// without a request, (tag, "empty encode opts") without payload or option text, and (tag, what was wrong) when
// the options do not fit the payload, the frame rate terms are not above zero, the rate is so low that one frame
// does not fit 2^31 ticks of 27 MHz or so high that one frame lasts less than one 90 kHz tick, or the size is not
// positive, even and at most max_video_side.
video_encoder_config read_video_encoder_config(const mobile::message_object* request, const char* tag);

// What the open reply carries in byte 36, which the request leaves unread: the H.264 reply clears it, the H.265
// reply returns it as the request had it (parents of either encoder read the reply as their encoder writes it).
enum class reply_byte_36 { cleared, as_requested };

// Returns the open reply of the H.264 and H.265 encoders: `request`'s header, then the 40 settings bytes of `config`
// (config.raw) with header_bytes := `parameter_set_bytes`, sps_size := `sps_bytes` - 4, pps_size := `pps_bytes` - 4
// and byte 36 as `byte_36` says, then the `parameter_set_bytes` bytes at `parameter_sets` (the parameter sets in
// stream order, each with its 4-byte prefix). The caller owns the reply.
std::unique_ptr<mobile::message_object> parameter_set_reply(const mobile::message_object& request,
                                                            const video_encoder_config& config,
                                                            const uint8_t* parameter_sets,
                                                            int32_t parameter_set_bytes, int32_t sps_bytes,
                                                            int32_t pps_bytes, reply_byte_36 byte_36);

}  // namespace zovcore
