// AAC stream framing: ADTS headers, ADIF markers, confirmed syncs.
#include "engine/modules/audio/adts_stream.h"

#include <algorithm>
#include <cstring>

namespace zovcore {
namespace {
// A marker may straddle two packets: bytes kept when a search finds none.
constexpr int64_t marker_tail_bytes = 3;
}  // namespace

// The 0xF6 mask checks the 12 sync bits and layer 00 but ignores the ID and protection bits. Four
// bytes must remain even for an ADTS match.
int64_t find_aac_sync(const uint8_t* bytes, int64_t length) {
  for (int64_t i = 0; i + 4 <= length; ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] & 0xF6) == 0xF0) return i;
    if (std::memcmp(bytes + i, "ADIF", 4) == 0) return i;
  }
  return -1;
}

int32_t adts_frame_length(const uint8_t* bytes, int64_t length) {
  if (length < adts_header_bytes || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) return 0;
  // The 13-bit frame length, header included. It is 0 when there is no sync or the header is
  // incomplete.
  return ((bytes[3] & 0x03) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
}

int32_t adts_layout(const uint8_t* bytes, int64_t length) {
  if (adts_frame_length(bytes, length) == 0) return -1;
  // Keeps the profile, rate index and channel configuration, dropping the private bit (0x02 of
  // byte 2).
  return ((bytes[2] & 0xFD) << 8) | (bytes[3] & 0xC0);
}

int32_t adts_channels(int32_t layout) {
  const int32_t configuration = (layout >> 6) & 7;
  // Configuration 7 stands for 8 channels.
  return configuration == 7 ? 8 : configuration;
}

bool adts_sync_at(const uint8_t* bytes, int64_t length) {
  return length >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0;
}

// An ADTS header counts only if another sync sits exactly one frame length later, or the data ends
// there when at_end. With no confirmed sync, `drop` tells how many leading bytes can go. For
// example, a header at 10 of length 200 with 150 bytes present gives drop 10.
sync_search find_confirmed_sync(const uint8_t* bytes, int64_t length, bool at_end) {
  sync_search result;
  int64_t from = 0;
  for (;;) {
    const int64_t found = find_aac_sync(bytes + from, length - from);
    if (found < 0) {
      // The last 3 bytes are kept, because a marker may continue in the next packet.
      result.drop = std::max<int64_t>(from, length - marker_tail_bytes);
      return result;
    }
    const int64_t at = from + found;
    if (bytes[at] != 0xFF) {  // ADIF
      result.offset = at;
      return result;
    }
    const int32_t frame = adts_frame_length(bytes + at, length - at);
    if (frame == 0 && !at_end) {  // the header is not whole yet
      result.drop = at;
      return result;
    }
    if (frame >= adts_header_bytes) {
      const int64_t next = at + frame;
      if (next + 2 <= length ? adts_sync_at(bytes + next, 2) : at_end && next == length) {
        result.offset = at;
        return result;
      }
      if (next + 2 > length && !at_end) {  // the next header has not arrived yet
        result.drop = at;
        return result;
      }
    }
    // A false candidate: search again one byte further on.
    from = at + 1;
  }
}

}  // namespace zovcore
