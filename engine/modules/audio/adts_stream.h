// The AAC stream framing the AAC decoder reads without faad2: ADTS headers and ADIF markers, and where a stream may
// go on after a loss.
#pragma once

#include <cstdint>

namespace zovcore {

// Bytes of an ADTS header without CRC.
constexpr int32_t adts_header_bytes = 7;

// Returns the offset of the first position i (0 <= i <= length - 4) where an ADTS sync word with layer 0 starts
// (byte i is 0xFF and byte i+1 & 0xF6 is 0xF0) or the four bytes spell "ADIF"; -1 when there is none.
int64_t find_aac_sync(const uint8_t* bytes, int64_t length);

// Returns the length of the ADTS frame whose header starts at `bytes` (`length` readable bytes), or 0 when there is
// no whole ADTS header there.
int32_t adts_frame_length(const uint8_t* bytes, int64_t length);

// Returns the bits of the ADTS header at `bytes` that fix how a decoder is set up (profile, sampling rate index,
// channel configuration), or -1 when `bytes` does not start a whole ADTS header.
int32_t adts_layout(const uint8_t* bytes, int64_t length);

// Returns the channels of a layout's channel configuration (0: the stream names them itself).
int32_t adts_channels(int32_t layout);

// True when `bytes` (`length` readable) starts with an ADTS sync word.
bool adts_sync_at(const uint8_t* bytes, int64_t length);

// Where a stream may go on after a loss: the first ADIF marker, or the first ADTS header whose frame is followed by
// another sync word where its length says (or, at the input's end, ends the input exactly). A sync word inside a
// frame rarely passes that test, so a damaged frame is not taken for the start of one.
struct sync_search {
  int64_t offset = -1;  // the confirmed marker, or -1
  int64_t drop = 0;     // without one: the leading bytes that can never start a confirmed marker
};
// Searches `length` bytes; `at_end`: no more bytes will come, so a frame may end the input and a marker whose
// check lacks bytes is passed over instead of waited for.
sync_search find_confirmed_sync(const uint8_t* bytes, int64_t length, bool at_end);

}  // namespace zovcore
