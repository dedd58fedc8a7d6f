// Building, wrapping and copying channel messages.
#include "engine/core/message_object.h"

#include <algorithm>
#include <cstring>

namespace mobile {

message_object::message_object(const message_header* header, const void* payload, int32_t size) {
  const bool has_payload = size > 0;
  // A size of 0 or less is raised to one payload byte, so the buffer is never just a header;
  // has_payload keeps the caller's original intent.
  if (!has_payload) size = 1;
  capacity_ = static_cast<std::size_t>(size) + message_header_size;
  // The trailing () zero-fills the buffer, so header bytes not set below and the one spare payload
  // byte read as 0.
  buffer_ = new uint8_t[capacity_]();
  owns_ = true;
  message_header fields;
  if (header != nullptr) fields = *header;
  fields.payload_size = size;
  write_message_header(buffer_, fields);
  // Payload bytes are copied only for a positive original size; otherwise the payload stays
  // zeroed.
  if (has_payload && payload != nullptr) std::memcpy(buffer_ + message_header_size, payload, size);
}

message_object::message_object(uint8_t* block, std::size_t capacity) : buffer_(block), owns_(false), capacity_(capacity) {}

std::unique_ptr<message_object> message_object::copy_of_block(const uint8_t* block, std::size_t block_size,
                                                              std::string& error) {
  if (block == nullptr || block_size < message_header_size) {
    error = "zovcore request shorter than its header";
    return nullptr;
  }
  const message_header header = read_message_header(block);
  if (header.payload_size < 0) {
    error = "zovcore request payload size is negative";
    return nullptr;
  }
  // Safe to subtract because the check above ensures block_size is at least the header size.
  if (static_cast<std::size_t>(header.payload_size) > block_size - message_header_size) {
    error = "zovcore request payload size exceeds its block";
    return nullptr;
  }
  auto copy = std::make_unique<message_object>(&header, block + message_header_size, header.payload_size);
  // The constructor turned payload_size 0 into 1 (capacity 29); writing the read header back
  // restores the 0 that was sent.
  copy->set_header(header);  // keep payload_size 0 as sent
  return copy;
}

message_object::~message_object() {
  // A wrapped FIFO block is never freed here.
  if (owns_) delete[] buffer_;
}

void message_object::set_kind(int32_t kind) { zovcore::store_i32_le(buffer_ + offsetof(message_header, kind), kind); }

std::size_t message_object::size() const {
  const int32_t payload_bytes = payload_size();
  // For example, payload_size 10 gives 38 bytes, and payload_size 0 or -5 gives 29.
  return message_header_size + static_cast<std::size_t>(std::max<int32_t>(payload_bytes, 1));
}

bool message_object::set_payload(const void* payload, int32_t size) {
  if (buffer_ == nullptr || payload == nullptr || size <= 0) return false;
  if (static_cast<std::size_t>(size) > capacity_ - message_header_size) return false;
  std::memcpy(buffer_ + message_header_size, payload, size);
  zovcore::store_i32_le(buffer_ + offsetof(message_header, payload_size), size);
  return true;
}

bool message_object::copy_from(const message_object& other) {
  if (buffer_ == nullptr || other.buffer_ == nullptr) return false;
  // Example: other with payload_size 10 has size 38, so this buffer must hold exactly 38; the
  // second test keeps reads within other's own buffer.
  if (capacity_ != other.size() || other.size() > other.capacity_) return false;
  const message_header header = other.header();
  set_header(header);
  if (header.payload_size != 0) set_payload(other.payload(), header.payload_size);
  return true;
}

std::string payload_text(const message_object& message) {
  const int32_t size = message.payload_size();
  if (size <= 0) return std::string();
  // Example: capacity 40 and payload_size 100 give 12 bytes of text.
  const std::size_t bounded = std::min<std::size_t>(size, message.capacity() - message_header_size);
  return std::string(reinterpret_cast<const char*>(message.payload()), bounded);
}

std::unique_ptr<message_object> reply_without_payload(const message_object& request) {
  const message_header header = request.header();
  // A size of 0 yields a payload_size of 1 with one zero byte.
  return std::make_unique<message_object>(&header, nullptr, 0);
}

}  // namespace mobile
