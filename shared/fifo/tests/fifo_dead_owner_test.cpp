// A party killed with a shared FIFO's mutex held, in the middle of a change: whoever takes the mutex next repairs
// what it left. Every packet an entry still refers to keeps its block and its bytes, the rest of the buffer is free
// again (the allocator's own layout walk agrees), and the FIFO serves on: nothing stays stuck in the ring and the
// whole buffer can be had once it is empty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shared/fifo/fifo_stream.h"
#include "shared/fifo/tests/allocator_check.h"
#include "shared/fifo/tests/fifo_test_support.h"
#include "shared/fifo/tests/packet_check.h"
#include "testkit/support/child_process.h"

namespace {

using libutilos::fifo_shared_data;
using libutilos::FifoStream;
using testing_support::ChildProcess;

constexpr uint32_t kSize = 65536;
constexpr uint32_t kEntries = 8;
// Writers of the checked packets: the killed party's course writes as 7.
constexpr uint32_t kTestWriter = 2;

// Every step of a change to the FIFO that the party's course passes (fifo_party course).
const char* const kSteps[] = {
    "allocate-splayed", "allocate-size-removed", "allocate-offset-removed", "allocate-split-made",
    "allocate-split-sized", "allocate-split-placed", "allocate-counted", "allocate-done",
    "acquire-entry-set", "commit-ready", "commit-unpended", "advance-write",
    "advance-filled", "grow-copied", "grow-write-moved", "grow-capacity",
    "grow-partial", "cancel-unpended", "free-splayed", "free-counted",
    "free-following-size-removed", "free-following-removed", "free-following-merged", "free-previous-size-removed",
    "free-previous-merged", "free-size-inserted", "free-done", "release-released",
    "release-head-freed", "advance-read", "advance-emptied", "shrink-copied",
    "shrink-write-moved", "shrink-read-moved", "shrink-cleared",
};

// Steps of a commit after its packet is ready: a commit killed there is completed by the repair.
bool commit_made_ready(const std::string& step) {
  for (const char* prefix : {"commit-", "advance-write", "advance-filled", "grow-"}) {
    if (step.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

// What the test's own party holds while the killed one works: a live reader's packet or the live writer's block
// must come through every repair untouched.
enum class Holding { nothing, packet_being_read, write_under_way };

// The queue as the control block holds it: entry index -> entry, in no particular order.
std::map<uint32_t, libutilos::fifo_entry> queued_entries(const fifo_shared_data& c) {
  std::map<uint32_t, libutilos::fifo_entry> queued;
  const uint32_t capacity = c.entry_capacity;
  if (c.fill_state == libutilos::fill_empty || capacity == 0 || capacity > libutilos::kFifoMaxEntries) return queued;
  uint32_t i = c.read_index;
  do {
    queued[i] = c.entries[i];
    i = i + 1 == capacity ? 0 : i + 1;
  } while (i != c.write_index && queued.size() < capacity);
  return queued;
}

// Writes six packets of random sizes (16 to 3015 bytes) of random content, the n-th under the key key(n).
template <class Key>
void write_random_packets(FifoStream& fifo, std::mt19937& random, Key key) {
  for (uint32_t n = 0; n < 6; ++n) {
    const uint32_t size = 16 + random() % 3000;
    uint8_t* payload = fifo.AcquireWriteBlock(static_cast<int32_t>(size));
    ASSERT_NE(payload, nullptr);
    packet_check::fill(payload, size, kTestWriter, n, random());
    fifo.CommitWriteBlock(key(n));
  }
}

class DeadOwner : public fifo_test::FifoFixture {
 protected:
  using Packet = std::pair<uint32_t, uint32_t>;  // writer, sequence

  // The test's own party of the FIFO `name`, with its mappings of the control block and the buffer.
  struct Party {
    std::unique_ptr<FifoStream> fifo;
    fifo_shared_data* control = nullptr;
    std::unique_ptr<libutilos::SysMem> buffer;
    uint8_t* base() const { return static_cast<uint8_t*>(buffer->view()); }
  };

  Party open_party(const std::string& name) {
    Party party;
    party.fifo = std::make_unique<FifoStream>(name.c_str(), true);
    EXPECT_TRUE(party.fifo->CreateShared(kSize, kEntries));
    party.control = &control(name);
    party.buffer = std::make_unique<libutilos::SysMem>(kSize);
    EXPECT_TRUE(party.buffer->Map(name + "_SharedBuffer", kSize));
    return party;
  }

  // Starts `arguments` as a FIFO party that ends itself right after the `at`-th pass of `step`.
  static std::unique_ptr<ChildProcess> party_killed_at(std::vector<std::string> arguments, const std::string& step,
                                                       int at) {
    arguments.insert(arguments.begin(), FIFO_PARTY);
    ::setenv("ZOV_TEST_KILL_AT", (step + ":" + std::to_string(at)).c_str(), 1);
    auto party = std::make_unique<ChildProcess>(arguments);
    ::unsetenv("ZOV_TEST_KILL_AT");
    return party;
  }

  // Checks the FIFO right after the repair: the ring holds only packets and released places, the allocator's layout
  // is whole with exactly the blocks that entries refer to allocated, and every packet still reads as written.
  static void expect_repaired(const Party& party) {
    const fifo_shared_data& c = *party.control;
    ASSERT_TRUE(c.entry_capacity == kEntries || c.entry_capacity == libutilos::kFifoMaxEntries) << c.entry_capacity;
    ASSERT_LT(c.read_index, c.entry_capacity);
    ASSERT_LT(c.write_index, c.entry_capacity);
    if (c.read_index != c.write_index) {
      EXPECT_EQ(c.fill_state, libutilos::fill_partial);
    }
    std::set<uint32_t> allocated;
    const auto queued = queued_entries(c);
    for (const auto& [index, entry] : queued) {
      if (entry.state == libutilos::entry_released) {
        EXPECT_EQ(entry.block_offset, 0u) << "released entry " << index << " keeps a block";
        continue;
      }
      ASSERT_TRUE(entry.state == libutilos::entry_ready || entry.state == libutilos::entry_reading)
          << "entry " << index << " in state " << entry.state;
      ASSERT_TRUE(allocated.insert(entry.block_offset - 32).second) << "two entries name one block";
      packet_check::header h;
      EXPECT_TRUE(packet_check::verify(party.base() + entry.block_offset, &h)) << "packet of entry " << index;
    }
    if (c.write_pending) {
      const libutilos::fifo_entry& entry = c.entries[c.write_index];
      EXPECT_EQ(queued.count(c.write_index), 0u);
      EXPECT_EQ(entry.state, libutilos::entry_writing);
      ASSERT_TRUE(allocated.insert(entry.block_offset - 32).second) << "the pending write's block is named twice";
    }
    for (uint32_t i = 0; i < libutilos::kFifoMaxEntries; ++i) {
      if (queued.count(i) == 0 && !(c.write_pending && i == c.write_index)) {
        EXPECT_EQ(c.entries[i].block_offset, 0u) << "entry " << i << " outside the queue names a block";
      }
    }
    allocator_check::check(party.base(), kSize, allocated);
  }

  // Takes back what a dead reader or writer left (as the owner of both roles does when it starts), reads every
  // packet out into *drained (writer, sequence), and then expects an empty FIFO that serves on and gives out its
  // whole buffer.
  static void expect_serves_on(const Party& party, bool reclaim_write, std::multiset<Packet>* drained) {
    FifoStream& fifo = *party.fifo;
    fifo.ReclaimReadBlocks();
    if (reclaim_write) fifo.ReclaimPendingWrite();
    for (uint32_t key : {1u, 2u, 3u, 4u, 9u}) {
      uint32_t index = 0;
      while (const uint8_t* payload = fifo.AcquireReadBlock(&index, key)) {
        packet_check::header h;
        EXPECT_TRUE(packet_check::verify(payload, &h)) << "key " << key;
        drained->insert({h.writer, h.sequence});
        fifo.ReleaseReadBlock(index);
      }
    }
    EXPECT_EQ(fifo.GetUsedEntryCount(), 0u) << "an entry stays in the ring";
    EXPECT_EQ(fifo.GetUsedBytes(), 0u) << "bytes stay taken";
    EXPECT_EQ(party.control->entry_capacity, kEntries);
    for (uint32_t n = 0; n < 3 * kEntries; ++n) {
      uint8_t* payload = fifo.AcquireWriteBlock(static_cast<int32_t>(16 + n * 40));
      ASSERT_NE(payload, nullptr) << "write " << n;
      packet_check::fill(payload, 16 + n * 40, kTestWriter, n, n);
      fifo.CommitWriteBlock(1);
      uint32_t index = 0;
      ASSERT_NE(fifo.AcquireReadBlock(&index, 1), nullptr) << "read " << n;
      fifo.ReleaseReadBlock(index);
    }
    ASSERT_NE(fifo.AcquireWriteBlock(static_cast<int32_t>(kSize - 64 - 40)), nullptr) << "the whole buffer";
    fifo.CancelWriteBlock();
    allocator_check::check(party.base(), kSize, {});
  }
};

// Each step of the course, at each time the course passes it, with each kind of holding of the test's own party:
// the party is killed there, and the test's next use of the FIFO repairs. Every step is reached in some row.
TEST_F(DeadOwner, KillAtEveryStepOfEveryChangeLeavesAFifoThatServesOn) {
  const struct {
    const char* what;
    Holding holding;
  } rows[] = {
      {"nothing else held", Holding::nothing},
      {"a packet held by a live reader", Holding::packet_being_read},
      {"the one write held by a live writer, over a grown ring", Holding::write_under_way},
  };
  std::map<std::string, int> kills;
  int run = 0;
  for (const auto& row : rows) {
    for (const char* step : kSteps) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::string(row.what) + ", killed after " + step + " " + std::to_string(at));
        ASSERT_LT(at, 100) << "a course that passes a step without end";
        const std::string name = name_ + "-" + std::to_string(++run);
        Party party = open_party(name);
        FifoStream& fifo = *party.fifo;
        uint32_t held_index = 0;
        const uint8_t* held_packet = nullptr;
        uint8_t* held_write = nullptr;
        std::set<Packet> waiting;  // committed and not yet taken by a reader
        if (row.holding == Holding::packet_being_read) {
          uint8_t* payload = fifo.AcquireWriteBlock(200);
          ASSERT_NE(payload, nullptr);
          packet_check::fill(payload, 200, kTestWriter, 0, 11);
          fifo.CommitWriteBlock(9);
          held_packet = fifo.AcquireReadBlock(&held_index, 9);
          ASSERT_NE(held_packet, nullptr);
        } else if (row.holding == Holding::write_under_way) {
          for (uint32_t n = 0; n < kEntries + 2; ++n) {
            uint8_t* payload = fifo.AcquireWriteBlock(static_cast<int32_t>(100 + 24 * n));
            ASSERT_NE(payload, nullptr);
            packet_check::fill(payload, 100 + 24 * n, kTestWriter, n, n);
            fifo.CommitWriteBlock(1);
            waiting.insert({kTestWriter, n});
          }
          held_write = fifo.AcquireWriteBlock(120);
          ASSERT_NE(held_write, nullptr);
          packet_check::fill(held_write, 120, kTestWriter, 99, 12);
        }

        auto course = party_killed_at({"course", name, std::to_string(kSize), std::to_string(kEntries)}, step, at);
        const int status = course->wait();
        if (status == 0) break;  // the course passes the step fewer times
        ASSERT_EQ(status, 128 + 9) << "the party ended otherwise than at the step";
        ++kills[step];
        // What the course had committed and got by the time it died (its commit or get under way not counted).
        uint32_t next_sequence = 0;
        for (std::string line = course->read_line(1000); !line.empty(); line = course->read_line(1000)) {
          char what = 0;
          Packet packet;
          ASSERT_EQ(std::sscanf(line.c_str(), "%c %u %u", &what, &packet.first, &packet.second), 3) << line;
          if (what == 'c') waiting.insert(packet);
          if (what == 'g') waiting.erase(packet);
          if (what == 'c' && packet.first == 7) next_sequence = std::max(next_sequence, packet.second + 1);
        }

        fifo.GetUsedEntryCount();  // the first use after the death: it repairs
        ASSERT_NO_FATAL_FAILURE(expect_repaired(party));
        if (held_packet != nullptr) {
          packet_check::header h;
          EXPECT_TRUE(packet_check::verify(held_packet, &h) && h.writer == kTestWriter) << "the held packet";
          fifo.ReleaseReadBlock(held_index);
        }
        if (held_write != nullptr) {
          fifo.CommitWriteBlock(4);
          uint32_t index = 0;
          const uint8_t* committed = fifo.AcquireReadBlock(&index, 4);
          ASSERT_NE(committed, nullptr) << "the live writer's packet";
          packet_check::header h;
          EXPECT_TRUE(packet_check::verify(committed, &h) && h.sequence == 99);
          fifo.ReleaseReadBlock(index);
        }
        std::multiset<Packet> drained;
        ASSERT_NO_FATAL_FAILURE(expect_serves_on(party, held_write == nullptr, &drained));
        // Every packet that waited is read once, and the one the course was committing when it had made it ready.
        std::multiset<Packet> expected(waiting.begin(), waiting.end());
        if (commit_made_ready(step)) expected.insert({7, next_sequence});
        EXPECT_EQ(drained, expected);
        if (HasFailure()) return;
      }
    }
  }
  for (const char* step : kSteps) EXPECT_GT(kills[step], 0) << step << " was never reached";
}

// The allocator's free blocks, its trees and its counters may be in any state a killed party left (a splay
// half done, links into the middle of blocks, counters of another layout): the repair reads none of it. Each row
// fills everything outside the blocks that entries refer to with other random bytes before a party killed holding
// the mutex hands it on.
TEST_F(DeadOwner, AnyStateOfTheFreeSpaceIsRebuiltAroundTheLiveBlocks) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = name_ + "-" + std::to_string(seed);
    Party party = open_party(name);
    FifoStream& fifo = *party.fifo;
    std::mt19937 random(seed);
    // Packets of random sizes, some of them released again, one held by a reader and one write under way.
    ASSERT_NO_FATAL_FAILURE(write_random_packets(fifo, random, [](uint32_t n) { return n % 2 == 0 ? 1 : 9; }));
    uint32_t index = 0;
    ASSERT_NE(fifo.AcquireReadBlock(&index, 1), nullptr);
    fifo.ReleaseReadBlock(index);
    const uint8_t* held = fifo.AcquireReadBlock(&index, 9);
    ASSERT_NE(held, nullptr);
    uint8_t* writing = fifo.AcquireWriteBlock(static_cast<int32_t>(16 + random() % 500));
    ASSERT_NE(writing, nullptr);
    packet_check::fill(writing, 16, kTestWriter, 77, 3);
    const libutilos::fifo_shared_data& c = *party.control;

    std::set<uint32_t> live;
    for (const auto& [i, entry] : queued_entries(c)) {
      if (entry.block_offset != 0) live.insert(entry.block_offset - 32);
    }
    live.insert(c.entries[c.write_index].block_offset - 32);
    uint32_t cursor = 0;  // every byte before the next live block, and after the last, is overwritten
    for (uint32_t block : live) {
      for (; cursor < block; ++cursor) party.base()[cursor] = static_cast<uint8_t>(random());
      cursor = block + 32 + allocator_check::block_at(party.base(), block).size;
    }
    for (; cursor < kSize; ++cursor) party.base()[cursor] = static_cast<uint8_t>(random());

    ChildProcess holder({FIFO_PARTY, "lock", name});
    ASSERT_EQ(holder.read_line(), "locked");
    holder.kill();
    fifo.GetUsedEntryCount();
    ASSERT_NO_FATAL_FAILURE(expect_repaired(party));
    packet_check::header h;
    EXPECT_TRUE(packet_check::verify(held, &h)) << "the held packet";
    fifo.ReleaseReadBlock(index);
    fifo.CommitWriteBlock(4);
    std::multiset<Packet> drained;
    ASSERT_NO_FATAL_FAILURE(expect_serves_on(party, false, &drained));
    EXPECT_EQ(drained.size(), 5u) << "the packets that waited, and the write that was under way";
  }
}

// A hostile party writes what it likes into the control block, the entries and the block headers, then dies
// holding the mutex. Whatever it wrote, the repair neither crashes nor loops, leaves a ring whose indices lie in it,
// keeps only blocks that tile the buffer with no block named twice, and the FIFO serves on once the packets left
// in it are read (any of them may be the hostile party's, under any key). Seeded, so that a failing seed can be
// replayed: a packet whose header gave a size no allocation makes left the free space in blocks no request finds.
TEST_F(DeadOwner, AHostilePartysWritesBeforeItDiedLeaveAFifoThatServesOn) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = name_ + "-" + std::to_string(seed);
    Party party = open_party(name);
    FifoStream& fifo = *party.fifo;
    fifo_shared_data& c = *party.control;
    std::mt19937 random(seed);
    ASSERT_NO_FATAL_FAILURE(write_random_packets(fifo, random, [](uint32_t) { return 1; }));
    // Values near the edges of what each word may hold, and any value.
    const auto value = [&]() -> uint32_t {
      switch (random() % 6) {
        case 0: return random() % 16;
        case 1: return kSize - random() % 64;
        case 2: return libutilos::kFifoMaxEntries - 2 + random() % 4;
        case 3: return (random() % kSize) & ~7u;
        case 4: return 0xFFFFFFFFu - random() % 4;
        default: return random();
      }
    };
    const auto write_word = [&](uint8_t* at, uint32_t word) { std::memcpy(at, &word, sizeof word); };
    for (uint32_t hits = 1 + random() % 20; hits > 0; --hits) {
      libutilos::fifo_entry& entry = c.entries[random() % 16];
      switch (random() % 5) {
        case 0:  // a counter or index of the header
          write_word(reinterpret_cast<uint8_t*>(&c) + 4 * (random() % 6), value());
          break;
        case 1:  // a flag byte
          reinterpret_cast<uint8_t*>(&c)[24 + random() % 5] = static_cast<uint8_t>(random() % 3);
          break;
        case 2:  // an entry
          entry.state = random() % 6;
          if (random() % 2) entry.block_offset = value();
          break;
        case 3:  // any word of the buffer
          write_word(party.base() + 4 * (random() % (kSize / 4)), value());
          break;
        default:  // the size or own offset of a block an entry names
          if (entry.block_offset >= 64 && entry.block_offset < kSize)
            write_word(party.base() + entry.block_offset - 32 + (random() % 2 ? 0 : 12), value());
      }
    }

    ChildProcess holder({FIFO_PARTY, "lock", name});
    ASSERT_EQ(holder.read_line(), "locked");
    holder.kill();
    fifo.GetUsedEntryCount();
    ASSERT_LE(c.entry_capacity, libutilos::kFifoMaxEntries);
    ASSERT_LT(c.read_index, c.entry_capacity);
    ASSERT_LT(c.write_index, c.entry_capacity);
    std::set<uint32_t> allocated;
    std::set<uint32_t> keys;
    for (const auto& [index, entry] : queued_entries(c)) {
      if (entry.state != libutilos::entry_ready && entry.state != libutilos::entry_reading) continue;
      ASSERT_TRUE(allocated.insert(entry.block_offset - 32).second) << "two entries name one block";
      keys.insert(entry.key);
    }
    if (c.write_pending) {
      ASSERT_TRUE(allocated.insert(c.entries[c.write_index].block_offset - 32).second);
    }
    allocator_check::check(party.base(), kSize, allocated);

    fifo.ReclaimReadBlocks();
    fifo.ReclaimPendingWrite();
    if (fifo.AcquireWriteBlock(8) != nullptr) fifo.CancelWriteBlock();  // ends a reset the party may have marked
    uint32_t index = 0;
    for (uint32_t key : keys) {
      while (fifo.AcquireReadBlock(&index, key) != nullptr) fifo.ReleaseReadBlock(index);
    }
    EXPECT_EQ(fifo.GetUsedBytes(), 0u) << "bytes stay taken";
    ASSERT_NE(fifo.AcquireWriteBlock(static_cast<int32_t>(kSize - 64 - 40)), nullptr) << "the whole buffer";
    fifo.CommitWriteBlock(4);
    ASSERT_NE(fifo.AcquireReadBlock(&index, 4), nullptr);
    fifo.ReleaseReadBlock(index);
    if (HasFailure()) return;
  }
}

}  // namespace
