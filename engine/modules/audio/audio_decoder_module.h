// zovcore::audio_decoder_module and zovcore::framed_audio_decoder: what the audio decoders share. Every decoder
// refuses to start before a successful open and needs its output FIFO; the AC-3 and DTS decoders also read their
// input through a block list one whole frame at a time, with one run loop.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/core_module.h"

namespace mobile {
class audio_block_list;
}

namespace zovcore {

class audio_decoder_module : public trans_core_module {
 public:
  // Throws smart::module_error(tag, "module is not opened") before a successful open, then the inherited checks.
  void check_startable() const override;
  bool needs_output() const override { return true; }
  void close() override {}

 protected:
  // `tag` (a string literal) starts every error text of the module.
  audio_decoder_module(int32_t module_kind, std::shared_ptr<core_config> config, const char* tag);
  // An open succeeded: the module may be started.
  void mark_opened() { opened_ = true; }

 private:
  const char* tag_;
  bool opened_ = false;
};

class framed_audio_decoder : public audio_decoder_module {
 public:
  ~framed_audio_decoder() override;
  // The inherited connect (an output FIFO is required), then a fresh block list on the input whose scratch holds
  // the largest frame.
  void connect(const mobile::message_object* request, reply_holder& reply) override;
 protected:
  // Pushes the packet into the block list (which keeps it) and takes whole frames while there are any.
  void take_packet(input_packet& packet) override;
  // Takes what is left in the block list.
  void end_of_input() override;
  // Drops the block list's packets.
  void release_input() override;

  framed_audio_decoder(int32_t module_kind, std::shared_ptr<core_config> config, const char* tag,
                       int32_t max_frame_bytes);
  // Decodes (or passes through) the next whole frame at the block list's head. Returns true when a frame was
  // taken (call again), false when more input is needed. `at_end`: the input has ended.
  virtual bool decode_frame(bool at_end) = 0;

  std::unique_ptr<mobile::audio_block_list> block_list;

 private:
  int32_t max_frame_bytes_;
};

}  // namespace zovcore
