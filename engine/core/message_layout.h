// The channel wire format shared with the parent: the 28-byte message_header, the message, module and payload
// kinds, and the explicit helpers that read and write a header at a byte address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/byte_order.h"

namespace mobile {

// Kinds of message on the three channel FIFOs. Values are part of the protocol with the parent.
enum message_kind : int32_t {
  msg_stop = 2,             // control FIFO
  msg_abort = 3,            // control FIFO
  msg_error = 4,            // reply FIFO: payload is the error text without a terminating zero
  msg_configure = 5,        // request FIFO
  msg_create_module = 7,    // request FIFO
  msg_open_module = 8,      // request FIFO
  msg_connect_module = 9,   // request FIFO
  msg_start_module = 10,    // request FIFO
  msg_wait_module = 11,     // request FIFO
  msg_nop = 12,             // request FIFO, ignored
  msg_pause = 13,           // control FIFO
  msg_resume = 14,          // control FIFO
};

// Kinds of module that msg_create_module asks for. 3 and every value not listed make no module.
enum module_kind : int32_t {
  kind_x264_encode = 1,
  kind_x265_encode = 2,
  kind_xvid_encode = 4,
  kind_audio_decode = 5,  // decoder chosen by the codec id in the create payload
  kind_aac_encode = 6,
  kind_none = 7,
};

// Layout named in payload_type of an open request; modules read their own layout whatever it says.
enum payload_type : int32_t {
  payload_x264_config = 1,
  payload_x265_config = 2,
  payload_xvid_config = 3,
  payload_audio_decoder_config = 11,
  payload_aac_encoder_config = 13,
};

// Codec ids carried by msg_create_module for kind_audio_decode (FFmpeg's numbering).
enum audio_codec_id : int32_t {
  codec_id_aac = 86018,
  codec_id_ac3 = 86019,
  codec_id_dts = 86020,
};

// FIFO keys of the channel FIFOs, and of every packet on a module's data FIFOs.
constexpr uint32_t request_key = 0;
constexpr uint32_t control_key = 1;
constexpr uint32_t data_key = 0;

// Header in front of every channel message; fields in wire order, little-endian on the wire.
struct message_header {
  int32_t kind = 0;           // a message_kind
  int32_t reply_key = 0;      // FIFO key of the reply to this request
  uint8_t need_reply = 0;     // non-zero: the requester wants a reply
  uint8_t unused[3] = {0, 0, 0};  // carried along wherever a header is copied
  int32_t module_kind = 0;    // a module_kind
  int32_t module_handle = 0;  // module identity returned by msg_create_module
  int32_t payload_type = 0;   // layout of an open payload
  int32_t payload_size = 0;   // payload bytes that follow the header
};

constexpr std::size_t message_header_size = 28;
static_assert(sizeof(message_header) == message_header_size, "message_header is 28 bytes on the wire");
static_assert(offsetof(message_header, kind) == 0, "kind at 0");
static_assert(offsetof(message_header, reply_key) == 4, "reply_key at 4");
static_assert(offsetof(message_header, need_reply) == 8, "need_reply at 8");
static_assert(offsetof(message_header, unused) == 9, "unused bytes at 9");
static_assert(offsetof(message_header, module_kind) == 12, "module_kind at 12");
static_assert(offsetof(message_header, module_handle) == 16, "module_handle at 16");
static_assert(offsetof(message_header, payload_type) == 20, "payload_type at 20");
static_assert(offsetof(message_header, payload_size) == 24, "payload_size at 24");

// Returns the header stored at `bytes` (message_header_size readable bytes).
inline message_header read_message_header(const uint8_t* bytes) {
  message_header header;
  header.kind = zovcore::load_i32_le(bytes + offsetof(message_header, kind));
  header.reply_key = zovcore::load_i32_le(bytes + offsetof(message_header, reply_key));
  header.need_reply = bytes[offsetof(message_header, need_reply)];
  for (int i = 0; i < 3; ++i) header.unused[i] = bytes[offsetof(message_header, unused) + i];
  header.module_kind = zovcore::load_i32_le(bytes + offsetof(message_header, module_kind));
  header.module_handle = zovcore::load_i32_le(bytes + offsetof(message_header, module_handle));
  header.payload_type = zovcore::load_i32_le(bytes + offsetof(message_header, payload_type));
  header.payload_size = zovcore::load_i32_le(bytes + offsetof(message_header, payload_size));
  return header;
}

// Writes `header` at `bytes` (message_header_size writable bytes).
inline void write_message_header(uint8_t* bytes, const message_header& header) {
  zovcore::store_i32_le(bytes + offsetof(message_header, kind), header.kind);
  zovcore::store_i32_le(bytes + offsetof(message_header, reply_key), header.reply_key);
  bytes[offsetof(message_header, need_reply)] = header.need_reply;
  for (int i = 0; i < 3; ++i) bytes[offsetof(message_header, unused) + i] = header.unused[i];
  zovcore::store_i32_le(bytes + offsetof(message_header, module_kind), header.module_kind);
  zovcore::store_i32_le(bytes + offsetof(message_header, module_handle), header.module_handle);
  zovcore::store_i32_le(bytes + offsetof(message_header, payload_type), header.payload_type);
  zovcore::store_i32_le(bytes + offsetof(message_header, payload_size), header.payload_size);
}

// Payload of msg_configure: three int32 values, 12 bytes.
struct configure_payload {
  int32_t mode = 0;
  int32_t short_wait_ms = 0;
  int32_t long_wait_ms = 0;
};
constexpr std::size_t configure_payload_size = 12;
static_assert(sizeof(configure_payload) == configure_payload_size, "configure payload is 12 bytes");
static_assert(offsetof(configure_payload, mode) == 0, "mode at 0");
static_assert(offsetof(configure_payload, short_wait_ms) == 4, "short_wait_ms at 4");
static_assert(offsetof(configure_payload, long_wait_ms) == 8, "long_wait_ms at 8");

// Returns the configure payload stored at `bytes` (configure_payload_size readable bytes).
inline configure_payload read_configure_payload(const uint8_t* bytes) {
  configure_payload payload;
  payload.mode = zovcore::load_i32_le(bytes + offsetof(configure_payload, mode));
  payload.short_wait_ms = zovcore::load_i32_le(bytes + offsetof(configure_payload, short_wait_ms));
  payload.long_wait_ms = zovcore::load_i32_le(bytes + offsetof(configure_payload, long_wait_ms));
  return payload;
}

// Writes `payload` at `bytes` (configure_payload_size writable bytes).
inline void write_configure_payload(uint8_t* bytes, const configure_payload& payload) {
  zovcore::store_i32_le(bytes + offsetof(configure_payload, mode), payload.mode);
  zovcore::store_i32_le(bytes + offsetof(configure_payload, short_wait_ms), payload.short_wait_ms);
  zovcore::store_i32_le(bytes + offsetof(configure_payload, long_wait_ms), payload.long_wait_ms);
}

// Size of the codec id that opens a kind_audio_decode create payload.
constexpr std::size_t codec_id_payload_size = 4;

}  // namespace mobile
