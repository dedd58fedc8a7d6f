// mobile::message_object: one channel message (header and payload in one buffer), either owned on the heap or
// wrapping a FIFO block, and the helpers that read, build and copy messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/message_layout.h"

namespace mobile {

class message_object {
 public:
  // Builds an owning message. A `size` of 0 or less gives a one-byte payload and copies none (payload_size 1).
  // The buffer (size + 28 bytes) is cleared; the header fields of `header` (when given) are copied except its
  // payload_size, which becomes `size`; `size` bytes of `payload` are copied when given.
  message_object(const message_header* header, const void* payload, int32_t size);

  // Wraps `block` (a FIFO block of `capacity` bytes) without owning it; the block must outlive this object.
  message_object(uint8_t* block, std::size_t capacity);

  // Copies a request out of a FIFO block of `block_size` bytes into an owning message, keeping the header exactly
  // (payload_size 0 stays 0). Returns null and sets `error` when the block cannot hold the header or when
  // payload_size is negative or larger than the block; the caller owns the returned message.
  static std::unique_ptr<message_object> copy_of_block(const uint8_t* block, std::size_t block_size,
                                                       std::string& error);

  virtual ~message_object();
  message_object(const message_object&) = delete;
  message_object& operator=(const message_object&) = delete;

  // Returns the header as stored in the buffer.
  message_header header() const { return read_message_header(buffer_); }
  // Writes all header fields, payload_size included.
  void set_header(const message_header& header) { write_message_header(buffer_, header); }
  // Writes the kind field only.
  void set_kind(int32_t kind);

  int32_t kind() const { return header().kind; }
  int32_t payload_size() const { return header().payload_size; }
  bool need_reply() const { return header().need_reply != 0; }

  // Returns the payload bytes behind the header (valid for payload_size bytes, at least one byte of buffer).
  const uint8_t* payload() const { return buffer_ + message_header_size; }
  uint8_t* payload() { return buffer_ + message_header_size; }

  // Returns payload_size + 28, or 29 when payload_size is 0 or less: the block size the message occupies.
  std::size_t size() const;
  // Returns the capacity of the buffer in bytes.
  std::size_t capacity() const { return capacity_; }
  // Returns the buffer start (header first); owned by this object or by the FIFO it wraps.
  const uint8_t* data() const { return buffer_; }

  // Copies `size` bytes of `payload` behind the header and sets payload_size, only when a payload is given, the
  // size is positive and it fits the buffer. Returns true when the payload was written.
  bool set_payload(const void* payload, int32_t size);

  // Copies the header (unused bytes included) and, when its payload_size is not 0, the payload of `other`, only when
  // this buffer's capacity equals other.size(). Returns true when anything was copied.
  bool copy_from(const message_object& other);

 private:
  uint8_t* buffer_ = nullptr;
  bool owns_ = false;
  std::size_t capacity_ = 0;
};

// Returns the payload as text of payload_size bytes, or empty when payload_size is 0 or less.
std::string payload_text(const message_object& message);

// Returns a message that carries `request`'s header with no payload (payload_size 1, one zero byte): the reply of
// connect and start requests.
std::unique_ptr<message_object> reply_without_payload(const message_object& request);

}  // namespace mobile
