// Helpers every audio module shares.
#include "engine/modules/audio/audio_module_support.h"

#include "engine/core/fifo_block.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {

// The declared size is capped by the block's room. For example, capacity 100 and declared 80 give
// room 59, so 59 is returned.
int32_t audio_input_payload_size(const uint8_t* packet, libutilos::FifoStream& fifo) {
  const std::size_t capacity = fifo.GetBlockCapacity(packet);
  // The subtraction below is unsigned, so a block shorter than the header must stop here.
  if (capacity < mobile::audio_packet_header_size) return 0;
  const int32_t declared = zovcore::load_i32_le(packet + mobile::audio_header_offset::size);
  if (declared <= 0) return 0;
  const std::size_t room = capacity - mobile::audio_packet_header_size;
  return static_cast<std::size_t>(declared) > room ? static_cast<int32_t>(room) : declared;
}

mobile::audio_block_list::entry block_list_entry(uint8_t* packet, uint32_t index, libutilos::FifoStream& fifo) {
  mobile::audio_block_list::entry item;
  // Only index, size and packet are set; consumed stays 0 and owned false, so release returns the
  // block to the FIFO.
  item.index = static_cast<int32_t>(index);
  item.size = audio_input_payload_size(packet, fifo);
  item.packet = packet;
  return item;
}

mobile::audio_decoder_config read_audio_open_config(const mobile::message_object* request, const char* tag) {
  mobile::audio_decoder_config config;
  // A null request is reported like an empty payload.
  const auto problem = request == nullptr
                           ? mobile::decoder_config_problem::empty
                           : mobile::read_decoder_config(request->payload(), request->payload_size(), config);
  switch (problem) {
    case mobile::decoder_config_problem::none:
      return config;
    case mobile::decoder_config_problem::empty:
      throw smart::module_error(tag, "input parameters null");
    case mobile::decoder_config_problem::short_record:
      throw smart::module_error(tag, "payload is shorter than its layout");
    case mobile::decoder_config_problem::bad_extradata:
      // bad_extradata leaves the switch and reaches the throw below, which also catches any other
      // value.
      break;
  }
  throw smart::module_error(tag, "extradata is larger than the payload");
}

reply_holder audio_format_reply_message(const mobile::message_object& request, const mobile::audio_format_reply& reply) {
  uint8_t payload[mobile::audio_format_reply_size];
  mobile::write_format_reply(payload, reply);
  // The header is copied to a local because the message is built from a pointer to it.
  const mobile::message_header header = request.header();
  return std::make_unique<mobile::message_object>(&header, payload, static_cast<int32_t>(sizeof payload));
}

}  // namespace zovcore
