// The 55-byte header of video packets on the module data FIFOs, the raw frame layout and the frame-type maps.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/byte_order.h"

namespace zovcore {

// Byte offsets of the header fields (little-endian); the bytes between them are carried from input to output.
namespace video_header {
constexpr std::size_t packet_type = 0;     // uint8: 5 for video packets
constexpr std::size_t flags = 5;           // uint8: bit 0 asks for a key frame
constexpr std::size_t size = 9;            // int32: payload bytes (output packets)
constexpr std::size_t aux_value = 13;      // int32
constexpr std::size_t frame_type = 19;     // int32: a video_frame_type
constexpr std::size_t pts = 23;            // int64: 90 kHz ticks
constexpr std::size_t end_pts = 31;        // int64
constexpr std::size_t dts = 39;            // int64
constexpr std::size_t picture_extra = 47;  // int32
constexpr std::size_t bytes = 55;
}  // namespace video_header

constexpr uint8_t video_packet_type = 5;
constexpr uint8_t video_flag_key_frame = 1;
// The smallest int64: no time known.
constexpr int64_t no_pts = INT64_MIN;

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
