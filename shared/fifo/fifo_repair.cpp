// What a party that died holding a FIFO's mutex left half done, repaired by the next owner of the mutex.
//
// Every change happens under the mutex, so the repair sees the FIFO exactly as the dead party left it. The ring's
// steps are ordered (see AdvanceIndex, Grow, Shrink, the commit and the release) so that each prefix is a state
// whole operations leave or one told apart here; the allocator's trees may be in any state and are not read at all.
// A packet still counts for as long as an entry refers to it (ready, being read, or the pending write): its block
// stays as it is, and everything else in the buffer becomes free space again. A write or read the dead party had
// under way stays to its role's owner, who cancels or releases it when it starts, as after any death.
#include <cstddef>

#include "shared/fifo/block_allocator.h"
#include "shared/fifo/fifo_ring.h"
#include "shared/fifo/fifo_stream.h"

namespace libutilos {

namespace {

bool in_queue_state(uint32_t state) {
  return state == entry_ready || state == entry_reading || state == entry_released;
}

// Brings capacity, indices and fill state into agreement with one another.
void settle_ring(fifo_shared_data& c) {
  uint32_t capacity = c.entry_capacity;
  if (capacity == 0 || capacity > kFifoMaxEntries) capacity = kFifoMaxEntries;
  // A write index past the capacity is a growth that had begun: it is finished.
  if (c.write_index >= capacity && c.write_index <= kFifoMaxEntries && c.read_index < capacity) {
    capacity = kFifoMaxEntries;
  }
  c.entry_capacity = capacity;
  if (c.write_index == kFifoMaxEntries) c.write_index = 0;
  c.read_index = std::min(c.read_index, capacity - 1);
  c.write_index = std::min(c.write_index, capacity - 1);

  if (c.read_index != c.write_index) {
    // Empty with the indices apart: a commit into the empty ring that had moved the write index (its packet at
    // the read index is ready), or a shrink that had moved one index of the two.
    if (c.fill_state == fill_empty && c.entries[c.read_index].state != entry_ready) {
      c.read_index = c.write_index;
    } else {
      c.fill_state = fill_partial;
    }
  } else if (c.fill_state != fill_empty && c.fill_state != fill_full) {
    // The indices met and the fill state was not written yet: full after a commit (the oldest packet is at the
    // read index), empty after a release.
    c.fill_state = in_queue_state(c.entries[c.read_index].state) ? fill_full : fill_empty;
  }
}

}  // namespace

void FifoStream::RepairAfterDeadOwner() {
  fifo_shared_data& c = *control;
  settle_ring(c);

  // A commit that had made its packet ready but not yet moved the write index: it is completed.
  if (c.fill_state != fill_full && c.entries[c.write_index].state == entry_ready) {
    c.write_pending = 0;
    AdvanceIndex(true);
  }
  // The pending write is the one at the write index, while a write is marked pending and its entry is being
  // written; a mark without such an entry, or an entry without the mark, is a write that never began or was done.
  const bool pending =
      c.write_pending != 0 && c.fill_state != fill_full && c.entries[c.write_index].state == entry_writing;
  if (!pending) c.write_pending = 0;

  // On the stack: the repair runs where the mutex is taken, and must not fail for want of memory.
  bool queued[kFifoMaxEntries] = {};
  kept_block kept[kFifoMaxEntries + 1];  // the blocks the entries refer to, each tagged with its entry
  size_t count = 0;
  for_each_queued(c, [&](uint32_t i) {
    queued[i] = true;
    fifo_entry& entry = c.entries[i];
    if ((entry.state == entry_ready || entry.state == entry_reading) && entry.block_offset != 0) {
      kept[count++] = kept_block{entry.block_offset, i};
    } else {
      // Released (its block goes back), or no packet at all: the read index passes it like a released one.
      entry.state = entry_released;
      entry.block_offset = 0;
    }
    return false;
  });
  if (pending) kept[count++] = kept_block{c.entries[c.write_index].block_offset, c.write_index};
  // Outside the queue nothing but the pending write may name a block (or a copy left by a growth or a shrink).
  for (uint32_t i = 0; i < kFifoMaxEntries; ++i) {
    if (!queued[i] && !(pending && i == c.write_index)) c.entries[i] = fifo_entry{};
  }

  allocator->Rebuild(kept, count);
  for (size_t n = 0; n < count; ++n) {
    if (kept[n].payload != 0) continue;
    fifo_entry& entry = c.entries[kept[n].tag];
    if (queued[kept[n].tag]) {
      entry.state = entry_released;
      entry.block_offset = 0;
    } else {
      entry = fifo_entry{};
      c.write_pending = 0;
    }
  }

  PassReleasedHead();
  // What a commit that filled the ring, or a release that emptied it, had not done yet.
  Grow();
  Shrink();
  Signal(Side::read);
  Signal(Side::write);
}

}  // namespace libutilos
