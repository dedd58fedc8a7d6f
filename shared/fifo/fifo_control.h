// Byte layout of a FIFO's control block ("_SharedData"), shared with every party that opens the FIFO by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libutilos {

// Number of slots in the entry table; the ring grows to this many entries when it fills up.
constexpr uint32_t kFifoMaxEntries = 4096;
// Size of the control block mapping: 32-byte header plus the entry table.
constexpr uint32_t kFifoControlSize = 49184;
// Largest data buffer a FIFO is made with (256 MiB): far more than the largest packets (raw video frames) need,
// and the ceiling for every size that comes from outside (command lines, connect texts).
constexpr uint32_t kFifoMaxBufferSize = 256u << 20;

// State of one entry of the ring (`fifo_entry::state`).
enum fifo_entry_state : uint32_t {
  entry_free = 0,      // slot unused
  entry_writing = 1,   // block allocated for the pending write, not yet committed
  entry_ready = 2,     // committed, waiting for a reader of its key
  entry_reading = 3,   // handed to a reader
  entry_released = 4,  // released by its reader, not yet passed by the read index
};

// Tells an empty ring from a full one when the read and write indices are equal (`fifo_shared_data::fill_state`).
enum fifo_fill_state : uint32_t {
  fill_empty = 0,
  fill_full = 1,
  fill_partial = 2,
};

// One packet slot (12 bytes, little-endian).
struct fifo_entry {
  uint32_t block_offset;  // payload offset from the data buffer start; 0, below 32 or past the buffer = none
  uint32_t key;           // key given at commit
  uint32_t state;         // fifo_entry_state
};
static_assert(sizeof(fifo_entry) == 12, "fifo_entry is 12 bytes");
static_assert(offsetof(fifo_entry, block_offset) == 0, "fifo_entry layout");
static_assert(offsetof(fifo_entry, key) == 4, "fifo_entry layout");
static_assert(offsetof(fifo_entry, state) == 8, "fifo_entry layout");

// The control block (49184 bytes, little-endian). Every field except the flag bytes named below is changed only
// under the FIFO mutex; blocks are named by offsets only, since every process maps the buffer at its own address.
struct fifo_shared_data {
  uint32_t buffer_size;     // size recorded by the last successful Create of any party; 0 after Close
  uint32_t entry_count;     // configured entries, 1 to 4096
  uint32_t entry_capacity;  // entries in use as the ring: entry_count, or 4096 while grown
  uint32_t read_index;      // oldest entry of the queue
  uint32_t write_index;     // entry that the next write fills
  uint32_t fill_state;      // fifo_fill_state
  uint8_t write_pending;    // 1 while a block is acquired for writing
  uint8_t reader_waiting;   // 1 while a reader waits on the read event
  uint8_t writer_waiting;   // 1 while a writer waits on the write event
  uint8_t end_of_stream;    // written without the mutex
  uint8_t reset_flag;       // 1 after Reset until the next AcquireWriteBlock
  uint8_t padding[3];       // zero
  fifo_entry entries[kFifoMaxEntries];
};
static_assert(sizeof(fifo_shared_data) == kFifoControlSize, "fifo_shared_data is 49184 bytes");
static_assert(offsetof(fifo_shared_data, buffer_size) == 0, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, entry_count) == 4, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, entry_capacity) == 8, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, read_index) == 12, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, write_index) == 16, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, fill_state) == 20, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, write_pending) == 24, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, reader_waiting) == 25, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, writer_waiting) == 26, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, end_of_stream) == 27, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, reset_flag) == 28, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, padding) == 29, "fifo_shared_data layout");
static_assert(offsetof(fifo_shared_data, entries) == 32, "fifo_shared_data layout");

// Size of the header that CopyHeader hands out: the fields before the entry table.
constexpr uint32_t kFifoHeaderSize = 32;

}  // namespace libutilos
