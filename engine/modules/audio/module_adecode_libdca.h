// zovcore::module_adecode_libdca: the DTS decoder module (codec id 86020) over libdca, with 16-bit output in the
// order L, R, Ls, Rs, C, LFE and a pass-through mode; and the channel rules it is built from.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/module_descriptor.h"
#include "engine/modules/audio/audio_decoder_module.h"

namespace zovcore {

// The block list's scratch (largest DTS frame the module gathers) and the bytes of a frame header it reads.
constexpr int32_t dts_max_frame_bytes = 18726;
constexpr int32_t dts_header_bytes = 14;
// Input times closer than this to the running time are taken as jitter (90 kHz ticks).
constexpr int64_t dts_jitter_ticks = 4500;

// Returns x * 32767 truncated to an integer and limited to -32768 .. 32767.
int16_t clip_sample(float x);

// Returns the libdca output flags for `channels` output channels, with adjust level (256) and the down-mix bits
// (512 for downmix_mode 4, else 1024 for 8) added to `base_flags`' other bits.
int32_t dca_output_flags(int32_t base_flags, int32_t channels, bool adjust_level, int32_t downmix_mode);

// Converts one block of 256 samples: libdca's planes for layout `flags` (masked with 191) into interleaved int16
// frames of `out_channels` channels in the order L, R, Ls, Rs, C, LFE. Positions at or above out_channels are never
// written; positions the layout does not fill are 0. A mono layout into 2 to 4 channels is heard on L and R.
// A layout without a row writes silence. `planes` holds 256 floats per plane of the layout; `out` 256 frames.
void convert_dts_samples(int32_t flags, const float* planes, int16_t* out, int32_t out_channels);

class module_adecode_libdca : public framed_audio_decoder {
 public:
  module_adecode_libdca(int32_t module_kind, std::shared_ptr<core_config> config);
  ~module_adecode_libdca() override;

  // Reads the audio_decoder_config, makes the libdca state and answers with the output format (all zero in
  // pass-through). Throws "module_adecode_dct input parameters null", "... open libdca failed" or a short-payload
  // error.
  void open(const mobile::message_object* request, reply_holder& reply) override;

  struct decoder_state;

 protected:
  // Decodes (or passes through) the next whole frame; the input's end changes nothing.
  bool decode_frame(bool at_end) override;

 private:
  // Returns the output time of a frame whose input packet time is `input_pts`.
  int64_t frame_time(int64_t input_pts);

  std::unique_ptr<decoder_state> state;
  bool passthrough = false;
};

// The factory row of the DTS decoder.
extern const module_descriptor module_adecode_libdca_descriptor;

}  // namespace zovcore
