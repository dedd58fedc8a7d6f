// The 41-byte header in front of every packet on an audio module's data FIFOs, with its explicit little-endian
// readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/core/byte_order.h"
#include "engine/core/packet_time.h"

namespace mobile {

// Packet type the parent writes into audio packets (not checked by the modules).
constexpr uint8_t audio_packet_type = 6;

// The header's fields in memory; on the wire they lie as audio_packet_layout says.
struct audio_packet_header {
  uint8_t packet_type = audio_packet_type;
  uint8_t spare_a[4] = {0, 0, 0, 0};  // not interpreted; copied to output packets
  int32_t size = 0;                   // payload bytes behind the header
  int64_t pts = no_pts;               // start time, 90 kHz ticks
  int64_t end_pts = no_pts;           // end time, 90 kHz ticks
  uint8_t spare_b[16] = {};           // not interpreted; copied (the AAC encoder marks byte 33)
};

// The header's layout on the wire (41 bytes, little-endian, no padding). It only describes where the fields lie:
// the header is read and written through the helpers below, never by casting the struct over a packet.
#pragma pack(push, 1)
struct audio_packet_layout {
  uint8_t packet_type;
  uint8_t spare_a[4];
  int32_t size;
  int64_t pts;
  int64_t end_pts;
  uint8_t spare_b[16];
};
#pragma pack(pop)
static_assert(sizeof(audio_packet_layout) == 41, "audio_packet_header is 41 bytes");
static_assert(offsetof(audio_packet_layout, packet_type) == 0, "audio_packet_header layout");
static_assert(offsetof(audio_packet_layout, spare_a) == 1, "audio_packet_header layout");
static_assert(offsetof(audio_packet_layout, size) == 5, "audio_packet_header layout");
static_assert(offsetof(audio_packet_layout, pts) == 9, "audio_packet_header layout");
static_assert(offsetof(audio_packet_layout, end_pts) == 17, "audio_packet_header layout");
static_assert(offsetof(audio_packet_layout, spare_b) == 25, "audio_packet_header layout");
static_assert(sizeof(audio_packet_layout::spare_a) == sizeof(audio_packet_header::spare_a) &&
                  sizeof(audio_packet_layout::spare_b) == sizeof(audio_packet_header::spare_b),
              "the in-memory header carries every spare byte");

// The offsets of the fields, by name.
namespace audio_header_offset {
constexpr std::size_t packet_type = offsetof(audio_packet_layout, packet_type);
constexpr std::size_t spare_a = offsetof(audio_packet_layout, spare_a);
constexpr std::size_t size = offsetof(audio_packet_layout, size);
constexpr std::size_t pts = offsetof(audio_packet_layout, pts);
constexpr std::size_t end_pts = offsetof(audio_packet_layout, end_pts);
constexpr std::size_t spare_b = offsetof(audio_packet_layout, spare_b);
}  // namespace audio_header_offset

constexpr std::size_t audio_packet_header_size = sizeof(audio_packet_layout);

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
