// zovcore::module_adecode_libfaad: the AAC decoder module (codec id 86018) over faad2: ADTS or ADIF streams, or raw
// frames after an AudioSpecificConfig, into interleaved signed 16-bit PCM.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/module_descriptor.h"
#include "engine/modules/audio/audio_decoder_module.h"

namespace zovcore {

// Bytes the decoder wants buffered before it initialises on, or decodes from, an ADTS/ADIF stream.
constexpr int32_t aac_min_stream_bytes = 1024;

// Writes, for each of `frames` sample frames of `channels_in` channels, the first `out_channels` channels into
// `out`, with channels the frame lacks set to 0. Returns the bytes written (frames * out_channels * 2).
int64_t remap_channels(const int16_t* samples, int32_t channels_in, int64_t frames, int16_t* out,
                       int32_t out_channels);

class module_adecode_libfaad : public audio_decoder_module {
 public:
  module_adecode_libfaad(int32_t module_kind, std::shared_ptr<core_config> config);
  ~module_adecode_libfaad() override;

  // Reads the audio_decoder_config, opens faad2 (initialised at once from an AudioSpecificConfig when one is
  // given) and answers with the output format. Throws "module_adecode_aac input parameters null",
  // "... openlibfaad2 failed" or a short-payload error.
  void open(const mobile::message_object* request, reply_holder& reply) override;

  struct decoder_state;

 protected:
  // Buffers the packet's payload and decodes the whole frames buffered.
  void take_packet(input_packet& packet) override;
  // Decodes the frames still buffered, down to the last byte.
  void end_of_input() override;

 private:
  // Appends `size` payload bytes of the packet whose header is `header` (null with size 0: nothing to add) and
  // decodes the whole frames buffered. `at_end`: the input has ended, so frames are decoded down to the last byte.
  // A damaged frame is skipped and decoding goes on; a stream that changes its profile, rate or channel layout
  // gets a fresh decoder. Returns true when it used any buffered bytes.
  bool decode_aac(const uint8_t* header, const uint8_t* payload, int32_t size, bool at_end);
  // Starts a fresh decoder on the stream at `bytes` (`length` bytes); stores in `skip` the bytes before its first
  // frame. Returns false when faad2 refuses the start.
  bool start_decoder(const uint8_t* bytes, int64_t length, int64_t& skip);
  // Writes one PCM packet (drops it when the parent has ended the output).
  void write_pcm_packet(const int16_t* samples, int64_t bytes, const uint8_t* header, int32_t sample_rate);

  std::unique_ptr<decoder_state> state;
};

// The factory row of the AAC decoder.
extern const module_descriptor module_adecode_libfaad_descriptor;

}  // namespace zovcore
