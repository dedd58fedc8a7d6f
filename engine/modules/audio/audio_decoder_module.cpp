// What the audio decoders share.
#include "engine/modules/audio/audio_decoder_module.h"

#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {

// tag_ keeps only the pointer, so the text must outlive the module.
audio_decoder_module::audio_decoder_module(int32_t module_kind, std::shared_ptr<core_config> config, const char* tag)
    : trans_core_module(module_kind, std::move(config)), tag_(tag) {}

void audio_decoder_module::check_startable() const {
  // The open check comes before the inherited checks, so an unopened module fails with this text
  // first.
  if (!opened_) throw smart::module_error(tag_, "module is not opened");
  trans_core_module::check_startable();
}

framed_audio_decoder::framed_audio_decoder(int32_t module_kind, std::shared_ptr<core_config> config, const char* tag,
                                           int32_t max_frame_bytes)
    : audio_decoder_module(module_kind, std::move(config), tag), max_frame_bytes_(max_frame_bytes) {}

// The block list goes first: it releases the input packets it still holds into a FIFO that is still referenced.
framed_audio_decoder::~framed_audio_decoder() { block_list.reset(); }

void framed_audio_decoder::connect(const mobile::message_object* request, reply_holder& reply) {
  trans_core_module::connect(request, reply);
  // The scratch holds max_frame_bytes_, so peeking a whole frame that spans packets stays within
  // it.
  block_list = std::make_unique<mobile::audio_block_list>(input_fifo, max_frame_bytes_);
}

void framed_audio_decoder::take_packet(input_packet& packet) {
  // The block list now releases the packet's FIFO block when its bytes are consumed.
  block_list->push(block_list_entry(packet.bytes, packet.index, *input_fifo));
  packet.kept = true;
  // Frames are taken until decode_frame reports that more input is needed.
  while (decode_frame(false)) {
  }
}

void framed_audio_decoder::end_of_input() {
  // at_end true lets the decoder take what is left without waiting for more bytes.
  while (decode_frame(true)) {
  }
}

void framed_audio_decoder::release_input() {
  // Replacing the list destroys the old one, whose destructor releases every packet it still held.
  block_list = std::make_unique<mobile::audio_block_list>(input_fifo, max_frame_bytes_);
}

}  // namespace zovcore
