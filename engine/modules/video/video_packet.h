// The 55-byte header of video packets on the module data FIFOs, the raw frame layout and the frame-type maps.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/byte_order.h"
#include "engine/core/packet_time.h"

namespace zovcore {

// The header's layout on the wire (55 bytes, little-endian, no padding). It only describes where the fields lie:
// the header is read and written through header_i32/header_i64 and their setters at these offsets, never by
// casting the struct over a packet. Reserved bytes are carried from input to output.
#pragma pack(push, 1)
struct video_packet_layout {
  uint8_t packet_type;        // 5 for video packets
  uint8_t reserved_1[4];
  uint8_t flags;              // bit 0 asks for a key frame
  uint8_t reserved_6[3];
  int32_t size;               // payload bytes (output packets)
  int32_t aux_value;
  uint8_t reserved_17[2];
  int32_t frame_type;         // a video_frame_type
  int64_t pts;                // 90 kHz ticks
  int64_t end_pts;
  int64_t dts;
  int32_t picture_extra;
  uint8_t reserved_51[4];
};
#pragma pack(pop)
static_assert(sizeof(video_packet_layout) == 55, "video_packet_header is 55 bytes");
static_assert(offsetof(video_packet_layout, packet_type) == 0, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, reserved_1) == 1, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, flags) == 5, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, reserved_6) == 6, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, size) == 9, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, aux_value) == 13, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, reserved_17) == 17, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, frame_type) == 19, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, pts) == 23, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, end_pts) == 31, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, dts) == 39, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, picture_extra) == 47, "video_packet_header layout");
static_assert(offsetof(video_packet_layout, reserved_51) == 51, "video_packet_header layout");

// The offsets of the fields the code reads and writes, by name.
namespace video_header {
constexpr std::size_t packet_type = offsetof(video_packet_layout, packet_type);
constexpr std::size_t flags = offsetof(video_packet_layout, flags);
constexpr std::size_t size = offsetof(video_packet_layout, size);
constexpr std::size_t aux_value = offsetof(video_packet_layout, aux_value);
constexpr std::size_t frame_type = offsetof(video_packet_layout, frame_type);
constexpr std::size_t pts = offsetof(video_packet_layout, pts);
constexpr std::size_t end_pts = offsetof(video_packet_layout, end_pts);
constexpr std::size_t dts = offsetof(video_packet_layout, dts);
constexpr std::size_t picture_extra = offsetof(video_packet_layout, picture_extra);
constexpr std::size_t bytes = sizeof(video_packet_layout);
}  // namespace video_header

constexpr uint8_t video_packet_type = 5;
constexpr uint8_t video_flag_key_frame = 1;

enum video_frame_type : int32_t {
  frame_unknown = 0,
  frame_idr = 1,
  frame_i = 2,
  frame_p = 3,
  frame_b = 4,
  frame_bref = 5,
};

using video_packet_header = std::array<uint8_t, video_header::bytes>;

inline int32_t header_i32(const uint8_t* header, std::size_t offset) { return load_i32_le(header + offset); }
inline int64_t header_i64(const uint8_t* header, std::size_t offset) { return load_i64_le(header + offset); }
inline void set_header_i32(uint8_t* header, std::size_t offset, int32_t value) { store_i32_le(header + offset, value); }
inline void set_header_i64(uint8_t* header, std::size_t offset, int64_t value) { store_i64_le(header + offset, value); }

// Bytes of one raw 8-bit 4:2:0 frame in YV12 order (Y, then V, then U; chroma rows of width / 2 bytes).
inline std::size_t raw_frame_bytes(int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t chroma = (static_cast<std::size_t>(height) * static_cast<std::size_t>(width / 2)) / 2;
  return luma + 2 * chroma;
}

// Header frame type to x264/x265 picture type (0 automatic, 1 IDR, 2 I, 3 P, 4 B reference, 5 B) and back; the
// table is its own inverse.
inline int32_t map_input_frame_type(int32_t type) {
  static const int32_t map[6] = {0, 1, 2, 3, 5, 4};
  return type >= 1 && type <= 5 ? map[type] : 0;
}
inline int32_t map_output_frame_type(int32_t type) { return map_input_frame_type(type); }

}  // namespace zovcore
