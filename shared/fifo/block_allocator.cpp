// Best-fit block allocator over two top-down splay trees kept inside the managed buffer.
#include "shared/fifo/block_allocator.h"

#include <algorithm>
#include <cstring>

#include "shared/fifo/fifo_step.h"

namespace {

using libutilos::fifo_step;

// Every structure lives in the buffer, so nothing may be linked by pointer: a node is named by its offset, and
// offsets below this value read as "none".
constexpr uint32_t kFirstBlock = 32;
constexpr uint32_t kHeaderSize = 32;
// Offset of the offset-tree node inside a block header (the `own_offset` word).
constexpr uint32_t kOffsetNode = 12;
// Stands for the splay's assembly header, which lives on the stack, not in the buffer.
constexpr uint32_t kAssembly = 1;

// Word indices of a tree node: key, right child, left child.
constexpr int kKey = 0;
constexpr int kRight = 1;
constexpr int kLeft = 2;

}  // namespace

BlockAllocator::BlockAllocator(CMemory* memory, CLock* lock, bool init)
    : memory(memory), lock(lock), header(nullptr) {
  if (memory == nullptr || memory->base() == nullptr || memory->size() < sizeof(allocator_header)) return;
  base_ = memory->base();
  buffer_size_ = memory->size();
  header = reinterpret_cast<allocator_header*>(base_);
  step_limit_ = buffer_size_ / kHeaderSize + 8;
  if (!init) return;

  CLocker hold(lock);
  std::memset(header, 0, sizeof(allocator_header));
  // Too small for one block with a payload: an empty header refuses every request.
  if (buffer_size_ < 2 * kHeaderSize + 8) return;
  block_header* first = Block(kFirstBlock);
  std::memset(first, 0, sizeof(block_header));
  first->size = buffer_size_ - 2 * kHeaderSize;
  first->own_offset = kFirstBlock;
  header->free_bytes = first->size;
  header->used_bytes = 0;
  SizeInsert(kFirstBlock);
  TreeInsert(&header->offset_root, kFirstBlock + kOffsetNode);
}

uint32_t* BlockAllocator::Word(uint32_t offset) const {
  return reinterpret_cast<uint32_t*>(base_ + offset);
}

block_header* BlockAllocator::Block(uint32_t offset) const {
  return reinterpret_cast<block_header*>(base_ + offset);
}

// A link names a node only when the node's three words lie inside this party's mapping; anything else is "none",
// whatever another party or a stale header may have written. A size-tree node is a block: before any word of it
// beyond the node's three is read or written (its own offset, its list links), IsBlock must hold, since the last
// node the buffer can hold is only 12 bytes from its end.
bool BlockAllocator::IsNode(uint32_t offset) const {
  return offset >= kFirstBlock && offset % 4 == 0 && uint64_t{offset} + 12 <= buffer_size_;
}

bool BlockAllocator::IsBlock(uint32_t offset) const {
  return offset >= kFirstBlock && offset % 8 == 0 && uint64_t{offset} + kHeaderSize <= buffer_size_;
}

// Blocks tile the buffer from offset 32 in steps of 8 bytes; only the last one may end at a buffer end that is not
// such a step. A header that says otherwise was never written by an allocation, and a block after it would start
// where no header may lie.
bool BlockAllocator::IsWholeBlock(uint32_t block) const {
  if (!IsBlock(block)) return false;
  const block_header* b = Block(block);
  const uint64_t end = uint64_t{block} + kHeaderSize + b->size;
  return b->own_offset == block && end <= buffer_size_ && (end % 8 == 0 || end == buffer_size_);
}

uint32_t BlockAllocator::OffsetOf(const void* address) const {
  return memory ? memory->OffsetOf(address) : CMemory::kNoOffset;
}

uint8_t* BlockAllocator::PayloadAt(uint32_t offset) const {
  if (header == nullptr || offset < kFirstBlock + kHeaderSize || offset >= buffer_size_) return nullptr;
  return base_ + offset;
}

uint32_t BlockAllocator::FreeBytes() const {
  return header ? __atomic_load_n(&header->free_bytes, __ATOMIC_RELAXED) : 0;
}

uint32_t BlockAllocator::UsedBytes() const {
  return header ? __atomic_load_n(&header->used_bytes, __ATOMIC_RELAXED) : 0;
}

// Top-down splay (Sleator and Tarjan). The assembly header's left and right live in locals; kAssembly names it.
uint32_t BlockAllocator::Splay(uint32_t* root, uint32_t key) const {
  uint32_t t = *root;
  if (!IsNode(t)) return 0;
  uint32_t assembly_left = 0;   // root of the tree of nodes greater than the key
  uint32_t assembly_right = 0;  // root of the tree of nodes less than the key
  uint32_t l = kAssembly;
  uint32_t r = kAssembly;
  auto set_right = [&](uint32_t node, uint32_t value) {
    if (node == kAssembly) assembly_right = value; else Word(node)[kRight] = value;
  };
  auto set_left = [&](uint32_t node, uint32_t value) {
    if (node == kAssembly) assembly_left = value; else Word(node)[kLeft] = value;
  };
  for (uint32_t steps = 0; steps < step_limit_; ++steps) {
    uint32_t* tw = Word(t);
    if (key < tw[kKey]) {
      uint32_t y = tw[kLeft];
      if (!IsNode(y)) break;
      if (key < Word(y)[kKey]) {  // rotate right
        tw[kLeft] = Word(y)[kRight];
        Word(y)[kRight] = t;
        t = y;
        if (!IsNode(Word(t)[kLeft])) break;
      }
      set_left(r, t);  // link right
      r = t;
      t = Word(t)[kLeft];
    } else if (key > tw[kKey]) {
      uint32_t y = tw[kRight];
      if (!IsNode(y)) break;
      if (key > Word(y)[kKey]) {  // rotate left
        tw[kRight] = Word(y)[kLeft];
        Word(y)[kLeft] = t;
        t = y;
        if (!IsNode(Word(t)[kRight])) break;
      }
      set_right(l, t);  // link left
      l = t;
      t = Word(t)[kRight];
    } else {
      break;
    }
  }
  uint32_t* tw = Word(t);
  set_right(l, IsNode(tw[kLeft]) ? tw[kLeft] : 0);  // assemble
  set_left(r, IsNode(tw[kRight]) ? tw[kRight] : 0);
  tw[kLeft] = assembly_right;
  tw[kRight] = assembly_left;
  *root = t;
  return t;
}

void BlockAllocator::TreeInsert(uint32_t* root, uint32_t node) const {
  uint32_t* n = Word(node);
  uint32_t t = Splay(root, n[kKey]);
  if (t == 0) {
    n[kLeft] = n[kRight] = 0;
  } else if (n[kKey] < Word(t)[kKey]) {
    n[kLeft] = Word(t)[kLeft];
    n[kRight] = t;
    Word(t)[kLeft] = 0;
  } else {
    n[kRight] = Word(t)[kRight];
    n[kLeft] = t;
    Word(t)[kRight] = 0;
  }
  *root = node;
}

void BlockAllocator::TreeRemove(uint32_t* root, uint32_t node) const {
  uint32_t key = Word(node)[kKey];
  uint32_t t = Splay(root, key);
  if (t == 0 || Word(t)[kKey] != key) return;
  uint32_t* tw = Word(t);
  if (!IsNode(tw[kLeft])) {
    *root = IsNode(tw[kRight]) ? tw[kRight] : 0;
    return;
  }
  // The greatest node of the left subtree comes to its top without a right child and takes t's place.
  uint32_t x = Splay(&tw[kLeft], key);
  Word(x)[kRight] = tw[kRight];
  *root = x;
}

uint32_t BlockAllocator::TreeMax(uint32_t node) const {
  if (!IsNode(node)) return 0;
  for (uint32_t steps = 0; steps < step_limit_ && IsNode(Word(node)[kRight]); ++steps) node = Word(node)[kRight];
  return node;
}

uint32_t BlockAllocator::TreeMin(uint32_t node) const {
  if (!IsNode(node)) return 0;
  for (uint32_t steps = 0; steps < step_limit_ && IsNode(Word(node)[kLeft]); ++steps) node = Word(node)[kLeft];
  return node;
}

// Each free size is one tree node; further blocks of that size hang in a list right behind it, newest first.
void BlockAllocator::SizeInsert(uint32_t block) const {
  block_header* b = Block(block);
  uint32_t t = Splay(&header->size_root, b->size);
  if (IsBlock(t) && Block(t)->size == b->size) {
    block_header* node = Block(t);
    b->next_equal = node->next_equal;
    b->prev_equal = t;
    if (IsBlock(node->next_equal)) Block(node->next_equal)->prev_equal = block;
    node->next_equal = block;
    return;
  }
  b->next_equal = b->prev_equal = 0;
  TreeInsert(&header->size_root, block);
}

void BlockAllocator::SizeRemove(uint32_t block, bool at_root) const {
  block_header* b = Block(block);
  if (IsBlock(b->prev_equal)) {  // a list member: bridge over it
    Block(b->prev_equal)->next_equal = b->next_equal;
    if (IsBlock(b->next_equal)) Block(b->next_equal)->prev_equal = b->prev_equal;
    return;
  }
  if (!IsBlock(b->next_equal)) {
    TreeRemove(&header->size_root, block);
    return;
  }
  if (!at_root) Splay(&header->size_root, b->size);
  if (header->size_root != block) return;  // corrupt links: leave the tree as it is
  uint32_t follower = b->next_equal;
  block_header* f = Block(follower);
  f->size_left = b->size_left;
  f->size_right = b->size_right;
  f->prev_equal = 0;
  header->size_root = follower;
}

uint8_t* BlockAllocator::Allocate(int32_t size) {
  if (size <= 0 || header == nullptr) return nullptr;
  CLocker hold(lock);
  // size + 1 rounded up to 8, in 64 bits so that no request can wrap round.
  const int64_t need = (int64_t{size} + 8) & ~int64_t{7};
  if (need > int64_t{header->free_bytes} - 32) return nullptr;

  uint32_t t = Splay(&header->size_root, static_cast<uint32_t>(need));
  if (t == 0) return nullptr;
  const bool at_root = Block(t)->size >= need;
  uint32_t chosen = at_root ? t : TreeMin(Block(t)->size_right);
  // A corrupt tree: refuse rather than hand out memory outside the block.
  if (!IsWholeBlock(chosen) || Block(chosen)->size < need) return nullptr;
  block_header* c = Block(chosen);
  fifo_step("allocate-splayed");
  SizeRemove(chosen, at_root);
  fifo_step("allocate-size-removed");
  TreeRemove(&header->offset_root, chosen + kOffsetNode);
  fifo_step("allocate-offset-removed");

  // Signed: a block smaller than need + 32 must not split into a "huge" remainder.
  const int64_t rest = int64_t{c->size} - need - kHeaderSize;
  uint32_t taken;
  if (rest >= 8) {
    uint32_t split = chosen + kHeaderSize + static_cast<uint32_t>(need);
    memory->Commit(base_ + split, kHeaderSize);
    block_header* s = Block(split);
    std::memset(s, 0, sizeof(block_header));
    s->size = static_cast<uint32_t>(rest);
    s->own_offset = split;
    c->size = static_cast<uint32_t>(need);
    fifo_step("allocate-split-made");
    SizeInsert(split);
    fifo_step("allocate-split-sized");
    TreeInsert(&header->offset_root, split + kOffsetNode);
    fifo_step("allocate-split-placed");
    taken = static_cast<uint32_t>(need) + kHeaderSize;
  } else {
    memory->Commit(base_ + chosen + kHeaderSize, c->size);
    taken = c->size;
  }
  header->free_bytes -= taken;
  header->used_bytes += taken;
  fifo_step("allocate-counted");
  c->size_right = c->size_left = 0;
  c->offset_right = c->offset_left = 0;
  c->next_equal = c->prev_equal = 0;
  uint8_t* payload = base_ + chosen + kHeaderSize;
  payload[need - 1] = 0;
  fifo_step("allocate-done");
  return payload;
}

void BlockAllocator::Free(void* payload) {
  if (payload == nullptr || header == nullptr) return;
  CLocker hold(lock);
  uint32_t offset = OffsetOf(payload);
  if (offset == CMemory::kNoOffset || offset < kFirstBlock + kHeaderSize) return;
  uint32_t block = offset - kHeaderSize;
  block_header* b = Block(block);
  if (!IsWholeBlock(block)) return;

  // Find the following block (when it is free) and the free block with the greatest offset below b.
  uint32_t candidate = 0;  // its offset-tree node
  uint32_t following_node = 0;
  uint32_t following = block + kHeaderSize + b->size;
  if (uint64_t{following} + kHeaderSize <= buffer_size_) {
    uint32_t t = Splay(&header->offset_root, following);
    if (t != 0 && Word(t)[kKey] == following) {
      following_node = t;
      candidate = TreeMax(Word(t)[kLeft]);
    } else if (t != 0) {
      candidate = Word(t)[kKey] < following ? t : TreeMax(Word(t)[kLeft]);
    }
  } else {
    // The block ends the buffer. When it is free already the splay brings it to the root: it is its own candidate,
    // so that the test below sees it and the second free is ignored.
    uint32_t t = Splay(&header->offset_root, block);
    if (t != 0) candidate = Word(t)[kKey] <= block ? t : TreeMax(Word(t)[kLeft]);
  }
  // A block that is free already, or whose header lies inside a free block, is not freed (again): its bytes would
  // be handed out twice.
  const uint32_t previous = candidate ? Word(candidate)[kKey] : 0;
  if (candidate != 0 && IsBlock(previous) &&
      (previous == block || uint64_t{previous} + kHeaderSize + Block(previous)->size > block)) {
    return;
  }

  fifo_step("free-splayed");
  header->free_bytes += b->size;
  header->used_bytes -= b->size;
  fifo_step("free-counted");
  if (following_node != 0) {
    block_header* f = Block(following);
    SizeRemove(following, false);
    fifo_step("free-following-size-removed");
    TreeRemove(&header->offset_root, following_node);
    fifo_step("free-following-removed");
    b->size += f->size + kHeaderSize;
    f->own_offset = 0;  // the absorbed header is now payload; it must never pass for a block again
    header->free_bytes += kHeaderSize;
    header->used_bytes -= kHeaderSize;
    fifo_step("free-following-merged");
  }
  if (candidate != 0 && IsBlock(previous) && uint64_t{previous} + kHeaderSize + Block(previous)->size == block) {
    SizeRemove(previous, false);
    fifo_step("free-previous-size-removed");
    block_header* p = Block(previous);
    p->size += b->size + kHeaderSize;
    b->own_offset = 0;
    header->free_bytes += kHeaderSize;
    header->used_bytes -= kHeaderSize;
    fifo_step("free-previous-merged");
    SizeInsert(previous);
    fifo_step("free-done");
    return;
  }
  SizeInsert(block);
  fifo_step("free-size-inserted");
  TreeInsert(&header->offset_root, block + kOffsetNode);
  fifo_step("free-done");
}

// Nothing in the trees is trusted: a party killed in the middle of a change may have left them in any state. Only
// the kept blocks' own headers are read, and those no change of another block ever writes.
void BlockAllocator::Rebuild(kept_block* blocks, size_t count) {
  if (header == nullptr) return;
  CLocker hold(lock);
  std::memset(header, 0, sizeof(allocator_header));
  if (buffer_size_ < 2 * kHeaderSize + 8) return;

  for (size_t i = 0; i < count; ++i) {
    const uint32_t payload = blocks[i].payload;
    const uint32_t block = payload - kHeaderSize;
    if (payload < kFirstBlock + kHeaderSize || !IsWholeBlock(block) || Block(block)->size == 0) {
      blocks[i].payload = 0;
    }
  }
  // In buffer order (the ones not kept first); of two naming one block, the lower tag comes first and keeps it.
  std::sort(blocks, blocks + count, [](const kept_block& a, const kept_block& b) {
    return a.payload != b.payload ? a.payload < b.payload : a.tag < b.tag;
  });

  uint32_t cursor = kFirstBlock;  // where the next block starts
  uint32_t previous = 0;          // the kept block that ends at the cursor, 0 for none
  uint32_t free_bytes = 0;
  // The bytes from the cursor to `end` become one free block; a rest too small for a block stays with the block in
  // front of it, so that blocks go on tiling the buffer.
  auto free_up_to = [&](uint32_t end) {
    const uint32_t gap = end - cursor;
    if (gap >= kHeaderSize + 8) {
      memory->Commit(base_ + cursor, kHeaderSize);
      block_header* f = Block(cursor);
      std::memset(f, 0, sizeof(block_header));
      f->size = gap - kHeaderSize;
      f->own_offset = cursor;
      SizeInsert(cursor);
      TreeInsert(&header->offset_root, cursor + kOffsetNode);
      free_bytes += f->size;
    } else if (gap > 0 && previous != 0) {
      Block(previous)->size += gap;
    }
  };
  for (size_t i = 0; i < count; ++i) {
    if (blocks[i].payload == 0) continue;
    const uint32_t block = blocks[i].payload - kHeaderSize;
    if (block < cursor) {  // inside a block kept already, or that block again
      blocks[i].payload = 0;
      continue;
    }
    free_up_to(block);
    block_header* b = Block(block);
    b->size_right = b->size_left = 0;
    b->offset_right = b->offset_left = 0;
    b->next_equal = b->prev_equal = 0;
    previous = block;
    cursor = block + kHeaderSize + b->size;
  }
  free_up_to(buffer_size_);
  header->free_bytes = free_bytes;
  header->used_bytes = buffer_size_ - 2 * kHeaderSize - free_bytes;
}
