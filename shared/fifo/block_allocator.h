// Best-fit block allocator that keeps all of its state inside the buffer it manages, linked by 32-bit offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/sys/locks.h"
#include "shared/sys/memory.h"

// The first 32 bytes of a managed buffer (little-endian). Every party that maps the buffer reads the same header.
struct allocator_header {
  uint32_t size_root;    // block at the root of the size tree; 0 when no block is free
  uint32_t offset_root;  // node at the root of the offset tree (a block offset + 12)
  uint32_t free_bytes;   // payload bytes of all free blocks
  uint32_t used_bytes;   // buffer size - 64 - free_bytes
  uint8_t reserved[16];  // zero
};
static_assert(sizeof(allocator_header) == 32, "allocator_header is 32 bytes");
static_assert(offsetof(allocator_header, size_root) == 0, "allocator_header layout");
static_assert(offsetof(allocator_header, offset_root) == 4, "allocator_header layout");
static_assert(offsetof(allocator_header, free_bytes) == 8, "allocator_header layout");
static_assert(offsetof(allocator_header, used_bytes) == 12, "allocator_header layout");
static_assert(offsetof(allocator_header, reserved) == 16, "allocator_header layout");

// The 32 bytes in front of every block, free or allocated; the payload follows directly. A tree node is three words
// (key, right, left): the size tree's node starts at `size`, the offset tree's at `own_offset`.
struct block_header {
  uint32_t size;          // payload bytes; key of the size tree
  uint32_t size_right;    // size tree children (block offsets)
  uint32_t size_left;
  uint32_t own_offset;    // offset of this header; key of the offset tree
  uint32_t offset_right;  // offset tree children (node offsets: block offset + 12)
  uint32_t offset_left;
  uint32_t next_equal;    // next free block of the same size
  uint32_t prev_equal;    // previous block of that list; 0 for the block that is the size-tree node
};
static_assert(sizeof(block_header) == 32, "block_header is 32 bytes");
static_assert(offsetof(block_header, size) == 0, "block_header layout");
static_assert(offsetof(block_header, size_right) == 4, "block_header layout");
static_assert(offsetof(block_header, size_left) == 8, "block_header layout");
static_assert(offsetof(block_header, own_offset) == 12, "block_header layout");
static_assert(offsetof(block_header, offset_right) == 16, "block_header layout");
static_assert(offsetof(block_header, offset_left) == 20, "block_header layout");
static_assert(offsetof(block_header, next_equal) == 24, "block_header layout");
static_assert(offsetof(block_header, prev_equal) == 28, "block_header layout");

// A block that BlockAllocator::Rebuild keeps: the offset of its payload, and a tag of the caller's own.
struct kept_block {
  uint32_t payload;
  uint32_t tag;
};

// Hands out and takes back blocks inside `memory`'s buffer. Any party mapping the same buffer (at any address) may
// free a block another allocated. Owns nothing: memory and lock must outlive it. Not copyable.
class BlockAllocator {
 public:
  // Attaches to the buffer of `memory`; with `init`, first writes a fresh header and one free block covering the
  // buffer (a buffer below 72 bytes gets an empty header and refuses every request). `lock` may be null.
  BlockAllocator(CMemory* memory, CLock* lock, bool init);
  virtual ~BlockAllocator() = default;
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;

  // Reserves size + 1 bytes rounded up to a multiple of 8 and zeroes the last reserved byte. Returns the payload
  // address inside the buffer, or null for a size of 0 or less, when the reservation exceeds the free bytes less 32,
  // and when no free block is large enough.
  uint8_t* Allocate(int32_t size);
  // Gives the block whose payload starts at `payload` back and merges it with free neighbours. Null, addresses
  // outside the buffer, addresses that are not an allocated payload and blocks already free are ignored.
  void Free(void* payload);

  // Rebuilds the whole state after a party died in the middle of a change, which may have left the header and the
  // trees in any state: the `count` blocks whose payloads start at the offsets in `blocks` stay allocated, as they
  // are; every other byte of the buffer becomes free space again. Sorts `blocks` by payload, then tag. An offset
  // that names no block (its header does not name it, or it reaches past the buffer) or a block that starts inside
  // one kept already is not kept (of two naming one block, the lower tag keeps it): its payload is set to 0, so
  // that the caller drops its reference. Payload bytes are not touched; allocates nothing.
  void Rebuild(kept_block* blocks, size_t count);

  // Returns the offset of `address` from the buffer start, or 0xFFFFFFFF when it lies outside the buffer.
  uint32_t OffsetOf(const void* address) const;
  // Returns the address of a payload at `offset`, or null when the offset cannot name a payload of this buffer
  // (below 64 or not below the mapped size).
  uint8_t* PayloadAt(uint32_t offset) const;
  // Returns the header's counters (read without the lock: a snapshot).
  uint32_t FreeBytes() const;
  uint32_t UsedBytes() const;
  // Returns the address of the header's free-bytes word, which changes with every allocation and free (for
  // watching without the lock), or null without a header.
  const uint32_t* FreeBytesWord() const { return header ? &header->free_bytes : nullptr; }
  // Returns this party's mapped buffer size.
  uint32_t BufferSize() const { return buffer_size_; }

 private:
  uint32_t Splay(uint32_t* root, uint32_t key) const;
  void TreeInsert(uint32_t* root, uint32_t node) const;
  void TreeRemove(uint32_t* root, uint32_t node) const;
  void SizeInsert(uint32_t block) const;
  void SizeRemove(uint32_t block, bool at_root) const;
  uint32_t TreeMax(uint32_t node) const;
  uint32_t TreeMin(uint32_t node) const;
  bool IsNode(uint32_t offset) const;
  bool IsBlock(uint32_t offset) const;
  // True when a block header at `block` names itself and ends inside the buffer where a block may end.
  bool IsWholeBlock(uint32_t block) const;
  uint32_t* Word(uint32_t offset) const;
  block_header* Block(uint32_t offset) const;

  CMemory* memory;
  CLock* lock;
  allocator_header* header;
  uint8_t* base_ = nullptr;
  uint32_t buffer_size_ = 0;
  uint32_t step_limit_ = 0;  // bound on any tree walk, so corrupt links cannot loop forever
};
