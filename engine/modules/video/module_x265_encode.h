// zovcore::module_x265_encode: raw YV12 frames to H.265 (Main profile) with libx265.
#pragma once
#include <memory>

#include "engine/core/module_descriptor.h"
#include "engine/modules/video/module_video_codec.h"

namespace zovcore {

struct x265_state;

class module_x265_encode : public module_video_codec {
 public:
  explicit module_x265_encode(std::shared_ptr<core_config> config);
  ~module_x265_encode() override;

  // Reads the 40-byte settings and the option text (preset and tune first), opens x265 and replies with the VPS,
  // SPS and PPS. Throws smart::module_error("module_h265_encode", ...) on failure.
  void open(const mobile::message_object* request, reply_holder& reply) override;
  void close() override { x265_release(); }
  bool encode_frame(const uint8_t* header, const uint8_t* frame) override;

 protected:
  std::size_t input_frame_bytes() const override;

 private:
  void x265_release();
  void x265_apply_preset(const std::string& options);
  void x265_apply_options(const std::string& options);

  std::unique_ptr<x265_state> state;
  int32_t vfr_off = 0;  // kept; this encoder has no variable-rate mode
  int32_t frame_duration = 0;  // one frame in 27 MHz ticks
  bool first_pts_pending = true;
};

// The factory row of the H.265 encoder.
extern const module_descriptor module_x265_encode_descriptor;

}  // namespace zovcore
