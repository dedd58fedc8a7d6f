// byte_buffer: growth figures, contents across growth and consumption, and failures that keep the old block.
#include "shared/sys/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace {

// Frees the block of a test's buffer whatever happens.
struct OwnedBuffer {
  byte_buffer buffer{};
  ~OwnedBuffer() { std::free(buffer.data); }
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

TEST(ByteBufferTest, GrowthDoublesAndAddsTheMargin) {
  struct Case {
    const char* name;
    std::function<void(byte_buffer&)> steps;
    std::uint32_t capacity;
    std::uint32_t length;
  };
  const std::vector<Case> cases = {
      {"first append of 10", [](byte_buffer& b) { b.append(pattern(10, 1).data(), 10); }, 419840, 10},
      {"first append of 500000", [](byte_buffer& b) { b.append(pattern(500000, 1).data(), 500000); }, 829440, 500000},
      {"first append of exactly 409600", [](byte_buffer& b) { b.append(pattern(409600, 1).data(), 409600); }, 419840,
       409600},
      {"first append of 409601", [](byte_buffer& b) { b.append(pattern(409601, 1).data(), 409601); }, 829440, 409601},
      {"filled to the last byte without growing",
       [](byte_buffer& b) {
         b.append(pattern(10, 1).data(), 10);
         b.append(pattern(419830, 2).data(), 419830);
       },
       419840, 419840},
      {"growth from 419840 by 1000 at 419000",
       [](byte_buffer& b) {
         b.append(pattern(10, 1).data(), 10);  // capacity 419840
         b.append(pattern(418990, 3).data(), 418990);
         b.append(pattern(1000, 2).data(), 1000);
       },
       849920, 420000},
      {"first reserve", [](byte_buffer& b) { b.reserve(10); }, 419840, 0},
      {"reserve beyond the room",
       [](byte_buffer& b) {
         b.append(pattern(10, 1).data(), 10);  // capacity 419840
         b.append(pattern(418990, 3).data(), 418990);
         b.reserve(1000);
       },
       849920, 419000},
  };
  for (const Case& c : cases) {
    OwnedBuffer owned;
    c.steps(owned.buffer);
    EXPECT_EQ(c.capacity, owned.buffer.capacity) << c.name;
    EXPECT_EQ(c.length, owned.buffer.length) << c.name;
  }
}

TEST(ByteBufferTest, FirstReserveIsZeroFilled) {
  OwnedBuffer owned;
  ASSERT_TRUE(owned.buffer.reserve(100));
  const std::vector<std::uint8_t> zeros(owned.buffer.capacity, 0);
  EXPECT_EQ(0, std::memcmp(zeros.data(), owned.buffer.data, zeros.size()));
}

TEST(ByteBufferTest, KeepsTheSameBytesAsASimpleTwin) {
  OwnedBuffer owned;
  std::vector<std::uint8_t> twin;
  std::mt19937 random(1234);
  for (int step = 0; step < 400; ++step) {
    if (random() % 3 != 0) {
      const std::vector<std::uint8_t> chunk = pattern(random() % 20000, static_cast<std::uint8_t>(step));
      ASSERT_TRUE(owned.buffer.append(chunk.data(), static_cast<std::uint32_t>(chunk.size())));
      twin.insert(twin.end(), chunk.begin(), chunk.end());
    } else {
      const std::uint32_t n = twin.empty() ? 0 : static_cast<std::uint32_t>(random() % (twin.size() + 1));
      owned.buffer.consume(n);
      twin.erase(twin.begin(), twin.begin() + n);
    }
    ASSERT_EQ(twin.size(), owned.buffer.length) << "step " << step;
    ASSERT_TRUE(twin.empty() || std::memcmp(twin.data(), owned.buffer.data, twin.size()) == 0) << "step " << step;
  }
}

TEST(ByteBufferTest, ConsumeEdges) {
  OwnedBuffer owned;
  const std::vector<std::uint8_t> bytes = pattern(100, 3);
  ASSERT_TRUE(owned.buffer.append(bytes.data(), 100));
  owned.buffer.consume(0);
  EXPECT_EQ(100u, owned.buffer.length);

  std::uint8_t* block = owned.buffer.data;
  owned.buffer.consume(100);  // the whole length: emptied without moving anything
  EXPECT_EQ(0u, owned.buffer.length);
  EXPECT_EQ(block, owned.buffer.data);
  EXPECT_EQ(0, std::memcmp(bytes.data(), owned.buffer.data, 100));

  ASSERT_TRUE(owned.buffer.append(bytes.data(), 10));
  owned.buffer.consume(50);  // more than held: emptied rather than moving memory that is not there
  EXPECT_EQ(0u, owned.buffer.length);
  EXPECT_EQ(419840u, owned.buffer.capacity);  // never shrinks
}

TEST(ByteBufferTest, SizesPast4GiBAreRefusedAndTheBufferKept) {
  // Only the bookkeeping matters here: no byte beyond the real 16-byte block is touched on these paths.
  struct Case {
    std::uint32_t capacity;
    std::uint32_t length;
    std::uint32_t n;
  };
  const std::vector<Case> cases = {
      {0xFFFFFF00u, 0xFFFFFF00u, 0x200u},  // length + n itself passes 4 GiB
      {0x90000000u, 0x90000000u, 1u},      // the doubled capacity would pass 4 GiB
  };
  for (const Case& c : cases) {
    OwnedBuffer owned;
    owned.buffer.data = static_cast<std::uint8_t*>(std::malloc(16));
    owned.buffer.capacity = c.capacity;
    owned.buffer.length = c.length;
    std::uint8_t byte[0x200] = {};
    EXPECT_FALSE(owned.buffer.append(byte, c.n));
    EXPECT_FALSE(owned.buffer.reserve(c.n));
    EXPECT_EQ(c.capacity, owned.buffer.capacity);
    EXPECT_EQ(c.length, owned.buffer.length);
  }
  OwnedBuffer fresh;
  EXPECT_FALSE(fresh.buffer.append(nullptr, 0xFFFFFFFFu));  // the first block would not fit either
  EXPECT_EQ(nullptr, fresh.buffer.data);
}

#if !defined(__SANITIZE_ADDRESS__)
// Returns the process's current address-space size in bytes, or 0 when unknown.
std::uint64_t address_space_size() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Appends 100 MB, caps the address space 50 MB above what the process then uses and keeps appending until the
// growth to about 200 MB fails. Exits with 0 when the failure kept the old block, length and contents.
[[noreturn]] void grow_under_address_space_cap() {
  constexpr std::uint32_t chunk = 100u << 20;
  byte_buffer buffer{};
  {
    std::vector<std::uint8_t> first(chunk, 0x5A);
    if (!buffer.append(first.data(), chunk)) std::_Exit(2);
  }
  const std::uint64_t now = address_space_size();
  const rlimit limit{now + (50u << 20), now + (50u << 20)};
  if (now == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  static std::uint8_t more[4096];
  for (int i = 0; i < 1000; ++i) {
    const byte_buffer before = buffer;
    if (buffer.append(more, sizeof(more))) continue;
    if (buffer.data != before.data || buffer.capacity != before.capacity || buffer.length != before.length)
      std::_Exit(4);
    for (std::uint32_t at = 0; at < chunk; at += 4093) {
      if (buffer.data[at] != 0x5A) std::_Exit(5);
    }
    std::free(buffer.data);
    std::_Exit(0);
  }
  std::_Exit(6);  // never failed
}
#endif

TEST(ByteBufferTest, FailedGrowthKeepsTheOldBlock) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with the address sanitizer";
#else
  EXPECT_EXIT(grow_under_address_space_cap(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
