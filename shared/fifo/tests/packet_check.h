// Test packets that carry their writer, a sequence number, their size and a checksum of their body.
#pragma once

#include <cstdint>
#include <cstring>

namespace packet_check {

struct header {
  uint32_t writer;
  uint32_t sequence;
  uint32_t size;      // whole packet, header included
  uint32_t checksum;  // FNV-1a of the body
};
static_assert(sizeof(header) == 16, "test packet header is 16 bytes");

inline uint32_t fnv1a(const uint8_t* bytes, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// Fills a packet of `size` (at least 16) bytes with a body derived from `seed`.
inline void fill(uint8_t* packet, uint32_t size, uint32_t writer, uint32_t sequence, uint32_t seed) {
  uint32_t state = seed | 1;
  for (uint32_t i = sizeof(header); i < size; ++i) {
    state = state * 1103515245u + 12345u;
    packet[i] = static_cast<uint8_t>(state >> 16);
  }
  header h{writer, sequence, size, fnv1a(packet + sizeof(header), size - sizeof(header))};
  std::memcpy(packet, &h, sizeof h);
}

// Returns whether the packet's checksum matches its body; copies its header to *out.
inline bool verify(const uint8_t* packet, header* out) {
  std::memcpy(out, packet, sizeof *out);
  if (out->size < sizeof(header) || out->size > (1u << 24)) return false;
  return fnv1a(packet + sizeof(header), out->size - sizeof(header)) == out->checksum;
}

}  // namespace packet_check
