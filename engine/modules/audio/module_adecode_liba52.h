// zovcore::module_adecode_liba52: the AC-3 decoder module (codec id 86019) over liba52, with CRC-checked frames,
// 32-bit float interleaved output and a pass-through mode; and the frame and channel rules it is built from.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/module_descriptor.h"
#include "engine/modules/audio/audio_decoder_module.h"

namespace zovcore {

// Largest AC-3 frame (the block list's scratch), and the bytes the frame search wants before it looks.
constexpr int32_t ac3_max_frame_bytes = 3840;
constexpr int32_t ac3_search_bytes = 135;
// Samples per channel in one AC-3 frame (6 blocks of 256).
constexpr int32_t ac3_frame_samples = 1536;

// Returns the bytes covered by an AC-3 frame's first CRC for a frame of `frame_bytes` bytes: 5/8 of the frame
// counted in 16-bit words, 2 * ((W >> 1) + (W >> 3)) with W = frame_bytes / 2.
int32_t ac3_crc1_bytes(int32_t frame_bytes);

// Returns true when the first CRC of the `frame_bytes`-byte frame at `frame` checks (the CRC-16, polynomial
// 0x8005, over bytes 2 .. ac3_crc1_bytes - 1 is 0). `frame` holds frame_bytes readable bytes.
bool ac3_frame_checks(const uint8_t* frame, int32_t frame_bytes);

// Returns the channels liba52 delivers for output `flags` (the layout in the low four bits, plus one for the LFE
// flag 16); 0 for a layout value liba52 does not define.
int32_t a52_flag_channels(int32_t flags);

// Returns the liba52 output flags asked for `channels` output channels (table of the open request), plus the
// adjust-level flag 32 when `adjust_level`.
int32_t a52_output_flags(int32_t channels, int32_t downmix_mode, bool adjust_level);

// Interleaves one block: for each of `samples` samples, output position c < out_channels gets plane c when
// c < planes, else 0. `planes` holds planes * samples floats plane after plane; `out` holds samples * out_channels.
void interleave_planes(const float* planes, int32_t plane_count, int32_t samples, float* out, int32_t out_channels);

// liba52's dynamic range callback: `gain` raised to *exponent when gain > 1 or *exponent <= 1, else gain.
float ac3_drc_callback(float gain, void* exponent);

class module_adecode_liba52 : public framed_audio_decoder {
 public:
  module_adecode_liba52(int32_t module_kind, std::shared_ptr<core_config> config);
  ~module_adecode_liba52() override;

  // Reads the audio_decoder_config, makes the liba52 state and answers with the output format (all zero in
  // pass-through). Throws "module_adecode_a52 input parameters null", "... open liba52 failed", a short-payload
  // error, or "... channels out of range" when the output would have no channel or more than 8.
  void open(const mobile::message_object* request, reply_holder& reply) override;

  struct decoder_state;

 protected:
  // Decodes (or passes through) the next whole, checked frame. At the input's end a short stream tail is searched
  // too.
  bool decode_frame(bool at_end) override;

 private:
  // Returns the time of the frame starting at the list's head and advances the running time by one frame.
  void frame_times(int64_t& pts, int64_t& end_pts);

  std::unique_ptr<decoder_state> state;
  bool passthrough = false;
};

// The factory row of the AC-3 decoder.
extern const module_descriptor module_adecode_liba52_descriptor;

}  // namespace zovcore
