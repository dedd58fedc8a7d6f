// zovcore::module_aencode_libfaac: the AAC encoder module (module kind 6): interleaved PCM in, ADTS or raw AAC
// frames out through the faac calls, with times running on from the first input time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/core_module.h"
#include "engine/core/module_descriptor.h"

namespace zovcore {

// Returns the bytes per sample of an FFmpeg sample-format number (0 for a number without a size).
int32_t sample_format_bytes(int32_t sample_format);

// Returns the faac object type for an FFmpeg AAC profile (0 main, 2 SSR, 3 LTP, anything else low complexity).
unsigned aac_object_type(int32_t profile);

// Fills map[0..5] with the input position of each encoder channel (C, L, R, Ls, Rs, LFE) for `channel_order`;
// returns false for an order with no table (the encoder's own order, map untouched).
bool aac_channel_map(int32_t channel_order, int map[6]);

// Scales the `count` 32-bit floats at `samples` (any alignment) from full scale 1.0, the float sample format's
// own, to the encoder's 16-bit range, and replaces NaN and infinite values with 0: its analysis cannot take them.
void prepare_float_frame(uint8_t* samples, std::size_t count);

class module_aencode_libfaac : public trans_core_module {
 public:
  module_aencode_libfaac(int32_t module_kind, std::shared_ptr<core_config> config);
  ~module_aencode_libfaac() override;

  // Reads the aac_encoder_config, opens and configures the encoder, answers with the record, the frame size and
  // the decoder-specific info. Throws "module_aencode_aac input parameters null", "... channles number must be
  // range of [1, 6]", "... open libfaac failed", "... the libfaac's version error", "... encode config error"
  // (also for a sample format, channel count or order the encoder cannot read a frame with), or a short-payload
  // error.
  void open(const mobile::message_object* request, reply_holder& reply) override;
  // The inherited connect (an output FIFO is required), then a fresh block list sized for one input frame.
  void connect(const mobile::message_object* request, reply_holder& reply) override;
  // Frees the decoder-specific info and closes the encoder.
  void close() override;
  void check_startable() const override;
  bool needs_output() const override { return true; }

  struct encoder_state;

 protected:
  // Pushes the packet into the block list (which keeps it) and encodes every whole frame held.
  void take_packet(input_packet& packet) override;
  // Pads with silence and encodes what is left, so the encoder's delayed frames come out.
  void end_of_input() override { encode_aac_frames(true); }
  // Drops the block list's packets.
  void release_input() override;

 private:
  // Encodes every whole frame held; with `flush`, pads with silence first so the encoder's delayed frames come out.
  void encode_aac_frames(bool flush);

  std::unique_ptr<encoder_state> state;
};

// The factory row of the AAC encoder.
extern const module_descriptor module_aencode_libfaac_descriptor;

}  // namespace zovcore
