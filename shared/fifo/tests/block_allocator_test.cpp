// Block allocator: the layout of a fresh buffer, rounding and refusal, merging, reuse order, a randomised model
// check against a reference, frees through a second mapping, hostile input, and the rebuild around given blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/virtual_memory.h"
#include "shared/fifo/block_allocator.h"
#include "shared/fifo/tests/allocator_check.h"
#include "shared/sys/memory.h"

namespace {

using allocator_check::block_at;
using allocator_check::header_of;

// A heap buffer with an allocator initialised over it.
struct Heap {
  explicit Heap(uint32_t size) {
    memory.Alloc(size);
    std::memset(memory.base(), 0xA5, size);  // the allocator must not rely on zeroed memory
    allocator = std::make_unique<BlockAllocator>(&memory, &lock, true);
  }
  uint8_t* base() { return memory.base(); }
  uint32_t offset(const uint8_t* payload) { return static_cast<uint32_t>(payload - base()) - 32; }
  const allocator_header& header() { return header_of(base()); }

  CStdHeapMemory memory;
  CEmptyLock lock;
  std::unique_ptr<BlockAllocator> allocator;
};

TEST(BlockAllocator, FreshBufferHasOneFreeBlock) {
  Heap heap(4096);
  EXPECT_EQ(heap.header().size_root, 32u);
  EXPECT_EQ(heap.header().offset_root, 44u);
  EXPECT_EQ(heap.header().free_bytes, 4032u);
  EXPECT_EQ(heap.header().used_bytes, 0u);
  EXPECT_EQ(block_at(heap.base(), 32).size, 4032u);
  EXPECT_EQ(block_at(heap.base(), 32).own_offset, 32u);
  allocator_check::check(heap.base(), 4096, {});
}

// One request on a fresh 4096-byte buffer.
struct FirstRequest {
  int32_t size;
  bool granted;
  uint32_t need;        // bytes reserved: size + 1 rounded up to 8
  uint32_t block_size;  // payload size of the chosen block afterwards
  uint32_t free_bytes;  // afterwards
  uint32_t used_bytes;
  uint32_t split_at;    // offset of the free remainder, 0 when none
};

TEST(BlockAllocator, RoundingAndRefusalOnAFreshBuffer) {
  const FirstRequest cases[] = {
      {1, true, 8, 8, 4032 - 40, 40, 72},
      {7, true, 8, 8, 4032 - 40, 40, 72},
      {8, true, 16, 16, 4032 - 48, 48, 80},
      {3999, true, 4000, 4032, 0, 4032, 0},  // rest 0: the whole block, no split
      {3992, true, 4000, 4032, 0, 4032, 0},
      {3984, true, 3992, 3992, 8, 4024, 4056},  // rest exactly 8: split
      {4000, false, 0, 0, 4032, 0, 0},          // need 4008 > 4032 - 32
      {0, false, 0, 0, 4032, 0, 0},
      {-5, false, 0, 0, 4032, 0, 0},
      {INT_MAX, false, 0, 0, 4032, 0, 0},  // size + 8 must not wrap round
  };
  for (const FirstRequest& c : cases) {
    SCOPED_TRACE(c.size);
    Heap heap(4096);
    uint8_t* p = heap.allocator->Allocate(c.size);
    ASSERT_EQ(p != nullptr, c.granted);
    EXPECT_EQ(heap.header().free_bytes, c.free_bytes);
    EXPECT_EQ(heap.header().used_bytes, c.used_bytes);
    if (!p) continue;
    EXPECT_EQ(heap.offset(p), 32u);
    EXPECT_EQ(block_at(heap.base(), 32).size, c.block_size);
    EXPECT_EQ(p[c.need - 1], 0) << "the last reserved byte is zeroed";
    if (c.split_at) {
      EXPECT_EQ(block_at(heap.base(), c.split_at).own_offset, c.split_at);
      EXPECT_EQ(heap.header().size_root, c.split_at);
    } else {
      EXPECT_EQ(heap.header().size_root, 0u);
    }
    allocator_check::check(heap.base(), 4096, {32});
  }
}

// Frees in a given order after allocating three blocks A, B, C; the free blocks that remain.
struct MergeCase {
  const char* name;
  std::vector<int> free_order;  // indices into {A, B, C}
  std::vector<std::pair<int, uint32_t>> expected_free;  // (block index, payload size)
};

TEST(BlockAllocator, FreedNeighboursMerge) {
  // A, B and C take 64 bytes each (need 64 + header 32); the tail is one free block after C.
  const MergeCase cases[] = {
      {"B then A merges A with the free B after it", {1, 0}, {{0, 64 + 32 + 64}}},
      {"A then B merges B into A", {0, 1}, {{0, 64 + 32 + 64}}},
      {"C merges with the free tail", {2}, {{2, 4096 - 224 - 32}}},
      {"all three become one block", {0, 2, 1}, {{0, 4032}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Heap heap(4096);
    uint8_t* blocks[3];
    for (auto& b : blocks) b = heap.allocator->Allocate(60);
    std::set<uint32_t> allocated;
    for (auto* b : blocks) allocated.insert(heap.offset(b));
    for (int i : c.free_order) {
      heap.allocator->Free(blocks[i]);
      allocated.erase(heap.offset(blocks[i]));
    }
    auto free_blocks = allocator_check::check(heap.base(), 4096, allocated);
    for (auto& [index, size] : c.expected_free) {
      ASSERT_EQ(free_blocks.count(heap.offset(blocks[index])), 1u);
      EXPECT_EQ(free_blocks[heap.offset(blocks[index])], size);
    }
  }
}

TEST(BlockAllocator, LastBlockMergesWithFreePredecessor) {
  Heap heap(4096);
  uint8_t* a = heap.allocator->Allocate(100);
  uint8_t* b = heap.allocator->Allocate(3863);  // need 3864 leaves no room to split: b is the last block
  ASSERT_TRUE(a && b);
  EXPECT_EQ(heap.header().free_bytes, 0u);
  heap.allocator->Free(a);
  heap.allocator->Free(b);
  auto free_blocks = allocator_check::check(heap.base(), 4096, {});
  EXPECT_EQ(free_blocks.size(), 1u);
  EXPECT_EQ(free_blocks[32], 4032u);
}

TEST(BlockAllocator, EqualSizesAreReusedNewestFirstAfterTheTreeNode) {
  Heap heap(8192);
  uint8_t* p[7];
  for (auto& x : p) x = heap.allocator->Allocate(56);  // 64-byte blocks, kept apart by the odd ones
  heap.allocator->Free(p[1]);  // becomes the size-tree node
  heap.allocator->Free(p[3]);  // hangs behind it
  heap.allocator->Free(p[5]);  // directly behind the node, before p[3]
  EXPECT_EQ(heap.allocator->Allocate(56), p[1]);
  EXPECT_EQ(heap.allocator->Allocate(56), p[5]);
  EXPECT_EQ(heap.allocator->Allocate(56), p[3]);
}

// Reference model: the allocator against a plain map of blocks, over random requests and frees, through two
// mappings of one shared buffer at different addresses.
TEST(BlockAllocator, RandomisedAgainstReferenceThroughTwoMappings) {
  const std::string name = "alloc-model-" + std::to_string(::getpid());
  const uint32_t size = 64 * 1024;
  CSharedMemory first(false);
  CSharedMemory second(false);
  ASSERT_TRUE(first.Create(size / 4096, name));
  ASSERT_TRUE(second.Create(size / 4096, name));
  ASSERT_NE(first.base(), second.base());
  CEmptyLock lock;
  BlockAllocator a(&first, &lock, true);
  BlockAllocator b(&second, &lock, false);  // attaches without writing

  std::mt19937 random(12345);
  std::set<uint32_t> allocated;
  std::vector<uint32_t> order;
  for (int step = 0; step < 20000; ++step) {
    const bool allocate = allocated.empty() || random() % 100 < 55;
    BlockAllocator& party = random() % 2 ? a : b;
    uint8_t* base = party.PayloadAt(64) - 64;
    if (allocate) {
      const int32_t request = random() % 8 == 0 ? static_cast<int32_t>(random() % 9000) + 1
                                                 : static_cast<int32_t>(random() % 300) + 1;
      const uint32_t need = (static_cast<uint32_t>(request) + 8) & ~7u;
      auto free_blocks = allocator_check::check(base, size, allocated);
      uint32_t best = 0;
      for (auto& [offset, payload] : free_blocks) {
        if (payload >= need && (best == 0 || payload < best)) best = payload;
      }
      const bool expect = best != 0 && need + 32 <= header_of(base).free_bytes;
      uint8_t* p = party.Allocate(request);
      ASSERT_EQ(p != nullptr, expect) << "step " << step;
      if (!p) continue;
      uint32_t offset = static_cast<uint32_t>(p - base) - 32;
      ASSERT_EQ(free_blocks.count(offset), 1u);
      EXPECT_EQ(free_blocks[offset], best) << "not the best fit at step " << step;
      EXPECT_EQ(p[need - 1], 0);
      std::memset(p, 0x5A, static_cast<size_t>(request));  // payload writes must never touch the structures
      allocated.insert(offset);
      order.push_back(offset);
    } else {
      size_t pick = random() % order.size();
      uint32_t offset = order[pick];
      order.erase(order.begin() + static_cast<long>(pick));
      allocated.erase(offset);
      party.Free(base + offset + 32);
    }
    if (step % 97 == 0) allocator_check::check(base, size, allocated);
  }
  for (uint32_t offset : order) a.Free(a.PayloadAt(offset + 32));
  auto free_blocks = allocator_check::check(a.PayloadAt(64) - 64, size, {});
  EXPECT_EQ(free_blocks.size(), 1u);
  EXPECT_EQ(a.UsedBytes(), 0u);
}

TEST(BlockAllocator, ForeignAndRepeatedFreesAreIgnored) {
  Heap heap(4096);
  Heap other(4096);
  uint8_t* a = heap.allocator->Allocate(100);
  uint8_t* b = heap.allocator->Allocate(100);
  uint8_t* c = heap.allocator->Allocate(100);
  const uint32_t used = heap.header().used_bytes;
  heap.allocator->Free(other.allocator->Allocate(10));  // another buffer's payload
  heap.allocator->Free(a + 8);                          // not the start of a payload
  heap.allocator->Free(heap.base() + 40);               // inside the first header
  EXPECT_EQ(heap.header().used_bytes, used);

  heap.allocator->Free(b);
  heap.allocator->Free(b);  // a second release of a free block
  heap.allocator->Free(a);  // a merges with b: b's header is now inside a free block
  heap.allocator->Free(b);  // must not free b's bytes a third time
  auto free_blocks = allocator_check::check(heap.base(), 4096, {heap.offset(c)});
  EXPECT_EQ(free_blocks.size(), 2u);
  // The bytes of a and b are handed out once only.
  uint8_t* x = heap.allocator->Allocate(200);
  uint8_t* y = heap.allocator->Allocate(200);
  EXPECT_EQ(x, a);
  EXPECT_NE(y, a);
  EXPECT_NE(y, b);
  allocator_check::check(heap.base(), 4096, {heap.offset(c), heap.offset(x), heap.offset(y)});
}

// The free block that ends the buffer, freed a second time (the model fuzzer's case: allocate 4 bytes, free, free,
// allocate twice): it is already free, so the second free changes nothing and no bytes are handed out twice.
TEST(BlockAllocator, RepeatedFreeOfTheBlockThatEndsTheBufferIsIgnored) {
  const struct {
    const char* what;
    int32_t first;  // the block freed twice: merged with the free rest, or the whole buffer on its own
  } rows[] = {{"merged with the free rest", 4}, {"the whole buffer", 3999}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Heap heap(4096);
    uint8_t* a = heap.allocator->Allocate(row.first);
    ASSERT_NE(a, nullptr);
    heap.allocator->Free(a);
    heap.allocator->Free(a);
    EXPECT_EQ(heap.header().free_bytes, 4032u);
    allocator_check::check(heap.base(), 4096, {});
    uint8_t* x = heap.allocator->Allocate(1000);
    uint8_t* y = heap.allocator->Allocate(1000);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(x, y);
    allocator_check::check(heap.base(), 4096, {heap.offset(x), heap.offset(y)});
  }
}

TEST(BlockAllocator, CorruptLinksNeitherLoopNorEscapeTheBuffer) {
  Heap heap(4096);
  uint8_t* p[6];
  for (auto& x : p) x = heap.allocator->Allocate(40);
  for (int i = 0; i < 6; i += 2) heap.allocator->Free(p[i]);
  // Point every free block's children at itself: a walk that trusted the links would never end.
  for (int i = 0; i < 6; i += 2) {
    block_header& b = *reinterpret_cast<block_header*>(p[i] - 32);
    b.size_left = b.size_right = heap.offset(p[i]);
    b.offset_left = b.offset_right = heap.offset(p[i]) + 12;
  }
  for (int i = 0; i < 50; ++i) {
    uint8_t* q = heap.allocator->Allocate(40 + i);
    if (q) {
      EXPECT_GE(q, heap.base() + 64);
      EXPECT_LE(q + 40 + i, heap.base() + 4096);
      heap.allocator->Free(q);
    }
  }
  // Links past the buffer read as none.
  reinterpret_cast<allocator_header*>(heap.base())->size_root = 0x7FFFFFF8;
  EXPECT_EQ(heap.allocator->Allocate(16), nullptr);
}

// A page of buffer followed by a page that no access may touch, as where a mapping ends in another process: any
// read or write past the buffer ends the process.
class GuardedPage : public CMemory {
 public:
  GuardedPage() {
    const uint32_t page = platform::page_size();
    range_ = platform::reserve_range(2 * page);
    if (range_ == nullptr || !platform::commit_range(range_, page)) return;
    base_ = static_cast<unsigned char*>(range_);
    size_ = page;
  }
  ~GuardedPage() override {
    if (range_ != nullptr) platform::release_range(range_, 2 * platform::page_size());
  }
  bool Commit(unsigned char*, uint32_t) override { return true; }

 private:
  void* range_ = nullptr;
};

// Another party can write any link into the free blocks and the header. A link is followed only to a block whose
// whole header lies in the buffer: links that name the last words of the buffer, where a node's three words fit but
// a block header's eight do not, neither lead a request past the buffer's end nor have it write there. Each row
// damages a fresh page (blocks A and B of 16 bytes at its front, the free rest after them) and then allocates or
// frees; the rows run in a child process, which the guard page ends on any access past the buffer.
TEST(BlockAllocator, LinksToTheBuffersLastWordsAreNotFollowedPastItsEnd) {
  const uint32_t last_node = platform::page_size() - 12;  // a node's three words end the buffer
  const struct {
    const char* what;
    void (*damage)(uint8_t* base, uint32_t rest, uint32_t last_node);
    int freed;  // the request: 0 allocates 16 bytes, 1 frees A (no free neighbour), 2 frees B (the rest after it)
  } rows[] = {
      {"the free rest's next block of its size at the end", [](uint8_t* base, uint32_t rest, uint32_t last) {
         reinterpret_cast<block_header*>(base + rest)->next_equal = last; }, 0},
      {"the free rest's previous block of its size at the end", [](uint8_t* base, uint32_t rest, uint32_t last) {
         reinterpret_cast<block_header*>(base + rest)->prev_equal = last; }, 0},
      {"the size tree's root at the end, large enough for the request", [](uint8_t* base, uint32_t, uint32_t last) {
         reinterpret_cast<allocator_header*>(base)->size_root = last;
         std::memset(base + last, 0, 12);
         *reinterpret_cast<uint32_t*>(base + last) = 2000; }, 0},
      {"the size tree's root at the end, of the freed block's size", [](uint8_t* base, uint32_t, uint32_t last) {
         reinterpret_cast<allocator_header*>(base)->size_root = last;
         std::memset(base + last, 0, 12);
         *reinterpret_cast<uint32_t*>(base + last) = 24; }, 1},
      {"a free neighbour whose next block of its size is at the end", [](uint8_t* base, uint32_t rest, uint32_t last) {
         reinterpret_cast<block_header*>(base + rest)->next_equal = last; }, 2},
      {"a free neighbour whose previous block of its size is at the end",
       [](uint8_t* base, uint32_t rest, uint32_t last) {
         reinterpret_cast<block_header*>(base + rest)->prev_equal = last; }, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          GuardedPage page;
          CEmptyLock lock;
          BlockAllocator allocator(&page, &lock, true);
          uint8_t* a = allocator.Allocate(16);
          uint8_t* b = allocator.Allocate(16);
          if (a == nullptr || b == nullptr) ::_exit(2);
          allocator.Free(a);  // A free and the rest free: B between them
          a = allocator.Allocate(16);
          const uint32_t rest = static_cast<uint32_t>(b - page.base()) + 24;
          row.damage(page.base(), rest, last_node);
          uint8_t* got = row.freed == 0 ? allocator.Allocate(16) : nullptr;
          if (row.freed != 0) allocator.Free(row.freed == 1 ? a : b);
          if (got != nullptr && (got < page.base() + 64 || got + 16 > page.base() + page.size())) ::_exit(3);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A rebuild keeps the blocks it is given and makes everything else free space, whatever the header and the trees
// hold (the layout walk checks the result against the kept blocks); offsets that name no block it can keep come
// back as 0. Blocks A..E (payloads 96, 200, 40, 296, 8) tile the front of a 4096-byte buffer, the free tail after.
TEST(BlockAllocator, RebuildKeepsTheGivenBlocksAndFreesTheRest) {
  struct Given {
    int block;       // A..E as 0..4; -1: none (the offset is `adjust` alone)
    int32_t adjust;  // added to the block's payload offset
    uint32_t tag;
    bool kept;
  };
  const struct {
    const char* what;
    std::vector<Given> given;
    std::function<void(Heap&, uint8_t* const*)> damage;  // what the row does to the buffer first
  } rows[] = {
      {"A, C and E kept: B and D free again, D one block with the tail",
       {{0, 0, 1, true}, {2, 0, 2, true}, {4, 0, 3, true}}, nullptr},
      {"nothing kept: one free block", {}, nullptr},
      {"an offset that is no payload's start", {{0, 0, 1, true}, {1, 8, 2, false}}, nullptr},
      {"two entries naming one block: the lower tag keeps it", {{2, 0, 7, false}, {2, 0, 3, true}}, nullptr},
      {"an offset past the buffer", {{-1, 5000, 1, false}, {4, 0, 2, true}}, nullptr},
      {"a header whose size reaches past the buffer", {{2, 0, 1, false}, {0, 0, 2, true}},
       [](Heap&, uint8_t* const* p) { reinterpret_cast<block_header*>(p[2] - 32)->size = 1u << 20; }},
      {"a header whose size is not a multiple of 8, as no block's is", {{2, 0, 1, false}, {0, 0, 2, true}},
       [](Heap&, uint8_t* const* p) { reinterpret_cast<block_header*>(p[2] - 32)->size = 37; }},
      {"a rest too small for a free block joins the kept block in front of it", {{0, 0, 1, true}, {1, 16, 2, true}},
       [](Heap& heap, uint8_t* const* p) {  // a block 16 bytes into B's place, ending where B ends
         block_header* later = reinterpret_cast<block_header*>(p[1] - 16);
         later->size = 200 - 16;
         later->own_offset = heap.offset(p[1]) + 16;
       }},
      {"a header made up inside a kept block", {{0, 0, 1, true}, {0, 48, 2, false}},
       [](Heap& heap, uint8_t* const* p) {
         block_header* inside = reinterpret_cast<block_header*>(p[0] + 16);
         inside->size = 8;
         inside->own_offset = heap.offset(p[0]) + 48;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Heap heap(4096);
    uint8_t* p[5];
    const int32_t sizes[] = {95, 199, 39, 295, 7};
    for (int i = 0; i < 5; ++i) ASSERT_NE(p[i] = heap.allocator->Allocate(sizes[i]), nullptr);
    if (row.damage) row.damage(heap, p);
    std::memset(heap.base(), 0x5A, sizeof(allocator_header));
    std::vector<kept_block> given;
    for (const Given& g : row.given) {
      const int64_t payload = g.block < 0 ? 0 : p[g.block] - heap.base();
      given.push_back({static_cast<uint32_t>(payload + g.adjust), g.tag});
    }
    heap.allocator->Rebuild(given.data(), given.size());
    std::set<uint32_t> allocated;
    for (const Given& g : row.given) {
      const auto back = std::find_if(given.begin(), given.end(), [&](const kept_block& k) { return k.tag == g.tag; });
      ASSERT_NE(back, given.end());
      EXPECT_EQ(back->payload != 0, g.kept) << "tag " << g.tag;
      if (g.kept) allocated.insert(back->payload - 32);
    }
    allocator_check::check(heap.base(), 4096, allocated);
  }
}

TEST(BlockAllocator, TinyBufferRefusesEverything) {
  Heap heap(40);
  EXPECT_EQ(heap.allocator->Allocate(1), nullptr);
  heap.allocator->Free(heap.base() + 36);
}

}  // namespace
