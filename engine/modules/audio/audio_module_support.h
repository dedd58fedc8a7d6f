// Helpers every audio module shares: the bounded payload size of an input packet, the decoders' open payload check
// and their open reply message.
#pragma once

#include <cstdint>

#include "engine/core/core_module.h"
#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_decoder_config.h"

namespace libutilos {
class FifoStream;
}

namespace zovcore {

// Returns the payload bytes of `packet` (a packet `fifo` handed out, 41-byte header first): its header's size,
// bounded by what the FIFO block holds behind the header; 0 for a negative size or a block shorter than a header.
int32_t audio_input_payload_size(const uint8_t* packet, libutilos::FifoStream& fifo);

// Returns the block-list entry of `packet`, the input packet at `index` of `fifo` (its payload size bounded as above).
mobile::audio_block_list::entry block_list_entry(uint8_t* packet, uint32_t index, libutilos::FifoStream& fifo);

// Reads the decoder open payload of `request`. Returns the record (extradata points into the request). Throws
// smart::module_error(tag, ...): "input parameters null" for a missing request or payload, "payload is shorter
// than its layout" below 40 bytes, "extradata is larger than the payload" for a size outside what follows.
mobile::audio_decoder_config read_audio_open_config(const mobile::message_object* request, const char* tag);

// Returns the decoders' open reply: the request's header with the 16-byte `reply` as payload.
reply_holder audio_format_reply_message(const mobile::message_object& request, const mobile::audio_format_reply& reply);

}  // namespace zovcore
