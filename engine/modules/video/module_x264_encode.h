// zovcore::module_x264_encode: raw YV12 frames to H.264 with libx264.
#pragma once
#include <memory>

#include "engine/core/module_descriptor.h"
#include "engine/modules/video/module_video_codec.h"

namespace zovcore {

struct x264_state;

class module_x264_encode : public module_video_codec {
 public:
  explicit module_x264_encode(std::shared_ptr<core_config> config);
  ~module_x264_encode() override;

  // Reads the 40-byte settings and the option text, opens x264 and replies with the SPS and PPS.
  // Throws smart::module_error("module_h264_encode", ...) on failure.
  void open(const mobile::message_object* request, reply_holder& reply) override;
  void close() override { x264_release(); }
  bool encode_frame(const uint8_t* header, const uint8_t* frame) override;

 protected:
  std::size_t input_frame_bytes() const override;

 private:
  void x264_release();
  void x264_apply_options(const std::string& options);

  std::unique_ptr<x264_state> state;
  int32_t vfr_off = 0;
  int32_t frame_duration = 0;  // one frame in 27 MHz ticks
  bool first_pts_pending = true;
};

// The factory row of the H.264 encoder.
extern const module_descriptor module_x264_encode_descriptor;

}  // namespace zovcore
