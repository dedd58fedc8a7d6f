// The 41-byte header in front of every packet on an audio module's data FIFOs, with its explicit little-endian
// readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/core/byte_order.h"

namespace mobile {

// A time nobody knows: the smallest 64-bit value (sign bit alone).
constexpr int64_t no_pts = std::numeric_limits<int64_t>::min();
// Packet type the parent writes into audio packets (not checked by the modules).
constexpr uint8_t audio_packet_type = 6;

// The header's fields in memory; on the wire they sit at the offsets below, little-endian.
struct audio_packet_header {
  uint8_t packet_type = audio_packet_type;
  uint8_t spare_a[4] = {0, 0, 0, 0};  // not interpreted; copied to output packets
  int32_t size = 0;                   // payload bytes behind the header
  int64_t pts = no_pts;               // start time, 90 kHz ticks
  int64_t end_pts = no_pts;           // end time, 90 kHz ticks
  uint8_t spare_b[16] = {};           // not interpreted; copied (the AAC encoder marks byte 33)
};

namespace audio_header_offset {
constexpr std::size_t packet_type = 0;
constexpr std::size_t spare_a = 1;
constexpr std::size_t size = 5;
constexpr std::size_t pts = 9;
constexpr std::size_t end_pts = 17;
constexpr std::size_t spare_b = 25;
}  // namespace audio_header_offset

constexpr std::size_t audio_packet_header_size = 41;
static_assert(audio_header_offset::spare_a == audio_header_offset::packet_type + 1, "spare bytes follow the type");
static_assert(audio_header_offset::size == audio_header_offset::spare_a + 4, "size at 5");
static_assert(audio_header_offset::pts == audio_header_offset::size + 4, "pts at 9");
static_assert(audio_header_offset::end_pts == audio_header_offset::pts + 8, "end_pts at 17");
static_assert(audio_header_offset::spare_b == audio_header_offset::end_pts + 8, "spare block at 25");
static_assert(audio_header_offset::spare_b + sizeof(audio_packet_header::spare_b) == audio_packet_header_size,
              "the header is 41 bytes");
static_assert(sizeof(audio_packet_header::spare_a) == 4 && sizeof(audio_packet_header::spare_b) == 16,
              "spare widths");

// Returns the header stored at `bytes` (audio_packet_header_size readable bytes).
inline audio_packet_header read_audio_header(const uint8_t* bytes) {
  audio_packet_header header;
  header.packet_type = bytes[audio_header_offset::packet_type];
  std::memcpy(header.spare_a, bytes + audio_header_offset::spare_a, sizeof header.spare_a);
  header.size = zovcore::load_i32_le(bytes + audio_header_offset::size);
  header.pts = zovcore::load_i64_le(bytes + audio_header_offset::pts);
  header.end_pts = zovcore::load_i64_le(bytes + audio_header_offset::end_pts);
  std::memcpy(header.spare_b, bytes + audio_header_offset::spare_b, sizeof header.spare_b);
  return header;
}

// Writes `header` at `bytes` (audio_packet_header_size writable bytes).
inline void write_audio_header(uint8_t* bytes, const audio_packet_header& header) {
  bytes[audio_header_offset::packet_type] = header.packet_type;
  std::memcpy(bytes + audio_header_offset::spare_a, header.spare_a, sizeof header.spare_a);
  zovcore::store_i32_le(bytes + audio_header_offset::size, header.size);
  zovcore::store_i64_le(bytes + audio_header_offset::pts, header.pts);
  zovcore::store_i64_le(bytes + audio_header_offset::end_pts, header.end_pts);
  std::memcpy(bytes + audio_header_offset::spare_b, header.spare_b, sizeof header.spare_b);
}

// Returns the pts field of the header at `bytes`.
inline int64_t audio_header_pts(const uint8_t* bytes) { return zovcore::load_i64_le(bytes + audio_header_offset::pts); }

// Builds an output header at `out`: a copy of the 41 bytes at `source` (an input packet's header) with size, pts and
// end_pts replaced.
inline void write_output_header(uint8_t* out, const uint8_t* source, int32_t size, int64_t pts, int64_t end_pts) {
  std::memmove(out, source, audio_packet_header_size);
  zovcore::store_i32_le(out + audio_header_offset::size, size);
  zovcore::store_i64_le(out + audio_header_offset::pts, pts);
  zovcore::store_i64_le(out + audio_header_offset::end_pts, end_pts);
}

}  // namespace mobile
