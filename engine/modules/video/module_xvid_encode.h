// zovcore::module_xvid_encode: raw YV12 frames to MPEG-4 Part 2 (Advanced Simple Profile) with xvidcore.
#pragma once
#include <memory>
#include <string>

#include "engine/core/module_descriptor.h"
#include "engine/modules/video/module_video_codec.h"

namespace zovcore {

struct xvid_state;

class module_xvid_encode : public module_video_codec {
 public:
  explicit module_xvid_encode(std::shared_ptr<core_config> config);
  ~module_xvid_encode() override;

  // Builds the option text (the parent's words, then -w, -h and -framerate), probes the stream headers with a
  // throw-away encoder, replies with them, and creates the real encoder.
  // Throws smart::module_error("module_xvid_encode", ...) on failure, "frame rate is too high" for a rate whose
  // time base does not fit the stream's 16-bit time resolution and "frame rate is too low" for one that its
  // three-decimal text turns into 0 among them.
  void open(const mobile::message_object* request, reply_holder& reply) override;
  void close() override { xvid_release(); }
  bool encode_frame(const uint8_t* header, const uint8_t* frame) override;
  // Key frames are not requested from this encoder.
  void force_key_frame() override {}

 protected:
  std::size_t input_frame_bytes() const override;

 private:
  void xvid_release();
  void make_state(const std::string& options);

  std::unique_ptr<xvid_state> state;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// "%d" and "%.3f" texts of the appended option words.
std::string int_to_text(int value);
std::string double_to_text(double value);

// Returns the xvidcore frame type (XVID_TYPE_IVOP to XVID_TYPE_SVOP) of the first VOP header in `length` bytes of a
// coded frame, or XVID_TYPE_AUTO (0) when there is none.
int32_t first_vop_type(const uint8_t* data, std::size_t length);

int32_t map_xvid_input_type(int32_t frame_type);
int32_t map_xvid_output_type(int32_t xvid_type, bool key_frame);

// The factory row of the MPEG-4 Part 2 encoder.
extern const module_descriptor module_xvid_encode_descriptor;

}  // namespace zovcore
