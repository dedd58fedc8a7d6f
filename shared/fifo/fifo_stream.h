// Packet FIFO shared by processes through named shared memory (or by threads through the heap): the public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/fifo/fifo_control.h"
#include "shared/sys/kernel_objects.h"
#include "shared/sys/locks.h"
#include "shared/sys/memory.h"

class BlockAllocator;

namespace libutilos {

// The FIFO operations every party uses. Sizes, indices, keys and counts are unsigned 32-bit unless stated; time-outs
// are in milliseconds (platform::kWaitInfinite waits without limit). A payload is a pointer into this process's view
// of the data buffer: it stays valid until the block is committed, cancelled, released or requeued, and is owned by
// the FIFO (never freed by the caller).
//
// A write is AcquireWriteBlock[Timed], filling the payload, then exactly one of CommitWriteBlock or CancelWriteBlock.
// A read is AcquireReadBlock[Timed], using the payload, then ReleaseReadBlock or RequeueReadBlock with the index that
// the acquire returned.
class FifoStreamBase {
 public:
  virtual ~FifoStreamBase() = default;

  // Creates the data buffer on the heap (local FIFO). Tries size, then size less a quarter, then less a half.
  // Returns false for a shared FIFO and for a size above kFifoMaxBufferSize; throws smart::module_error ("580.00",
  // 0, size less three quarters) when no attempt can be allocated.
  virtual bool CreateLocal(uint32_t size, uint32_t entry_count) = 0;
  // Creates or opens the data buffer N + "_SharedBuffer" (whole 4 KiB pages, at least one; not locked into RAM).
  // Tries size, then size less a quarter, then less a half. Returns false for a local FIFO, for an empty name, for
  // a size above kFifoMaxBufferSize and when the FIFO's mutex, events or control block are missing; throws
  // smart::module_error ("580.00", 1, size less three quarters) when no attempt can be mapped.
  virtual bool CreateShared(uint32_t size, uint32_t entry_count) = 0;
  // Drops this party's data buffer and events and writes 0 into the shared buffer size. Nothing when not created.
  virtual void Close() = 0;
  // Does nothing.
  virtual void Noop() = 0;
  // Frees every block, empties the queue and clears end of stream. Only while no party holds a block.
  virtual void Reset() = 0;

  // Returns the oldest ready packet committed under `key` and stores its entry index in *index; null when there is
  // none (or after Reset until the next AcquireWriteBlock). Never waits.
  virtual uint8_t* AcquireReadBlock(uint32_t* index, uint32_t key) = 0;
  // As AcquireReadBlock, waiting up to `timeout_ms` for a commit. Returns null on time-out, and after a wake-up
  // (commit of another key, a change of the end-of-stream mark) that still finds no packet of the key. A mark
  // that stays set, or a pending Reset, does not shorten the wait.
  virtual uint8_t* AcquireReadBlockTimed(uint32_t timeout_ms, uint32_t* index, uint32_t key) = 0;
  // Frees the packet's block; the read index passes every released packet at the head. An index that is not
  // currently handed to a reader is ignored.
  virtual void ReleaseReadBlock(uint32_t index) = 0;
  // Makes the packet ready again, in place, under `key`. An index not currently handed to a reader is ignored.
  virtual void RequeueReadBlock(uint32_t index, uint32_t key) = 0;

  // Returns a block of `size` bytes for the single pending write, or null when the ring is full, a write is already
  // pending (by any party), size is not positive or the buffer has no room. Never waits.
  virtual uint8_t* AcquireWriteBlock(int32_t size) = 0;
  // As AcquireWriteBlock, waiting up to `timeout_ms` for room. Returns null on time-out, and after a wake-up
  // (release, end of stream) that still finds no room.
  virtual uint8_t* AcquireWriteBlockTimed(uint32_t timeout_ms, int32_t size) = 0;
  // Queues the pending block under `key` and wakes waiting readers.
  virtual void CommitWriteBlock(uint32_t key) = 0;
  // Frees the pending block.
  virtual void CancelWriteBlock() = 0;

  // Returns the entries in the queue (ready, being read, or released but not yet passed). 0 when not created.
  virtual uint32_t GetUsedEntryCount() = 0;
  // Returns the ring capacity less the used entries. 0 when not created.
  virtual uint32_t GetFreeEntryCount() = 0;
  // Returns the base name; the text is owned by the FIFO.
  virtual const char* GetName() = 0;
  // Returns the data buffer's bytes in use (payloads plus block headers beyond the first); 0 when not created.
  virtual uint32_t GetUsedBytes() = 0;
  // Returns the buffer size recorded in the control block by the last Create of any party (0 after a Close).
  virtual uint32_t GetBufferSize() = 0;
  // Returns the current ring capacity (the entry count, or 4096 while grown).
  virtual uint32_t GetEntryCapacity() = 0;
  // Sets or clears the end-of-stream mark and wakes every waiter on both sides.
  virtual void SetEndOfStream(bool value) = 0;
  // Returns the end-of-stream mark.
  virtual bool IsEndOfStream() = 0;
  // Returns the event that commits signal (owned by the FIFO; null before Create and after Close).
  virtual SysEvent* GetReadEvent() = 0;
  // Returns the event that releases signal (owned by the FIFO; null before Create and after Close).
  virtual SysEvent* GetWriteEvent() = 0;
  // Copies the 32-byte control-block header to `destination` when it is not null and length is at least 32.
  virtual void CopyHeader(void* destination, uint32_t length) = 0;
};

// The FIFO over named shared memory (shared) or the heap (local). A shared FIFO named N uses the mutex N + "_Lock",
// the manual-reset events N + "_ReadEvent" and N + "_WriteEvent", the control block N + "_SharedData" (49184 bytes)
// and the data buffer N + "_SharedBuffer". Every party of one FIFO passes the same size and entry count (1 to 4096).
// Any operation that takes the mutex from a party that died holding it first repairs what that party left half
// done (docs/named-objects.md): the packets entries refer to stay, the rest of the buffer is free again.
// Non-copyable; one object may be used by several threads.
class FifoStream : public FifoStreamBase {
 public:
  // Creates or opens the mutex, the events and (shared mode) the control block. Failures show as a failing Create.
  FifoStream(const char* name, bool shared);
  ~FifoStream() override;
  FifoStream(const FifoStream&) = delete;
  FifoStream& operator=(const FifoStream&) = delete;

  bool CreateLocal(uint32_t size, uint32_t entry_count) override;
  bool CreateShared(uint32_t size, uint32_t entry_count) override;
  void Close() override;
  void Noop() override;
  void Reset() override;
  uint8_t* AcquireReadBlock(uint32_t* index, uint32_t key) override;
  uint8_t* AcquireReadBlockTimed(uint32_t timeout_ms, uint32_t* index, uint32_t key) override;
  void ReleaseReadBlock(uint32_t index) override;
  void RequeueReadBlock(uint32_t index, uint32_t key) override;
  uint8_t* AcquireWriteBlock(int32_t size) override;
  uint8_t* AcquireWriteBlockTimed(uint32_t timeout_ms, int32_t size) override;
  void CommitWriteBlock(uint32_t key) override;
  void CancelWriteBlock() override;
  uint32_t GetUsedEntryCount() override;
  uint32_t GetFreeEntryCount() override;
  const char* GetName() override;
  uint32_t GetUsedBytes() override;
  uint32_t GetBufferSize() override;
  uint32_t GetEntryCapacity() override;
  void SetEndOfStream(bool value) override;
  bool IsEndOfStream() override;
  SysEvent* GetReadEvent() override;
  SysEvent* GetWriteEvent() override;
  void CopyHeader(void* destination, uint32_t length) override;

  // As AcquireReadBlockTimed, for the reader of a data FIFO, whose writer commits every packet before it marks the
  // end of stream: also returns null at once when the end is marked and no packet of the key is ready, instead of
  // waiting for a packet that cannot come. A null result with the mark set is therefore the end of the data.
  uint8_t* AcquireDataBlockTimed(uint32_t timeout_ms, uint32_t* index, uint32_t key);

  // Returns the size of this party's own view of the data buffer (0 when not created): the bound of every payload
  // it is handed. Unlike GetBufferSize it does not change when another party creates or closes the FIFO.
  uint32_t GetMappedSize() const;
  // Returns how many bytes may be read at `payload`, a packet this FIFO handed out: the payload size its block
  // header records, bounded by the end of this party's view. Returns 0 when `payload` is not the payload of a block
  // of this buffer (the header's own offset must name the block in front of it), so that a header another party
  // damaged can never widen a read beyond the mapping.
  uint32_t GetBlockCapacity(const uint8_t* payload) const;

  // For the only reader of a FIFO when it starts: releases, as ReleaseReadBlock does, every packet still handed to
  // a reader (state reading), which only a reader that died before its release can have left. Returns how many.
  uint32_t ReclaimReadBlocks();
  // For the only writer of a FIFO when it starts: cancels, as CancelWriteBlock does, a write left pending by a
  // writer that died before its commit. Returns true when one was pending.
  bool ReclaimPendingWrite();

 private:
  class MutexHold;
  enum class Side { read, write };

  bool OpenEvents(bool named);
  // The three attempts of both Create operations (size, then a quarter less, then half less), each made by the
  // mode's own attempt; opens the events after the one that succeeds. Refuses sizes above kFifoMaxBufferSize.
  bool CreateBuffer(uint32_t size, uint32_t entry_count);
  bool CreateSharedAttempt(uint32_t attempt_size, uint32_t entry_count);
  bool CreateLocalAttempt(uint32_t attempt_size, uint32_t entry_count);
  uint8_t* TryAcquireRead(uint32_t* index, uint32_t key);
  uint8_t* TryAcquireWrite(int32_t size);
  // Waits for the other side's signal: retries `attempt` in one mutex hold with arming the event, so no commit or
  // release can slip between a failed try and the wait. Returns the attempt's result or null.
  // With `end_ends_wait`, a reader also returns null once the end of stream is marked and the attempt fails.
  template <typename Attempt>
  uint8_t* WaitAndRetry(Side side, uint32_t timeout_ms, bool end_ends_wait, Attempt attempt);
  void AdvanceIndex(bool write);
  // Under the mutex, right after a commit filled the ring: grows it to the whole entry table when it can.
  void Grow();
  // Under the mutex, right after a release emptied the ring: shrinks a grown ring back to the entry count.
  void Shrink();
  // Under the mutex: passes the read index over the released entries at the head of the queue.
  void PassReleasedHead();
  // Under the mutex taken from a party that died holding it: brings the ring back to a state that whole
  // operations leave (completing or undoing what the dead party left half done) and rebuilds the allocator from
  // the blocks the entries refer to. Needs the data buffer.
  void RepairAfterDeadOwner();
  // Under the mutex: frees the block of the entry at `index` (handed to a reader), passes the read index over
  // released entries at the head and wakes a waiting writer.
  void ReleaseHeld(uint32_t index);
  // Under the mutex: frees the pending write's block. Returns false when no write is pending.
  bool CancelPending();
  uint32_t CountEntries(bool free);
  void Signal(Side side);
  uint8_t* PayloadOf(uint32_t block_offset) const;
  bool ResetPending() const;

  std::string name;
  bool shared;
  std::unique_ptr<BlockAllocator> allocator;
  CEmptyLock allocator_lock;
  std::unique_ptr<CMemory> data_memory;
  SysLock mutex;
  SysEvent read_event;
  SysEvent write_event;
  fifo_shared_data* control = nullptr;
  std::unique_ptr<fifo_shared_data> local_control;
  std::unique_ptr<SysMem> control_mapping;
  bool events_open = false;
};

}  // namespace libutilos
