// Little-endian loads and stores of fixed-width integers, used for every byte layout shared with the parent.
#pragma once

#include <cstdint>

namespace zovcore {

// Returns the unsigned 32-bit value stored little-endian at `bytes` (4 readable bytes).
inline uint32_t load_u32_le(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Returns the signed 32-bit value stored little-endian at `bytes` (two's complement).
inline int32_t load_i32_le(const uint8_t* bytes) { return static_cast<int32_t>(load_u32_le(bytes)); }

// Stores `value` little-endian into the 4 bytes at `bytes`.
inline void store_u32_le(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// Stores the signed `value` little-endian (two's complement) into the 4 bytes at `bytes`.
inline void store_i32_le(uint8_t* bytes, int32_t value) { store_u32_le(bytes, static_cast<uint32_t>(value)); }

// Returns the unsigned 64-bit value stored little-endian at `bytes` (8 readable bytes).
inline uint64_t load_u64_le(const uint8_t* bytes) {
  return static_cast<uint64_t>(load_u32_le(bytes)) | (static_cast<uint64_t>(load_u32_le(bytes + 4)) << 32);
}

// Returns the signed 64-bit value stored little-endian at `bytes` (two's complement).
inline int64_t load_i64_le(const uint8_t* bytes) { return static_cast<int64_t>(load_u64_le(bytes)); }

// Stores `value` little-endian into the 8 bytes at `bytes`.
inline void store_u64_le(uint8_t* bytes, uint64_t value) {
  store_u32_le(bytes, static_cast<uint32_t>(value));
  store_u32_le(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// Stores the signed `value` little-endian (two's complement) into the 8 bytes at `bytes`.
inline void store_i64_le(uint8_t* bytes, int64_t value) { store_u64_le(bytes, static_cast<uint64_t>(value)); }

}  // namespace zovcore
