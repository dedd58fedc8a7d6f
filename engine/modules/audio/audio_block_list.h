// mobile::audio_block_list: the input packets an audio module holds at once, read as one byte stream so that a
// codec frame may span packet boundaries.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace libutilos {
class FifoStream;
}

namespace mobile {

class audio_block_list {
 public:
  // One held packet. `packet` points at its 41-byte header; the payload follows it.
  struct entry {
    int32_t index = -1;        // FIFO entry index, or -1 for a packet on the heap
    int32_t consumed = 0;      // payload bytes already consumed
    int32_t size = 0;          // payload bytes
    bool owned = false;        // a heap packet to free (delete[]) when it is dropped
    uint8_t* packet = nullptr;
  };

  // `input` releases the FIFO packets once consumed (may be null when only heap packets are pushed); `scratch_size`
  // bounds the largest peek that spans packets.
  audio_block_list(std::shared_ptr<libutilos::FifoStream> input, int32_t scratch_size);
  // Drops every held entry (FIFO packets released, owned heap packets freed).
  virtual ~audio_block_list();
  audio_block_list(const audio_block_list&) = delete;
  audio_block_list& operator=(const audio_block_list&) = delete;

  // Appends a packet. An entry without unconsumed bytes (size <= consumed) is dropped at once, as consume would.
  void push(const entry& item);
  // Returns the unconsumed bytes of all held entries.
  int64_t available() const { return available_; }
  // Returns the scratch size given at construction.
  int32_t scratch_size() const { return static_cast<int32_t>(scratch_.size()); }

  // Returns a pointer to the next `n` unconsumed bytes: into the first packet when it alone holds them, else into
  // the scratch after gathering them. The caller ensures n <= available() and n <= scratch_size(); the pointer is
  // valid until the next push, peek or consume. n <= 0 returns the scratch.
  const uint8_t* peek(int32_t n);
  // As peek; also stores the header of the first entry in `header` when `header` is still null.
  const uint8_t* peek_with_header(int32_t n, const uint8_t*& header);

  // Returns the header of the first held packet, or null when nothing is held.
  const uint8_t* front_packet() const { return held_.empty() ? nullptr : held_.front().packet; }

  // Returns the number of held packets dropped so far: the first held packet's place in the stream of packets
  // pushed with unconsumed bytes (0 for the first), so that a reader can tell when the head moved to a new one.
  uint64_t front_number() const { return dropped_; }

  // Advances the stream by `n` bytes; entries consumed to their end are dropped at once.
  void consume(int64_t n);

 private:
  // Removes the first entry and releases it.
  void drop_front();
  // Releases a FIFO packet, or frees an owned heap packet.
  void release(const entry& item);

  std::shared_ptr<libutilos::FifoStream> input_;
  std::deque<entry> held_;
  std::vector<uint8_t> scratch_;
  int64_t available_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace mobile
