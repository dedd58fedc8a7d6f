// zovtest::data_fifo: a module data FIFO as the parent sees it (it writes a module's input, reads its output), and
// the packet sources and sinks that move files through it. Codec tests add their own sources and sinks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace libutilos {
class FifoStream;
}

namespace zovtest {

// Produces the packets to feed into a module's input, one at a time.
class packet_source {
 public:
  virtual ~packet_source() = default;
  // Fills `packet` with the next packet. Returns false at the end (or on a read failure, see failed()).
  virtual bool next(std::vector<uint8_t>& packet) = 0;
  // True when the source ended because it could not read its input.
  virtual bool failed() const { return false; }
};

// Takes the packets read from a module's output, one at a time.
class packet_sink {
 public:
  virtual ~packet_sink() = default;
  // Takes one packet of `size` bytes (the sink may hold it back until finish()). Returns false when it cannot
  // store it.
  virtual bool write(const uint8_t* packet, std::size_t size) = 0;
  // Stores whatever the sink still holds back. Returns false when it cannot (then some packets are lost).
  virtual bool finish() { return true; }
};

// Cuts a file into packets of at most `packet_size` bytes, each behind a 4-byte little-endian length when
// `length_prefix` is set (the test loopback module's packet form). Returns null when the file cannot be opened.
std::unique_ptr<packet_source> open_chunk_source(const std::string& path, std::size_t packet_size, bool length_prefix);
// Appends each packet's bytes to a file (created anew), dropping the first `skip_bytes` bytes of every packet. The
// bytes are written in large pieces: the file is complete after finish() or once the sink is destroyed.
// Returns null when the file cannot be created.
std::unique_ptr<packet_sink> open_file_sink(const std::string& path, std::size_t skip_bytes = 0);

class data_fifo {
 public:
  static constexpr uint32_t entries = 512;

  data_fifo();
  ~data_fifo();
  data_fifo(const data_fifo&) = delete;
  data_fifo& operator=(const data_fifo&) = delete;

  // Creates (or opens) the shared FIFO `name` with `size` bytes and 512 entries. Returns false on failure.
  bool create(const std::string& name, int32_t size);
  const std::string& name() const { return name_; }
  int32_t size() const { return size_; }

  // Writes one packet under key 0, waiting up to `timeout_ms` for room. Returns false on time-out.
  bool write_packet(const uint8_t* packet, std::size_t size, uint32_t timeout_ms = 10000);
  bool write_packet(const std::vector<uint8_t>& packet, uint32_t timeout_ms = 10000) {
    return write_packet(packet.data(), packet.size(), timeout_ms);
  }
  // Marks the end of stream.
  void mark_end();
  // True when the end of stream is marked.
  bool at_end() const;

  // Reads the next packet of key 0, waiting up to `timeout_ms`. Returns the packet's block bytes (its whole
  // reserved size; the packet's own header says how much of it is used), or nothing on time-out and when the end
  // of stream is marked and no packet is left (ended() then tells which).
  std::optional<std::vector<uint8_t>> read_packet(uint32_t timeout_ms);
  // True once the end of stream is marked and no packet is queued.
  bool ended() const;

  // Feeds every packet of `source`; marks the end of stream afterwards when `mark_end_after`. While the FIFO is
  // full it sleeps batch_wait between tries instead of waiting on the FIFO. Returns false when a packet found no
  // room within `timeout_ms`, or the source failed.
  bool feed(packet_source& source, bool mark_end_after = true, uint32_t timeout_ms = 10000);
  // Reads packets into `sink` until the end of stream, then finishes the sink; `length_of` returns how many bytes
  // of a packet's block are the packet (the whole block when null). While the FIFO is empty it waits up to
  // batch_wait between tries; the end mark cuts the wait short. Returns false when no packet came within `timeout_ms` or the sink could not store a packet.
  bool drain(packet_sink& sink, std::size_t (*length_of)(const std::vector<uint8_t>& block) = nullptr,
             uint32_t timeout_ms = 10000);

  libutilos::FifoStream* fifo() const { return fifo_.get(); }

  // Pause of feed() and drain() while the FIFO is full or empty: short beside what a data FIFO holds.
  static constexpr std::chrono::milliseconds batch_wait{1};

 private:
  // One packet without waiting: returns false when there is no room (try_write) or no packet (try_read).
  bool try_write(const uint8_t* packet, std::size_t size);
  bool try_read(std::vector<uint8_t>& packet);
  // Waits up to `pause` on the FIFO's read event, which the end mark sets; sleeps when the FIFO has no events.
  void wait_for_end_or(std::chrono::milliseconds pause);

  std::string name_;
  int32_t size_ = 0;
  std::shared_ptr<libutilos::FifoStream> fifo_;
};

// Length of a length-prefixed packet (4-byte little-endian length, then the data) including its prefix, bounded by
// the block. For drain().
std::size_t length_prefixed_size(const std::vector<uint8_t>& block);

}  // namespace zovtest
