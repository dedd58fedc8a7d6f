// Reading and checking the video encoders' open payload, and the H.264 and H.265 open reply.
#include "engine/modules/video/video_encoder_config.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/core/byte_order.h"
#include "engine/core/packet_time.h"
#include "engine/core/message_object.h"
#include "shared/error/module_error.h"

namespace zovcore {

std::string read_option_text(const mobile::message_object* request, std::size_t settings_bytes,
                             std::size_t size_offset, const char* tag) {
  if (!request) throw smart::module_error(tag, "empty input message object");
  const int32_t payload_size = request->payload_size();
  // Checks run in order: present request, positive payload, room for the settings block, then a
  // positive option size that fits after it.
  if (payload_size <= 0) throw smart::module_error(tag, "empty encode opts");
  if (static_cast<std::size_t>(payload_size) < settings_bytes)
    throw smart::module_error(tag, ("open payload is shorter than " + std::to_string(settings_bytes) + " bytes").c_str());
  const uint8_t* p = request->payload();
  const int32_t options_size = load_i32_le(p + size_offset);
  if (options_size <= 0) throw smart::module_error(tag, "empty encode opts");
  // With a 50-byte payload and 40 settings bytes, the option text may be at most 10 bytes.
  if (options_size > payload_size - static_cast<int32_t>(settings_bytes))
    throw smart::module_error(tag, "encode opts size exceeds the payload");
  // The text is taken from just after the settings block, for the declared size.
  std::string options(reinterpret_cast<const char*>(p + settings_bytes), static_cast<std::size_t>(options_size));
  // An option text may carry a terminating zero; the text ends there.
  options.resize(std::min(options.find('\0'), options.size()));
  // A text that starts with a zero is trimmed to nothing and refused like an absent one.
  if (options.empty()) throw smart::module_error(tag, "empty encode opts");
  return options;
}

void check_rate_terms(int32_t fps_num, int32_t fps_den, const char* tag) {
  if (fps_num <= 0 || fps_den <= 0)
    throw smart::module_error(tag, "frame rate numerator and denominator must be above zero");
}

video_encoder_config read_video_encoder_config(const mobile::message_object* request, const char* tag) {
  video_encoder_config config;
  config.options = read_option_text(request, video_encoder_config_bytes, video_config::options_size, tag);
  const uint8_t* p = request->payload();
  // raw is the request's payload pointer, not a copy, so it is only usable while the request
  // lives; parameter_set_reply copies from it.
  config.raw = p;
  config.width = load_i32_le(p + video_config::width);
  config.height = load_i32_le(p + video_config::height);
  config.fps_num = load_i32_le(p + video_config::fps_num);
  config.fps_den = load_i32_le(p + video_config::fps_den);
  config.use_input_frame_types = p[video_config::use_input_frame_types] != 0;
  config.vfr_input = p[video_config::vfr_input] != 0;
  config.vfr_off = load_i32_le(p + video_config::vfr_off);
  config.annexb = p[video_config::annexb] != 0;
  check_rate_terms(config.fps_num, config.fps_den, tag);
  // The encoders keep one frame's length in 27 MHz ticks in 32 bits: slower rates than that cannot be timed.
  const uint64_t frame_ticks = static_cast<uint64_t>(config.fps_den) * static_cast<uint64_t>(encoder_ticks_per_second) / static_cast<uint64_t>(config.fps_num);
  // At 27 MHz, INT32_MAX ticks are about 79.5 seconds, so a rate of 1/80 fps is refused.
  if (frame_ticks > INT32_MAX) throw smart::module_error(tag, "frame rate is too low");
  // Packet times count 90 kHz ticks: a frame shorter than one tick would share its time with the next one, and
  // the encoders need strictly increasing times.
  if (frame_ticks < 300) throw smart::module_error(tag, "frame rate is too high");
  config.frame_duration = static_cast<int32_t>(frame_ticks);
  // The rate is checked before the size, so a payload wrong in both reports the rate.
  if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
      config.width > max_video_side || config.height > max_video_side)
    throw smart::module_error(tag, "frame width and height must be positive, even and at most 16384");
  return config;
}

std::unique_ptr<mobile::message_object> parameter_set_reply(const mobile::message_object& request,
                                                            const video_encoder_config& config,
                                                            const uint8_t* parameter_sets,
                                                            int32_t parameter_set_bytes, int32_t sps_bytes,
                                                            int32_t pps_bytes, reply_byte_36 byte_36) {
  // The reply payload is the request's settings block followed by the parameter-set bytes.
  std::vector<uint8_t> payload(video_encoder_config_bytes + static_cast<std::size_t>(parameter_set_bytes));
  std::memcpy(payload.data(), config.raw, video_encoder_config_bytes);
  store_i32_le(payload.data() + video_config::header_bytes, parameter_set_bytes);
  // Each size is stored as the given byte count less four.
  store_i32_le(payload.data() + video_config::sps_size, sps_bytes - 4);
  store_i32_le(payload.data() + video_config::pps_size, pps_bytes - 4);
  // Only when asked is byte 36 cleared; otherwise the reply keeps it as the request sent it.
  if (byte_36 == reply_byte_36::cleared) payload[video_config::cleared_36] = 0;
  std::memcpy(payload.data() + video_encoder_config_bytes, parameter_sets,
              static_cast<std::size_t>(parameter_set_bytes));
  // The reply reuses the request's header, so it carries the same kind, module and payload type
  // fields.
  const mobile::message_header header = request.header();
  return std::make_unique<mobile::message_object>(&header, payload.data(), static_cast<int32_t>(payload.size()));
}

}  // namespace zovcore
