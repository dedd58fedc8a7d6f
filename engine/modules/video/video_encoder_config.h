// The open payload of the H.264 and H.265 encoders (40 bytes of settings followed by an option text), and the
// option-text and rate checks that the MPEG-4 Part 2 encoder shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mobile {
class message_object;
}

namespace zovcore {

constexpr std::size_t video_encoder_config_bytes = 40;
// Largest frame side accepted from the parent; beyond it a frame would not fit any FIFO anyway.
constexpr int32_t max_video_side = 16384;

// Byte offsets of the fields (little-endian).
namespace video_config {
constexpr std::size_t width = 0, height = 4, fps_num = 8, fps_den = 12;
constexpr std::size_t use_input_frame_types = 16, vfr_input = 17, vfr_off = 20, options_size = 24;
constexpr std::size_t header_bytes = 24, sps_size = 28, pps_size = 32, byte_36 = 36, annexb = 37;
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

}  // namespace zovcore
