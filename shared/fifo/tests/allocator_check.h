// Test helper: walks a managed buffer and checks every invariant of the block allocator's layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "shared/fifo/block_allocator.h"

namespace allocator_check {

inline const allocator_header& header_of(const uint8_t* base) {
  return *reinterpret_cast<const allocator_header*>(base);
}
inline const block_header& block_at(const uint8_t* base, uint32_t offset) {
  return *reinterpret_cast<const block_header*>(base + offset);
}

// Every block in buffer order: offset -> payload size.
inline std::map<uint32_t, uint32_t> blocks(const uint8_t* base, uint32_t size) {
  std::map<uint32_t, uint32_t> out;
  uint32_t offset = 32;
  while (offset + 32 <= size && out.size() <= size / 32) {
    const block_header& b = block_at(base, offset);
    out[offset] = b.size;
    offset += 32 + b.size;
  }
  return out;
}

// Collects a tree's nodes in order (node offset of each), failing on a broken order.
inline void collect(const uint8_t* base, uint32_t node, uint32_t node_bias, std::set<uint32_t>& seen,
                    std::function<void(uint32_t)> visit, uint32_t low, uint32_t high, int depth = 0) {
  if (node == 0) return;
  ASSERT_LT(depth, 100000);
  const uint32_t* w = reinterpret_cast<const uint32_t*>(base + node);
  ASSERT_TRUE(seen.insert(node).second) << "node " << node << " reached twice";
  ASSERT_GE(w[0], low);
  ASSERT_LE(w[0], high);
  collect(base, w[2], node_bias, seen, visit, low, w[0] == 0 ? 0 : w[0] - 1, depth + 1);
  visit(node - node_bias);
  collect(base, w[1], node_bias, seen, visit, w[0] + 1, high, depth + 1);
}

// Checks the whole layout against the set of blocks the caller believes allocated. Returns the free blocks
// (offset -> size).
inline std::map<uint32_t, uint32_t> check(const uint8_t* base, uint32_t size, const std::set<uint32_t>& allocated) {
  std::map<uint32_t, uint32_t> free_blocks;
  const allocator_header& h = header_of(base);
  auto all = blocks(base, size);
  uint32_t end = 32;
  bool previous_free = false;
  uint64_t free_sum = 0;
  for (auto& [offset, payload] : all) {
    EXPECT_EQ(offset, end) << "blocks must tile the buffer";
    EXPECT_EQ(block_at(base, offset).own_offset, offset);
    bool is_free = allocated.count(offset) == 0;
    if (is_free) {
      EXPECT_FALSE(previous_free) << "two free neighbours at " << offset;
      free_blocks[offset] = payload;
      free_sum += payload;
    } else {
      const block_header& b = block_at(base, offset);
      EXPECT_EQ(b.size_left | b.size_right | b.offset_left | b.offset_right | b.next_equal | b.prev_equal, 0u);
    }
    previous_free = is_free;
    end = offset + 32 + payload;
  }
  EXPECT_EQ(end, size) << "the last block must end at the buffer end";
  for (uint32_t offset : allocated) EXPECT_EQ(all.count(offset), 1u) << "allocated block " << offset << " lost";
  EXPECT_EQ(h.free_bytes, free_sum);
  EXPECT_EQ(uint64_t{h.free_bytes} + h.used_bytes, uint64_t{size} - 64);

  // The offset tree holds exactly the free blocks.
  std::set<uint32_t> seen;
  std::set<uint32_t> in_offset_tree;
  collect(base, h.offset_root, 12, seen, [&](uint32_t b) { in_offset_tree.insert(b); }, 0, 0xFFFFFFFFu);
  std::set<uint32_t> expected;
  for (auto& [offset, payload] : free_blocks) expected.insert(offset);
  EXPECT_EQ(in_offset_tree, expected);

  // The size tree holds each free size once; the other blocks of a size hang in its list.
  seen.clear();
  std::set<uint32_t> in_size_structure;
  std::set<uint32_t> sizes;
  collect(base, h.size_root, 0, seen, [&](uint32_t b) {
    EXPECT_TRUE(sizes.insert(block_at(base, b).size).second);
    EXPECT_EQ(block_at(base, b).prev_equal, 0u);
    uint32_t previous = b;
    for (uint32_t m = b; m != 0 && in_size_structure.size() <= expected.size(); m = block_at(base, m).next_equal) {
      EXPECT_TRUE(in_size_structure.insert(m).second);
      EXPECT_EQ(block_at(base, m).size, block_at(base, b).size);
      if (m != b) {
        EXPECT_EQ(block_at(base, m).prev_equal, previous);
      }
      previous = m;
    }
  }, 0, 0xFFFFFFFFu);
  EXPECT_EQ(in_size_structure, expected);
  return free_blocks;
}

}  // namespace allocator_check
