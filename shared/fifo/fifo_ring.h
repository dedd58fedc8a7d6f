// The ring of a FIFO's entry table as its operations read it from shared memory, whatever a peer wrote there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "shared/fifo/fifo_control.h"

namespace libutilos {

inline uint32_t clamp_entries(uint32_t entries) { return std::min(std::max(entries, 1u), kFifoMaxEntries); }

// The ring as read from shared memory, clamped so that no index can leave the entry table whatever a peer wrote.
struct Ring {
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
};

inline Ring ring_of(const fifo_shared_data& c) {
  Ring r;
  r.capacity = clamp_entries(c.entry_capacity);
  r.read = std::min(c.read_index, r.capacity - 1);
  r.write = std::min(c.write_index, r.capacity - 1);
  return r;
}

// Visits the queue positions in queue order: read .. write - 1, wrapping at the capacity (the whole ring when
// full), until `visit` returns true. Returns whether it did.
template <typename Visit>
bool for_each_queued(const fifo_shared_data& c, Visit visit) {
  Ring r = ring_of(c);
  if (c.fill_state == fill_empty) return false;
  if (r.read < r.write) {
    for (uint32_t i = r.read; i < r.write; ++i) {
      if (visit(i)) return true;
    }
    return false;
  }
  for (uint32_t i = r.read; i < r.capacity; ++i) {
    if (visit(i)) return true;
  }
  for (uint32_t i = 0; i < r.write; ++i) {
    if (visit(i)) return true;
  }
  return false;
}

}  // namespace libutilos
