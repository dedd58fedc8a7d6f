// The packet FIFO: queue state in the control block, payloads in the data buffer, all changes under the named mutex.
#include "shared/fifo/fifo_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/virtual_memory.h"
#include "platform/wait_result.h"
#include "shared/error/module_error.h"
#include "shared/fifo/block_allocator.h"
#include "shared/fifo/fifo_ring.h"
#include "shared/fifo/fifo_step.h"
#include "shared/log/log.h"

namespace libutilos {

namespace {

constexpr uint32_t kDataPage = 4096;
// A waiter re-checks the queue at least this often. Two waiters on one manual-reset event can still reset away
// each other's wake-up between arming and sleeping; the slice bounds what that costs.
constexpr uint32_t kWaitSlice = 20;
// Tries of a contended mutex before sleeping on it, and how long a waiter watches the queue before it sleeps on
// the event.
constexpr int kMutexSpins = 40;
constexpr auto kWatchBeforeSleep = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Flag bytes and counters that parties read without the mutex, or that a peer may write without it.
uint8_t load_flag(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_SEQ_CST); }
void store_flag(uint8_t& flag, uint8_t value) { __atomic_store_n(&flag, value, __ATOMIC_SEQ_CST); }
uint32_t load_word(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
void store_word(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

// What a waiter watches without the mutex: a reader waits for a commit (the write index or fill state moves), a
// writer for room (the read index moves, the pending write ends, or blocks are freed); both for end of stream.
uint64_t queue_signature(const fifo_shared_data& c, bool reader, const uint32_t* free_bytes) {
  uint64_t signature = __atomic_load_n(&c.fill_state, __ATOMIC_RELAXED);
  signature = signature * 2 + __atomic_load_n(&c.end_of_stream, __ATOMIC_RELAXED);
  if (reader) return signature * 4099 + __atomic_load_n(&c.write_index, __ATOMIC_RELAXED);
  signature = signature * 2 + __atomic_load_n(&c.write_pending, __ATOMIC_RELAXED);
  signature = signature * 4099 + __atomic_load_n(&c.read_index, __ATOMIC_RELAXED);
  if (free_bytes) signature = signature * 0x100000001ull + __atomic_load_n(free_bytes, __ATOMIC_RELAXED);
  return signature;
}

void clear_queue(fifo_shared_data& c) {
  c.read_index = 0;
  c.write_index = 0;
  c.fill_state = fill_empty;
  c.write_pending = 0;
  store_flag(c.end_of_stream, 0);
  store_flag(c.reset_flag, 0);
  std::memset(c.entries, 0, sizeof(c.entries));
}

}  // namespace

// Holds the FIFO mutex for a scope. Every hold is short, so a contended mutex is tried a few times before the
// caller sleeps in the kernel: two busy parties would otherwise put each other to sleep on nearly every packet.
// A mutex whose owner died is taken over, and what the dead owner left half done is repaired first
// (RepairAfterDeadOwner); the mutex is marked usable again only then, so that an owner killed in the middle of
// the repair leaves the repair to the next one. A FIFO without its data buffer cannot repair: the hold of a
// Create leaves it to the caller (repair_pending, Repaired).
class FifoStream::MutexHold {
 public:
  explicit MutexHold(FifoStream& fifo) : mutex_(fifo.mutex) {
    if (!mutex_.valid()) return;
    platform::WaitResult result = platform::WaitResult::timeout;
    int pause = 1;  // backing off keeps the tries from stealing the lock's cache line from its holder
    for (int attempt = 0; attempt < kMutexSpins && result == platform::WaitResult::timeout; ++attempt) {
      result = mutex_.WaitForRepair(0);
      if (result != platform::WaitResult::timeout) break;
      for (int i = 0; i < pause; ++i) cpu_relax();
      pause = std::min(pause * 2, 64);
    }
    if (result == platform::WaitResult::timeout) result = mutex_.WaitForRepair(platform::kWaitInfinite);
    held_ = result == platform::WaitResult::signaled || result == platform::WaitResult::abandoned;
    owner_died_ = result == platform::WaitResult::abandoned;
    if (owner_died_ && fifo.allocator) {
      fifo.RepairAfterDeadOwner();
      Repaired();
    }
  }
  ~MutexHold() {
    // Never released while marked: nobody could take the mutex again.
    if (owner_died_) mutex_.MarkConsistent();
    if (held_) mutex_.Release();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  // True when the mutex came from a dead owner and its leftovers still wait for RepairAfterDeadOwner.
  bool repair_pending() const { return owner_died_; }
  // Marks the dead owner's leftovers repaired (the mutex usable again).
  void Repaired() {
    if (!owner_died_) return;
    mutex_.MarkConsistent();
    owner_died_ = false;
  }

 private:
  SysLock& mutex_;
  bool held_ = false;
  bool owner_died_ = false;
};

FifoStream::FifoStream(const char* base_name, bool shared_mode)
    : name(base_name ? base_name : ""), shared(shared_mode) {
  mutex.Create(name.empty() ? std::string() : name + "_Lock");
  // The events are opened once, in the form the FIFO keeps: named only when other processes share them.
  events_open = OpenEvents(shared && !name.empty());
  if (shared) {
    // A shared FIFO without a name would meet every other unnamed FIFO in "_SharedData": it gets no control block.
    if (name.empty()) return;
    control_mapping = std::make_unique<SysMem>(kFifoControlSize);
    if (control_mapping->Map(name + "_SharedData", kFifoControlSize) &&
        control_mapping->size() >= kFifoControlSize) {
      control = static_cast<fifo_shared_data*>(control_mapping->view());
    } else {
      control_mapping.reset();
    }
  } else {
    local_control = std::make_unique<fifo_shared_data>();
    std::memset(local_control.get(), 0, sizeof(fifo_shared_data));
    control = local_control.get();
  }
}

FifoStream::~FifoStream() {
  Close();
  control = nullptr;
  control_mapping.reset();
  local_control.reset();
  read_event.Close();
  write_event.Close();
  mutex.Close();
}

bool FifoStream::OpenEvents(bool named) {
  read_event.Close();
  write_event.Close();
  bool ok = read_event.Create(named ? name + "_ReadEvent" : std::string());
  ok = write_event.Create(named ? name + "_WriteEvent" : std::string()) && ok;
  return ok;
}

bool FifoStream::CreateSharedAttempt(uint32_t attempt_size, uint32_t entry_count) {
  // The whole set-up runs under the FIFO mutex, so no party sees a new buffer before its allocator and queue are.
  // A mutex taken from a dead owner is repaired once the buffer is attached; an attempt that cannot attach one has
  // nothing to repair with, and leaves the mutex usable without.
  MutexHold hold(*this);
  const uint32_t pages = attempt_size / kDataPage;
  auto memory = std::make_unique<CSharedMemory>(false);
  if (!memory->Create(static_cast<int>(pages), name + "_SharedBuffer")) return false;
  // An existing buffer smaller than asked would leave blocks of other parties outside this party's view.
  const uint64_t wanted = uint64_t{std::max(pages, 1u)} * platform::page_size();
  if (memory->size() < wanted) return false;
  // The buffer is not locked into RAM: a parent may name large FIFOs, and pages are used only as they are touched.

  // A fresh CSharedMemory per attempt: created() then says whether this very attempt created the buffer.
  const bool created = memory->created();
  allocator = std::make_unique<BlockAllocator>(memory.get(), &allocator_lock, created);
  fifo_shared_data& c = *control;
  if (created) clear_queue(c);
  if (!created && hold.repair_pending()) RepairAfterDeadOwner();
  hold.Repaired();
  store_word(c.buffer_size, attempt_size);
  c.entry_count = entry_count;
  // Another party's live ring keeps its capacity; only an idle one takes the new count.
  const bool idle = c.fill_state == fill_empty && c.write_pending == 0 && c.read_index == c.write_index;
  if (created || idle) {
    c.entry_capacity = entry_count;
    c.read_index = 0;
    c.write_index = 0;
  } else if (c.entry_capacity == 0 || c.entry_capacity > kFifoMaxEntries) {
    c.entry_capacity = kFifoMaxEntries;
  }
  data_memory = std::move(memory);
  return true;
}

bool FifoStream::CreateLocalAttempt(uint32_t attempt_size, uint32_t entry_count) {
  auto memory = std::make_unique<CStdHeapMemory>();
  if (!memory->Alloc(attempt_size)) return false;
  MutexHold hold(*this);
  allocator = std::make_unique<BlockAllocator>(memory.get(), &allocator_lock, true);
  fifo_shared_data& c = *control;
  clear_queue(c);
  hold.Repaired();  // nothing of a dead owner's is left in a fresh buffer and queue
  store_word(c.buffer_size, attempt_size);
  c.entry_count = entry_count;
  c.entry_capacity = entry_count;
  data_memory = std::move(memory);
  return true;
}

bool FifoStream::CreateBuffer(uint32_t size, uint32_t entry_count) {
  if (size > kFifoMaxBufferSize) return false;
  entry_count = clamp_entries(entry_count);
  const uint32_t step = (size / 4) & ~(kDataPage - 1);
  uint32_t attempt_size = size;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      log_printf("%sfifo stream decreased from %x to %x\n", shared ? "shared " : "", attempt_size, attempt_size - step);
      attempt_size -= step;
    }
    if (shared ? CreateSharedAttempt(attempt_size, entry_count) : CreateLocalAttempt(attempt_size, entry_count)) {
      // Only a FIFO closed before (Close closes the events) opens them again: each event is a named object, and
      // closing and re-making both cost a dozen system calls per party and FIFO, on every module's connect.
      if (!events_open) events_open = OpenEvents(shared);
      if (events_open) return true;
      Close();  // waits and wake-ups would silently fail without the events
      return false;
    }
  }
  throw smart::module_error("580.00", shared ? 1 : 0) << static_cast<int>(size - 3 * step);
}

bool FifoStream::CreateShared(uint32_t size, uint32_t entry_count) {
  Close();
  if (!shared || name.empty() || control == nullptr || !mutex.valid()) return false;
  return CreateBuffer(size, entry_count);
}

bool FifoStream::CreateLocal(uint32_t size, uint32_t entry_count) {
  Close();
  if (shared || control == nullptr || !mutex.valid()) return false;
  return CreateBuffer(size, entry_count);
}

void FifoStream::Close() {
  if (!allocator) return;
  if (control) store_word(control->buffer_size, 0);
  allocator.reset();
  data_memory.reset();
  read_event.Close();
  write_event.Close();
  events_open = false;
}

void FifoStream::Noop() {}

bool FifoStream::ResetPending() const { return control != nullptr && load_flag(control->reset_flag) != 0; }

uint8_t* FifoStream::PayloadOf(uint32_t block_offset) const {
  return allocator ? allocator->PayloadAt(block_offset) : nullptr;
}

void FifoStream::Signal(Side side) {
  uint8_t& waiting = side == Side::read ? control->reader_waiting : control->writer_waiting;
  if (load_flag(waiting) == 0) return;
  store_flag(waiting, 0);
  (side == Side::read ? read_event : write_event).Set();
}

void FifoStream::Reset() {
  if (!allocator) return;
  MutexHold hold(*this);
  fifo_shared_data& c = *control;
  store_flag(c.reset_flag, 1);
  const uint32_t capacity = clamp_entries(c.entry_capacity);
  for (uint32_t i = 0; i < capacity; ++i) {
    const uint32_t block_offset = c.entries[i].block_offset;
    if (block_offset != 0) {
      // Forgotten before it is freed: a party killed in between leaves no entry naming a free block.
      c.entries[i].block_offset = 0;
      fifo_step("reset-entry-cleared");
      allocator->Free(PayloadOf(block_offset));
    }
  }
  read_event.Reset();
  write_event.Reset();
  c.read_index = 0;
  c.write_index = 0;
  c.fill_state = fill_empty;
  c.write_pending = 0;
  store_flag(c.end_of_stream, 0);
  std::memset(c.entries, 0, sizeof(c.entries));
}

// Every change to the ring is made in steps of which any prefix, left by a party killed in the middle, is either
// a state whole operations leave or one that RepairAfterDeadOwner completes or rolls back.
void FifoStream::AdvanceIndex(bool write) {
  fifo_shared_data& c = *control;
  Ring r = ring_of(c);
  if (write) {
    r.write = r.write + 1 >= r.capacity ? 0 : r.write + 1;
  } else {
    r.read = r.read + 1 >= r.capacity ? 0 : r.read + 1;
  }
  c.read_index = r.read;
  c.write_index = r.write;
  fifo_step(write ? "advance-write" : "advance-read");
  if (r.read != r.write) {
    c.fill_state = fill_partial;
    return;
  }
  if (!write) {
    c.fill_state = fill_empty;
    fifo_step("advance-emptied");
    Shrink();
    return;
  }
  c.fill_state = fill_full;
  fifo_step("advance-filled");
  Grow();
}

void FifoStream::Grow() {
  fifo_shared_data& c = *control;
  const Ring r = ring_of(c);
  if (c.fill_state != fill_full || r.capacity >= kFifoMaxEntries) return;
  // Grow to the full table: entries 0 .. read - 1 move behind the old ring so that the queue stays contiguous.
  // Not when they would not fit, nor when a reader still holds one of them (its index must keep naming its packet).
  const uint32_t old = r.capacity;
  const uint32_t moved = r.read;
  if (old + moved > kFifoMaxEntries) return;
  for (uint32_t i = 0; i < moved; ++i) {
    if (c.entries[i].state == entry_reading) return;
  }
  // Copied first behind the old ring, where nobody looks; then the write index goes past the copies, beyond the
  // old capacity (the mark of a growth that has begun), and only then the capacity grows.
  std::memcpy(&c.entries[old], &c.entries[0], moved * sizeof(fifo_entry));
  fifo_step("grow-copied");
  c.write_index = old + moved;
  fifo_step("grow-write-moved");
  c.entry_capacity = kFifoMaxEntries;
  fifo_step("grow-capacity");
  if (c.write_index >= kFifoMaxEntries) c.write_index = 0;
  c.fill_state = fill_partial;
  fifo_step("grow-partial");
  std::memset(&c.entries[0], 0, moved * sizeof(fifo_entry));
}

void FifoStream::Shrink() {
  fifo_shared_data& c = *control;
  const Ring r = ring_of(c);
  const uint32_t count = clamp_entries(c.entry_count);
  if (c.fill_state != fill_empty || r.capacity <= count) return;
  // The pending write (if any) sits at the write index and becomes entry 0: copied there first, then both indices
  // move to it, and only then its old place is cleared and the ring shrinks.
  if (r.write != 0) {
    c.entries[0] = c.entries[r.write];
    fifo_step("shrink-copied");
  }
  c.write_index = 0;
  fifo_step("shrink-write-moved");
  c.read_index = 0;
  fifo_step("shrink-read-moved");
  if (r.write != 0) {
    c.entries[r.write] = fifo_entry{};
    fifo_step("shrink-cleared");
  }
  c.entry_capacity = count;
}

uint8_t* FifoStream::TryAcquireWrite(int32_t size) {
  fifo_shared_data& c = *control;
  uint8_t* payload = nullptr;
  if (c.fill_state != fill_full && c.write_pending == 0) {
    payload = allocator->Allocate(size);
    if (payload) {
      fifo_entry& entry = c.entries[ring_of(c).write];
      entry.block_offset = allocator->OffsetOf(payload);
      entry.state = entry_writing;
      fifo_step("acquire-entry-set");
      c.write_pending = 1;
    }
  }
  store_flag(c.reset_flag, 0);
  return payload;
}

uint8_t* FifoStream::TryAcquireRead(uint32_t* index, uint32_t key) {
  fifo_shared_data& c = *control;
  if (load_flag(c.reset_flag)) return nullptr;
  uint8_t* payload = nullptr;
  for_each_queued(c, [&](uint32_t i) {
    fifo_entry& entry = c.entries[i];
    if (entry.key != key || entry.state != entry_ready) return false;
    // A payload outside this party's view is never claimed: it stays ready for a party that can read it.
    payload = PayloadOf(entry.block_offset);
    if (payload == nullptr) return false;
    entry.state = entry_reading;
    if (index) *index = i;
    return true;
  });
  return payload;
}

uint8_t* FifoStream::AcquireWriteBlock(int32_t size) {
  if (!allocator) return nullptr;
  MutexHold hold(*this);
  return TryAcquireWrite(size);
}

uint8_t* FifoStream::AcquireReadBlock(uint32_t* index, uint32_t key) {
  if (!allocator || ResetPending()) return nullptr;
  MutexHold hold(*this);
  return TryAcquireRead(index, key);
}

template <typename Attempt>
uint8_t* FifoStream::WaitAndRetry(Side side, uint32_t timeout_ms, bool end_ends_wait, Attempt attempt) {
  using clock = std::chrono::steady_clock;
  const bool infinite = timeout_ms == platform::kWaitInfinite;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
  SysEvent& event = side == Side::read ? read_event : write_event;
  uint8_t& waiting = side == Side::read ? control->reader_waiting : control->writer_waiting;

  // First watch the queue for a moment without the mutex and try again on every change: a peer in another
  // process usually answers within microseconds, far sooner than a sleep on the event and a wake-up.
  const uint32_t* free_bytes = allocator->FreeBytesWord();
  const clock::time_point watch_end = clock::now() + kWatchBeforeSleep;
  // The writer of a data FIFO commits everything before it marks the end: its reader, finding nothing after the
  // mark, would only wait for a packet that cannot come. Tested under the mutex right after a failed attempt, so
  // a packet committed before the mark has been seen.
  auto nothing_more_to_read = [&] { return end_ends_wait && load_flag(control->end_of_stream) != 0; };
  for (;;) {
    const uint64_t before = queue_signature(*control, side == Side::read, free_bytes);
    {
      MutexHold hold(*this);
      if (uint8_t* payload = attempt()) return payload;
      if (nothing_more_to_read()) return nullptr;
    }
    bool changed = false;
    while (!changed && clock::now() < watch_end) {
      for (int i = 0; i < 16 && !changed; ++i) {
        cpu_relax();
        changed = queue_signature(*control, side == Side::read, free_bytes) != before;
      }
    }
    if (!changed) break;
  }

  for (;;) {
    uint32_t slice = kWaitSlice;
    {
      const uint8_t end_before = load_flag(control->end_of_stream);
      MutexHold hold(*this);
      if (uint8_t* payload = attempt()) return payload;
      if (nothing_more_to_read()) return nullptr;
      if (!infinite) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return nullptr;
        slice = std::min<uint32_t>(slice, static_cast<uint32_t>(left));
      }
      // Reset, flag and the failed try above form one hold of the mutex: every later commit or release sees
      // the flag and signals.
      event.Reset();
      store_flag(waiting, 1);
      // SetEndOfStream signals without the mutex; a signal that the reset above swallowed shows in the flag.
      if (load_flag(control->end_of_stream) != end_before) return attempt();
    }
    platform::WaitResult result = event.Wait(slice);
    if (result == platform::WaitResult::signaled) {
      MutexHold hold(*this);
      return attempt();
    }
    if (result != platform::WaitResult::timeout) return nullptr;
  }
}

// A pending Reset does not end the wait: no packet can come before some party's next write clears it, and a
// reader that returned at once would only come back to spin.
uint8_t* FifoStream::AcquireReadBlockTimed(uint32_t timeout_ms, uint32_t* index, uint32_t key) {
  if (!allocator) return nullptr;
  if (timeout_ms == 0 || !events_open) return AcquireReadBlock(index, key);
  return WaitAndRetry(Side::read, timeout_ms, false, [&] { return TryAcquireRead(index, key); });
}

uint8_t* FifoStream::AcquireDataBlockTimed(uint32_t timeout_ms, uint32_t* index, uint32_t key) {
  if (!allocator) return nullptr;
  if (timeout_ms == 0 || !events_open) return AcquireReadBlock(index, key);
  return WaitAndRetry(Side::read, timeout_ms, true, [&] { return TryAcquireRead(index, key); });
}

uint8_t* FifoStream::AcquireWriteBlockTimed(uint32_t timeout_ms, int32_t size) {
  if (!allocator) return nullptr;
  if (timeout_ms == 0 || !events_open) return AcquireWriteBlock(size);
  return WaitAndRetry(Side::write, timeout_ms, false, [&] { return TryAcquireWrite(size); });
}

void FifoStream::CommitWriteBlock(uint32_t key) {
  if (!allocator || ResetPending()) return;
  MutexHold hold(*this);
  fifo_shared_data& c = *control;
  if (load_flag(c.reset_flag) || c.write_pending == 0) return;
  fifo_entry& entry = c.entries[ring_of(c).write];
  if (entry.state != entry_writing) return;
  entry.key = key;
  entry.state = entry_ready;
  fifo_step("commit-ready");
  c.write_pending = 0;
  fifo_step("commit-unpended");
  AdvanceIndex(true);
  Signal(Side::read);
  Signal(Side::write);  // the pending write is over: a writer waiting for it may go
}

void FifoStream::CancelWriteBlock() {
  if (!allocator || ResetPending()) return;
  MutexHold hold(*this);
  if (load_flag(control->reset_flag)) return;
  CancelPending();
}

bool FifoStream::CancelPending() {
  fifo_shared_data& c = *control;
  if (c.write_pending == 0) return false;
  c.write_pending = 0;
  fifo_step("cancel-unpended");
  fifo_entry& entry = c.entries[ring_of(c).write];
  allocator->Free(PayloadOf(entry.block_offset));
  entry.block_offset = 0;
  entry.state = entry_free;
  Signal(Side::write);
  return true;
}

bool FifoStream::ReclaimPendingWrite() {
  if (!allocator) return false;
  MutexHold hold(*this);
  return CancelPending();
}

void FifoStream::ReleaseReadBlock(uint32_t index) {
  if (!allocator || ResetPending()) return;
  MutexHold hold(*this);
  fifo_shared_data& c = *control;
  if (load_flag(c.reset_flag)) return;
  // Only an entry handed to a reader: a second release must not free a block that is someone else's by now.
  if (index >= clamp_entries(c.entry_capacity) || c.entries[index].state != entry_reading) return;
  ReleaseHeld(index);
}

void FifoStream::ReleaseHeld(uint32_t index) {
  fifo_shared_data& c = *control;
  fifo_entry& entry = c.entries[index];
  entry.state = entry_released;
  fifo_step("release-released");
  allocator->Free(PayloadOf(entry.block_offset));
  entry.block_offset = 0;
  PassReleasedHead();
  Signal(Side::write);
}

void FifoStream::PassReleasedHead() {
  fifo_shared_data& c = *control;
  for (uint32_t steps = 0; steps < kFifoMaxEntries && c.fill_state != fill_empty; ++steps) {
    fifo_entry& head = c.entries[ring_of(c).read];
    if (head.state != entry_released) break;
    head.state = entry_free;
    fifo_step("release-head-freed");
    AdvanceIndex(false);
  }
}

uint32_t FifoStream::ReclaimReadBlocks() {
  if (!allocator) return 0;
  MutexHold hold(*this);
  fifo_shared_data& c = *control;
  // Collected first: each release may move the read index and shrink the ring under the walk.
  uint32_t held[kFifoMaxEntries];
  uint32_t count = 0;
  for_each_queued(c, [&](uint32_t i) {
    if (c.entries[i].state == entry_reading) held[count++] = i;
    return false;
  });
  for (uint32_t n = 0; n < count; ++n) {
    // A release that shrank the ring moved nothing that was held: a shrink happens only once the queue is empty.
    if (held[n] < clamp_entries(c.entry_capacity) && c.entries[held[n]].state == entry_reading) ReleaseHeld(held[n]);
  }
  return count;
}

void FifoStream::RequeueReadBlock(uint32_t index, uint32_t key) {
  if (!allocator || ResetPending()) return;
  MutexHold hold(*this);
  fifo_shared_data& c = *control;
  if (load_flag(c.reset_flag)) return;
  if (index >= clamp_entries(c.entry_capacity) || c.entries[index].state != entry_reading) return;
  c.entries[index].key = key;
  c.entries[index].state = entry_ready;
  Signal(Side::read);  // a reader of the new key may be waiting
}

uint32_t FifoStream::CountEntries(bool free) {
  if (!allocator) return 0;  // also: a mutex taken from a dead owner is repaired only with the data buffer
  MutexHold hold(*this);
  const fifo_shared_data& c = *control;
  Ring r = ring_of(c);
  uint32_t free_count;
  if (r.read == r.write) {
    free_count = c.fill_state == fill_empty ? r.capacity : 0;
  } else if (r.write > r.read) {
    free_count = r.capacity - (r.write - r.read);
  } else {
    free_count = r.read - r.write;
  }
  return free ? free_count : r.capacity - free_count;
}

uint32_t FifoStream::GetUsedEntryCount() { return CountEntries(false); }
uint32_t FifoStream::GetFreeEntryCount() { return CountEntries(true); }
const char* FifoStream::GetName() { return name.c_str(); }
uint32_t FifoStream::GetUsedBytes() { return allocator ? allocator->UsedBytes() : 0; }
uint32_t FifoStream::GetMappedSize() const { return allocator ? allocator->BufferSize() : 0; }

uint32_t FifoStream::GetBlockCapacity(const uint8_t* payload) const {
  if (!allocator || !payload) return 0;
  const uint32_t offset = allocator->OffsetOf(payload);
  if (allocator->PayloadAt(offset) != payload) return 0;  // outside the buffer, or not where a payload can start
  block_header header;
  std::memcpy(&header, payload - sizeof header, sizeof header);
  if (header.own_offset != offset - sizeof header) return 0;
  return std::min<uint32_t>(header.size, allocator->BufferSize() - offset);
}
uint32_t FifoStream::GetBufferSize() { return control ? load_word(control->buffer_size) : 0; }
uint32_t FifoStream::GetEntryCapacity() { return control ? load_word(control->entry_capacity) : 0; }

void FifoStream::SetEndOfStream(bool value) {
  if (control == nullptr) return;
  store_flag(control->end_of_stream, value ? 1 : 0);
  if (read_event.valid()) read_event.Set();
  if (write_event.valid()) write_event.Set();
}

bool FifoStream::IsEndOfStream() { return control != nullptr && load_flag(control->end_of_stream) != 0; }
SysEvent* FifoStream::GetReadEvent() { return events_open ? &read_event : nullptr; }
SysEvent* FifoStream::GetWriteEvent() { return events_open ? &write_event : nullptr; }

void FifoStream::CopyHeader(void* destination, uint32_t length) {
  if (destination == nullptr || length < kFifoHeaderSize || control == nullptr) return;
  std::memcpy(destination, control, kFifoHeaderSize);
}

}  // namespace libutilos
