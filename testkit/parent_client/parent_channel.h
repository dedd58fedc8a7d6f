// zovtest::parent_channel: the parent application's side of the engine's three channel FIFOs: requests with fresh
// reply keys, replies read with time-outs, and control messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/message_layout.h"

namespace libutilos {
class FifoStream;
}

namespace zovtest {

// One reply as the engine wrote it.
struct engine_reply {
  mobile::message_header header;
  std::vector<uint8_t> bytes;  // 28 + max(payload_size, 1) bytes from the start of the reply block

  // Returns the payload as text (payload_size bytes; empty for 0 or less).
  std::string payload_text() const;
  bool is_error() const { return header.kind == mobile::msg_error; }
};

// Returns a header for a request of `kind` on the module `module_kind`/`module_handle`.
mobile::message_header make_request_header(int32_t kind, int32_t module_kind = 0, int32_t module_handle = 0,
                                           bool need_reply = true, int32_t payload_type = 0);

class parent_channel {
 public:
  static constexpr uint32_t channel_entries = 512;

  parent_channel();
  ~parent_channel();
  parent_channel(const parent_channel&) = delete;
  parent_channel& operator=(const parent_channel&) = delete;

  // Opens (or creates) channel_name + "-se", "-re" and "-ctl" with `fifo_size` bytes and 512 entries each, as the
  // engine does. Returns false when any of them cannot be opened.
  bool open(const std::string& channel_name, int32_t fifo_size);
  const std::string& channel_name() const { return channel_name_; }

  // Returns a reply key not used before on this channel.
  int32_t fresh_reply_key();

  // Writes one request: `header` with a fresh reply key (returned) and payload_size set to `payload_size`, then the
  // payload. Waits up to `timeout_ms` for room. Returns the reply key, or nothing when the FIFO had no room.
  std::optional<int32_t> send_request(mobile::message_header header, const void* payload, std::size_t payload_size,
                                      uint32_t timeout_ms = 5000);
  // Writes `block` as it is as one request block (for malformed requests). Returns false when it had no room.
  bool send_raw_request(const std::vector<uint8_t>& block, uint32_t timeout_ms = 5000);

  // Waits up to `timeout_ms` for the reply committed under `reply_key` and copies it out. Returns nothing on time-out.
  std::optional<engine_reply> read_reply(int32_t reply_key, uint32_t timeout_ms);

  // send_request then read_reply under its key.
  std::optional<engine_reply> request(const mobile::message_header& header, const void* payload,
                                      std::size_t payload_size, uint32_t timeout_ms = 5000);

  // Writes a control message of `kind` (a bare header) under key 1. Returns false when it had no room.
  bool send_control(int32_t kind, uint32_t timeout_ms = 5000);

  // Common requests, each returning the engine's reply (or nothing on time-out).
  std::optional<engine_reply> configure(int32_t mode, int32_t short_wait_ms, int32_t long_wait_ms,
                                        uint32_t timeout_ms = 5000);
  // msg_create_module with need_reply; `codec_id` becomes the 4-byte payload when given.
  std::optional<engine_reply> create_module(int32_t module_kind, std::optional<int32_t> codec_id = std::nullopt,
                                            uint32_t timeout_ms = 5000);
  std::optional<engine_reply> open_module(int32_t module_kind, int32_t handle, int32_t payload_type,
                                          const std::vector<uint8_t>& payload, uint32_t timeout_ms = 5000);
  std::optional<engine_reply> connect_module(int32_t module_kind, int32_t handle, const std::string& connect_text,
                                             uint32_t timeout_ms = 5000);
  std::optional<engine_reply> start_module(int32_t module_kind, int32_t handle, uint32_t timeout_ms = 5000);
  std::optional<engine_reply> wait_module(int32_t module_kind, int32_t handle, uint32_t timeout_ms = 60000);

  // The FIFOs themselves, for tests that look at them (null before open).
  libutilos::FifoStream* request_fifo() const { return request_.get(); }
  libutilos::FifoStream* reply_fifo() const { return reply_.get(); }
  libutilos::FifoStream* control_fifo() const { return control_.get(); }

 private:
  bool write_block(libutilos::FifoStream& fifo, const std::vector<uint8_t>& block, uint32_t key, uint32_t timeout_ms);

  std::string channel_name_;
  std::shared_ptr<libutilos::FifoStream> request_;
  std::shared_ptr<libutilos::FifoStream> reply_;
  std::shared_ptr<libutilos::FifoStream> control_;
  int32_t last_reply_key_ = 0x100;
};

}  // namespace zovtest
