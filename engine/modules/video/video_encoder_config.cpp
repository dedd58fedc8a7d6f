// Reading and checking the video encoders' open payload.
#include "engine/modules/video/video_encoder_config.h"

#include <climits>

#include "engine/core/byte_order.h"
#include "engine/core/message_object.h"
#include "shared/error/module_error.h"

namespace zovcore {

video_encoder_config read_video_encoder_config(const mobile::message_object* request, const char* tag) {
  if (!request) throw smart::module_error(tag, "empty input message object");
  const int32_t payload_size = request->payload_size();
  if (payload_size <= 0) throw smart::module_error(tag, "empty encode opts");
  if (static_cast<std::size_t>(payload_size) < video_encoder_config_bytes)
    throw smart::module_error(tag, "open payload is shorter than 40 bytes");
  const uint8_t* p = request->payload();
  video_encoder_config config;
  config.raw = p;
  const int32_t options_size = load_i32_le(p + video_config::options_size);
  if (options_size <= 0) throw smart::module_error(tag, "empty encode opts");
  if (options_size > payload_size - static_cast<int32_t>(video_encoder_config_bytes))
    throw smart::module_error(tag, "encode opts size exceeds the payload");
  config.options.assign(reinterpret_cast<const char*>(p + video_encoder_config_bytes),
                        static_cast<std::size_t>(options_size));
  // An option text may carry a terminating zero; the text ends there.
  config.options.resize(config.options.find('\0') == std::string::npos ? config.options.size()
                                                                        : config.options.find('\0'));
  if (config.options.empty()) throw smart::module_error(tag, "empty encode opts");
  config.width = load_i32_le(p + video_config::width);
  config.height = load_i32_le(p + video_config::height);
  config.fps_num = load_i32_le(p + video_config::fps_num);
  config.fps_den = load_i32_le(p + video_config::fps_den);
  config.use_input_frame_types = p[video_config::use_input_frame_types] != 0;
  config.vfr_input = p[video_config::vfr_input] != 0;
  config.vfr_off = load_i32_le(p + video_config::vfr_off);
  config.annexb = p[video_config::annexb] != 0;
  if (config.fps_num <= 0 || config.fps_den <= 0)
    throw smart::module_error(tag, "frame rate numerator and denominator must be above zero");
  // The encoders keep one frame's length in 27 MHz ticks in 32 bits: slower rates than that cannot be timed.
  if (static_cast<uint64_t>(config.fps_den) * 27000000ull / static_cast<uint64_t>(config.fps_num) > INT32_MAX)
    throw smart::module_error(tag, "frame rate is too low");
  if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
      config.width > max_video_side || config.height > max_video_side)
    throw smart::module_error(tag, "frame width and height must be positive, even and at most 16384");
  return config;
}

}  // namespace zovcore
