// The audio block list: held input packets read as one byte stream.
#include "engine/modules/audio/audio_block_list.h"

#include <algorithm>
#include <cstring>

#include "engine/modules/audio/audio_packet_header.h"
#include "shared/fifo/fifo_stream.h"

namespace mobile {

// A negative scratch_size gives an empty scratch rather than a huge vector; the scratch starts
// zero-filled, so peeks that return it with nothing gathered read zeros.
audio_block_list::audio_block_list(std::shared_ptr<libutilos::FifoStream> input, int32_t scratch_size)
    : input_(std::move(input)), scratch_(static_cast<std::size_t>(std::max(scratch_size, 0)), 0) {}

// Dropping entry by entry sends each one through release, so FIFO packets go back to the input and
// owned heap packets are freed.
audio_block_list::~audio_block_list() {
  while (!held_.empty()) drop_front();
}

void audio_block_list::push(const entry& item) {
  // A negative consumed or nothing left to read (for example size 0) would make available_ wrong
  // or the entry never drop, so such an entry is released at once.
  if (item.size <= item.consumed || item.consumed < 0) {
    release(item);  // nothing to read in it: let it go the way a consumed packet goes
    return;
  }
  held_.push_back(item);
  available_ += item.size - item.consumed;
}

const uint8_t* audio_block_list::peek(int32_t n) {
  const uint8_t* header = nullptr;
  return peek_with_header(n, header);
}

const uint8_t* audio_block_list::peek_with_header(int32_t n, const uint8_t*& header) {
  // Nothing is gathered here and `header` stays as it was.
  if (n <= 0 || held_.empty()) return scratch_.data();
  const entry& first = held_.front();
  // An already set header is kept, so a caller can pin the header of the packet where its frame
  // began.
  if (header == nullptr) header = first.packet;
  // Fast path: the payload starts right after the 41-byte header, offset by what was consumed, so
  // no copy is made.
  if (first.size - first.consumed >= n) return first.packet + audio_packet_header_size + first.consumed;
  int32_t gathered = 0;
  // Gathering assumes n <= available() and n <= scratch_size(). For example, with 3 bytes left in
  // the first packet and n = 7, it copies 3 from there and 4 from the next.
  for (const entry& item : held_) {
    if (gathered >= n) break;
    const int32_t take = std::min(n - gathered, item.size - item.consumed);
    std::memcpy(scratch_.data() + gathered, item.packet + audio_packet_header_size + item.consumed,
                static_cast<std::size_t>(take));
    gathered += take;
  }
  return scratch_.data();
}

void audio_block_list::consume(int64_t n) {
  // Asking for more than available() stops once the list is empty; the excess is ignored.
  while (n > 0 && !held_.empty()) {
    entry& first = held_.front();
    const int64_t take = std::min<int64_t>(n, first.size - first.consumed);
    first.consumed += static_cast<int32_t>(take);
    available_ -= take;
    n -= take;
    // The packet is dropped as soon as it is used up, so its FIFO block is handed back at once.
    if (first.consumed >= first.size) drop_front();
  }
}

void audio_block_list::drop_front() {
  // The entry is copied before pop_front, which destroys the element a reference would point to.
  const entry item = held_.front();
  held_.pop_front();
  ++dropped_;
  // After consume this remainder is 0; only entries dropped early still count against available_.
  if (item.size > item.consumed) available_ -= item.size - item.consumed;
  release(item);
}

void audio_block_list::release(const entry& item) {
  // index -1 marks a heap packet; a heap packet that is not owned is left alone.
  if (item.index != -1) {
    if (input_ != nullptr) input_->ReleaseReadBlock(static_cast<uint32_t>(item.index));
  } else if (item.owned) {
    delete[] item.packet;
  }
}

}  // namespace mobile
