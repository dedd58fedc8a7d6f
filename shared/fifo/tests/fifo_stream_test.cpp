// Packet FIFO in one process: ring growth and shrinking, keys, out-of-order release, Reset, end of stream, the
// set-up of shared buffers, and regressions for unsafe states (stale offsets, held entries, live rings, lost wakes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/object_names.h"
#include "platform/shared_segment.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"
#include "shared/fifo/tests/fifo_test_support.h"
#include "shared/log/log.h"

namespace {

using fifo_test::read_packet;
using fifo_test::write_packet;
using libutilos::FifoStream;
using libutilos::fifo_shared_data;
using clock_type = std::chrono::steady_clock;

// The fixture supplies the per-test object folder, the unique name_, control-block views and the
// waiter_armed check.
class Fifo : public fifo_test::FifoFixture {};

// One edge case of the ring: a shared FIFO of `entries` entries and 1 MiB, its control block, and the steps.
struct RingCase {
  const char* name;
  uint32_t entries;
  // Gets the stream under test and a separate mapping of the same control block, so a case can
  // inspect and alter the shared indices directly.
  std::function<void(FifoStream& fifo, fifo_shared_data& c)> run;
};

// Each case gets its own FIFO, so the indices one case leaves behind never reach the next.
TEST_F(Fifo, RingEdgeCases) {
  const RingCase cases[] = {
      {"a full ring whose read index is 3 grows by moving entries 0-2 behind it", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // Three write-and-release rounds move both read_index and write_index to 3 on an empty
         // ring.
         for (uint32_t k = 0; k < 3; ++k) {
           ASSERT_TRUE(write_packet(f, 1));
           f.ReleaseReadBlock(static_cast<uint32_t>(read_packet(f, 1)));
         }
         ASSERT_EQ(c.read_index, 3u);
         // Keys 100..104 fill entries 3..7 and keys 105..107 wrap into entries 0..2. The eighth
         // commit fills the ring, which grows to 4096 entries and moves entries 0..2 to 8..10, so
         // write_index becomes 11.
         for (uint32_t k = 100; k < 108; ++k) ASSERT_TRUE(write_packet(f, k));
         EXPECT_EQ(c.entry_capacity, 4096u);
         EXPECT_EQ(c.write_index, 11u);
         EXPECT_EQ(c.fill_state, libutilos::fill_partial);
         for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.entries[i].state, libutilos::entry_free);
         for (uint32_t i = 8; i < 11; ++i) EXPECT_EQ(c.entries[i].key, 105 + i - 8);
         for (uint32_t i = 3; i < 8; ++i) EXPECT_EQ(c.entries[i].key, 100 + i - 3);
         // With room after growth, key 108 goes to entry 11.
         ASSERT_TRUE(write_packet(f, 108));
         for (uint32_t k = 100; k < 109; ++k) {
           int index = read_packet(f, k);
           ASSERT_GE(index, 0);
           f.ReleaseReadBlock(static_cast<uint32_t>(index));
         }
         // Once all nine packets are released the ring is empty again and shrinks back to the 8
         // entries it was created with, both indices returning to 0.
         EXPECT_EQ(c.entry_capacity, 8u);
         EXPECT_EQ(c.read_index, 0u);
         EXPECT_EQ(c.write_index, 0u);
         EXPECT_EQ(f.GetUsedBytes(), 0u);
       }},
      {"a ring never read grows on its 8th commit without moving anything", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // With read_index still 0 the eight ready entries are already in order 0..7, so growth
         // keeps them in place and the next write goes to entry 8. The free count is 4096 - 8 =
         // 4088.
         for (uint32_t k = 0; k < 8; ++k) ASSERT_TRUE(write_packet(f, k));
         EXPECT_EQ(c.entry_capacity, 4096u);
         EXPECT_EQ(c.write_index, 8u);
         for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(c.entries[i].key, i);
         EXPECT_EQ(f.GetUsedEntryCount(), 8u);
         EXPECT_EQ(f.GetFreeEntryCount(), 4088u);
       }},
      {"a grown ring that empties keeps the pending write as entry 0", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         for (uint32_t k = 0; k < 8; ++k) ASSERT_TRUE(write_packet(f, 1));
         // The pending write occupies entry 8 of the grown ring; its block offset is saved so the
         // case can see where it ends up after the shrink.
         uint8_t* pending = f.AcquireWriteBlock(16);
         ASSERT_NE(pending, nullptr);
         const uint32_t offset = c.entries[8].block_offset;
         // Releasing all eight ready packets empties the ring. The shrink carries the pending
         // write to entry 0 with its offset and writing state, and clears entry 8.
         for (int k = 0; k < 8; ++k) f.ReleaseReadBlock(static_cast<uint32_t>(read_packet(f, 1)));
         EXPECT_EQ(c.entry_capacity, 8u);
         EXPECT_EQ(c.entries[0].block_offset, offset);
         EXPECT_EQ(c.entries[0].state, libutilos::entry_writing);
         EXPECT_EQ(c.entries[8].block_offset, 0u);
         std::memset(pending, 42, 16);
         // The commit finishes the moved entry 0, so write_index is 1 and a reader of key 42 finds
         // it at index 0.
         f.CommitWriteBlock(42);
         EXPECT_EQ(c.write_index, 1u);
         EXPECT_EQ(read_packet(f, 42), 0);
       }},
      {"4096 ready entries fill the table: writes are refused", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // 4096 one-byte packets use every table entry while the 1 MiB buffer still has room, so
         // the refusal comes from the entry table, not from bytes.
         for (uint32_t k = 0; k < 4096; ++k) ASSERT_TRUE(write_packet(f, 3, 1)) << k;
         EXPECT_EQ(f.AcquireWriteBlock(1), nullptr);
         uint8_t header[32];
         f.CopyHeader(header, 32);
         // Byte 20 of the copied header is compared with fill_full, so the fill state is visible
         // through CopyHeader.
         EXPECT_EQ(header[20], libutilos::fill_full);
         EXPECT_EQ(f.GetFreeEntryCount(), 0u);
         // A single release frees one entry, which is enough for the next write.
         f.ReleaseReadBlock(static_cast<uint32_t>(read_packet(f, 3)));
         EXPECT_TRUE(write_packet(f, 3, 1));
       }},
      {"keys 5, 7, 5: a reader of 7 gets the second; the read index waits for the first", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // The packets land in entries 0, 1 and 2 with keys 5, 7 and 5.
         for (uint32_t k : {5u, 7u, 5u}) ASSERT_TRUE(write_packet(f, k));
         EXPECT_EQ(read_packet(f, 7), 1);
         // The only key-7 packet is already held, so a second read of key 7 finds nothing.
         EXPECT_EQ(read_packet(f, 7), -1);
         // Entry 1 is released out of order: it is marked released, but read_index stays on entry
         // 0, which is still ready.
         f.ReleaseReadBlock(1);
         EXPECT_EQ(c.read_index, 0u);
         EXPECT_EQ(c.entries[1].state, libutilos::entry_released);
         // Releasing entry 0 lets read_index pass both it and the already released entry 1,
         // landing on 2.
         f.ReleaseReadBlock(static_cast<uint32_t>(read_packet(f, 5)));
         EXPECT_EQ(c.read_index, 2u);
       }},
      {"out-of-order releases wait in state 4 until the head is released", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         for (int k = 0; k < 4; ++k) ASSERT_TRUE(write_packet(f, 9));
         int index[4];
         for (int& i : index) i = read_packet(f, 9);
         // Indices 3, 2 and 1 are released first; each waits as released because entry 0 at the
         // head is still held, so all four still count as used.
         for (int k = 3; k >= 1; --k) f.ReleaseReadBlock(static_cast<uint32_t>(index[k]));
         for (int k = 1; k < 4; ++k) EXPECT_EQ(c.entries[index[k]].state, libutilos::entry_released);
         EXPECT_EQ(c.read_index, 0u);
         EXPECT_EQ(f.GetUsedEntryCount(), 4u);
         // The head's release advances read_index over all four entries to 4 and marks the ring
         // empty.
         f.ReleaseReadBlock(static_cast<uint32_t>(index[0]));
         EXPECT_EQ(c.read_index, 4u);
         EXPECT_EQ(c.fill_state, libutilos::fill_empty);
         EXPECT_EQ(f.GetUsedBytes(), 0u);
       }},
      {"requeue makes a held packet ready again under a new key, in place", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         ASSERT_TRUE(write_packet(f, 1));
         int index = read_packet(f, 1);
         // The held packet keeps its index and becomes ready under key 2, so a key-1 reader no
         // longer finds it and a key-2 reader gets the same index back.
         f.RequeueReadBlock(static_cast<uint32_t>(index), 2);
         EXPECT_EQ(read_packet(f, 1), -1);
         // 99 is a sentinel, so the check below proves the read wrote the index back.
         uint32_t again = 99;
         ASSERT_NE(f.AcquireReadBlock(&again, 2), nullptr);
         EXPECT_EQ(again, static_cast<uint32_t>(index));
       }},
      {"after Reset reads find nothing and commits do nothing until an acquire, even a refused one", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // A ready packet, a pending write and the end mark are all in place before Reset.
         ASSERT_TRUE(write_packet(f, 1));
         ASSERT_NE(f.AcquireWriteBlock(16), nullptr);
         f.SetEndOfStream(true);
         f.Reset();
         EXPECT_EQ(f.GetUsedBytes(), 0u);
         EXPECT_FALSE(f.IsEndOfStream());
         EXPECT_EQ(read_packet(f, 1), -1);
         // The commit of the write acquired before Reset changes nothing: write_index stays 0 and
         // reset_flag stays 1.
         f.CommitWriteBlock(1);
         EXPECT_EQ(c.write_index, 0u);
         EXPECT_EQ(c.reset_flag, 1);
         // Asking for -1 bytes is refused, yet that acquire still clears reset_flag, after which
         // writes and reads work normally from index 0.
         EXPECT_EQ(f.AcquireWriteBlock(-1), nullptr);
         EXPECT_EQ(c.reset_flag, 0);
         ASSERT_TRUE(write_packet(f, 1));
         EXPECT_EQ(read_packet(f, 1), 0);
       }},
      {"a second release or a release of a foreign index frees nothing", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         // Two ready packets at indices 0 and 1; the first read takes index 0.
         ASSERT_TRUE(write_packet(f, 1, 100));
         ASSERT_TRUE(write_packet(f, 1, 100));
         int first = read_packet(f, 1);
         const uint32_t used = f.GetUsedBytes();
         f.ReleaseReadBlock(1);      // ready, not handed out
         f.ReleaseReadBlock(4000);   // past the ring
         // Neither a release of the ready index 1 nor one of 4000, past the 8-entry ring, changes
         // the bytes in use.
         EXPECT_EQ(f.GetUsedBytes(), used);
         f.ReleaseReadBlock(static_cast<uint32_t>(first));
         const uint32_t after = f.GetUsedBytes();
         // A second release of the same index frees nothing more.
         f.ReleaseReadBlock(static_cast<uint32_t>(first));
         EXPECT_EQ(f.GetUsedBytes(), after);
         // Index 1 was never handed out, so it is still readable after the stray releases.
         EXPECT_EQ(read_packet(f, 1), 1);
       }},
      {"CopyHeader copies 32 bytes, nothing for a shorter destination", 8,
       [](FifoStream& f, fifo_shared_data& c) {
         ASSERT_TRUE(write_packet(f, 1));
         uint8_t header[40];
         std::memset(header, 0xEE, sizeof header);
         // With 31 bytes of room nothing is copied, and the 0xEE fill stays in place.
         f.CopyHeader(header, 31);
         EXPECT_EQ(header[0], 0xEE);
         f.CopyHeader(header, 40);
         // With 40 bytes of room exactly 32 bytes are copied, matching the start of the control
         // block; byte 32 keeps its fill.
         EXPECT_EQ(std::memcmp(header, &c, 32), 0);
         EXPECT_EQ(header[32], 0xEE);
       }},
  };
  for (const RingCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    // The suffix is the case's position in the array, giving each case a distinct FIFO name.
    const std::string name = name_ + "-" + std::to_string(&rc - cases);
    FifoStream fifo(name.c_str(), true);
    ASSERT_TRUE(fifo.CreateShared(1 << 20, rc.entries));
    rc.run(fifo, control(name));
  }
}

// Pending writes are one per FIFO across all parties.
TEST_F(Fifo, PendingWriteRefusesEveryOtherWriterUntilCancelled) {
  // Two streams with one name in one process act as two parties on the same shared FIFO.
  FifoStream first(name_.c_str(), true);
  FifoStream second(name_.c_str(), true);
  ASSERT_TRUE(first.CreateShared(65536, 8));
  ASSERT_TRUE(second.CreateShared(65536, 8));
  ASSERT_NE(first.AcquireWriteBlock(10), nullptr);
  // The first party's pending write refuses the second party's acquire.
  EXPECT_EQ(second.AcquireWriteBlock(10), nullptr);
  first.CancelWriteBlock();
  // Cancelling gives back the block's bytes and no entry is used up, so the second party's packet
  // later reads back as index 0.
  EXPECT_EQ(first.GetUsedBytes(), 0u);
  EXPECT_TRUE(write_packet(second, 4));
  EXPECT_EQ(read_packet(first, 4), 0);
}

// CreateShared maps whole pages (at least one) and records the size asked for.
TEST_F(Fifo, SharedBufferSizes) {
  struct Row {
    uint32_t asked;
    uint32_t mapped;
  };
  // Worked rows: 0x10800 is 16.5 pages and maps 16 pages (0x10000), while 100 and 0 each map one
  // 4096-byte page. The asked size is still what GetBufferSize reports.
  const Row rows[] = {{0x10800, 0x10000}, {100, 4096}, {0, 4096}, {0x100000, 0x100000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    const std::string name = name_ + "-" + std::to_string(row.asked);
    FifoStream fifo(name.c_str(), true);
    ASSERT_TRUE(fifo.CreateShared(row.asked, 8));
    EXPECT_EQ(fifo.GetBufferSize(), row.asked);
    platform::SharedSegment buffer;
    // Opening with a size of 1 attaches to the existing buffer; created() being false proves
    // CreateShared made it.
    ASSERT_TRUE(buffer.open(name + "_SharedBuffer", 1));
    EXPECT_FALSE(buffer.created());
    EXPECT_EQ(buffer.size(), row.mapped);
    EXPECT_EQ(fifo.GetUsedBytes(), 0u);
    // The whole mapping is the allocator's: one block can take all but the headers and the refusal margin.
    EXPECT_NE(fifo.AcquireWriteBlock(static_cast<int32_t>(row.mapped - 64 - 32 - 8)), nullptr);
  }
}

// The second party's different size does not rebuild the FIFO: the packets and bytes in use
// survive, and only the recorded size changes for every party.
TEST_F(Fifo, SecondPartyKeepsQueueAndAllocatorAndOverwritesSizes) {
  FifoStream first(name_.c_str(), true);
  ASSERT_TRUE(first.CreateShared(65536, 8));
  ASSERT_TRUE(write_packet(first, 1));
  ASSERT_TRUE(write_packet(first, 2));
  const uint32_t used = first.GetUsedBytes();
  FifoStream second(name_.c_str(), true);
  ASSERT_TRUE(second.CreateShared(0x10800, 8));
  EXPECT_EQ(first.GetBufferSize(), 0x10800u);
  EXPECT_EQ(second.GetUsedBytes(), used);
  // Keys are read independently: the key-2 packet at index 1 is taken while the key-1 packet at
  // index 0 is still ready.
  EXPECT_EQ(read_packet(second, 2), 1);
  EXPECT_EQ(read_packet(second, 1), 0);
  // Close is visible to every party through the recorded size.
  second.Close();
  EXPECT_EQ(first.GetBufferSize(), 0u);
  // After Close this party has no read event left.
  EXPECT_EQ(second.GetReadEvent(), nullptr);
}

TEST_F(Fifo, LocalFifoAndModeMismatch) {
  // A stream made with an empty name and false is local: CreateShared refuses it and CreateLocal
  // sets it up with the size asked for.
  FifoStream local("", false);
  EXPECT_FALSE(local.CreateShared(65536, 8));
  ASSERT_TRUE(local.CreateLocal(65536, 8));
  EXPECT_EQ(local.GetBufferSize(), 65536u);
  ASSERT_TRUE(write_packet(local, 3, 1000));
  EXPECT_EQ(read_packet(local, 3), 0);
  FifoStream shared(name_.c_str(), true);
  // A shared stream refuses CreateLocal and is left unusable, so its writes are refused.
  EXPECT_FALSE(shared.CreateLocal(65536, 8));
  EXPECT_EQ(shared.AcquireWriteBlock(8), nullptr);
}

TEST_F(Fifo, SizesAboveTheCeilingAreRefusedInBothModes) {
  FifoStream shared(name_.c_str(), true);
  // Sizes just above kFifoMaxBufferSize and at 0xFFFFFFFF are refused.
  EXPECT_FALSE(shared.CreateShared(libutilos::kFifoMaxBufferSize + 1, 8));
  EXPECT_FALSE(shared.CreateShared(0xFFFFFFFFu, 8));
  platform::SharedSegment buffer;
  // That this open creates the buffer proves neither refused call made one.
  ASSERT_TRUE(buffer.open(name_ + "_SharedBuffer", 1));
  EXPECT_TRUE(buffer.created()) << "no buffer was made";
  FifoStream local("", false);
  EXPECT_FALSE(local.CreateLocal(libutilos::kFifoMaxBufferSize + 1, 8));
  // A refused CreateLocal also leaves the stream unusable.
  EXPECT_EQ(local.AcquireWriteBlock(8), nullptr);
}

// Captures the lines that reach the logger.
std::vector<std::string> log_lines;
// Keeps each line the logger passes and returns 0.
int capture_line(const char* line) {
  log_lines.emplace_back(line);
  return 0;
}

// Three attempts, each a quarter smaller; an existing buffer counts only when it is at least the attempt's size,
// and is then mapped at its real size.
TEST_F(Fifo, CreateSharedTriesThreeSizesThenThrows) {
  // The log level is raised so the size-decrease lines reach the callback; it is set back to 0
  // afterwards.
  set_log_level(1);
  set_log_callback(capture_line);
  log_lines.clear();
  {
    platform::SharedSegment small;
    // A 4096-byte buffer already holds the name, and it is too small for any of the three
    // attempts.
    ASSERT_TRUE(small.open(name_ + "_SharedBuffer", 4096));
    FifoStream fifo(name_.c_str(), true);
    try {
      // The attempts shown by the log lines are 0x40000, 0x30000 and 0x20000; all fail against the
      // 4096-byte buffer, so CreateShared throws module_error instead of returning false.
      fifo.CreateShared(0x40000, 8);
      ADD_FAILURE() << "no exception";
    } catch (const smart::module_error& error) {
      EXPECT_STREQ(error.what(), "580.00 1 65536");
    }
    // After the throw the stream is unusable.
    EXPECT_EQ(fifo.AcquireWriteBlock(8), nullptr);
  }
  ASSERT_EQ(log_lines.size(), 2u);
  EXPECT_NE(log_lines[0].find("shared fifo stream decreased from 40000 to 30000"), std::string::npos);
  EXPECT_NE(log_lines[1].find("shared fifo stream decreased from 30000 to 20000"), std::string::npos);
  set_log_level(0);

  const std::string other = name_ + "-b";
  FifoStream creator(other.c_str(), true);
  ASSERT_TRUE(creator.CreateShared(0x10000, 8));
  FifoStream fifo(other.c_str(), true);
  // Worked: 0x14000 does not fit the existing 0x10000 buffer, but the next attempt, 0x14000 -
  // 0x5000 = 0xF000, does. That size is recorded, yet the mapping covers the whole 0x10000.
  ASSERT_TRUE(fifo.CreateShared(0x14000, 8));  // 0x14000 is too big; 0xF000 fits in the existing 0x10000
  EXPECT_EQ(fifo.GetBufferSize(), 0xF000u);
  uint8_t* whole = fifo.AcquireWriteBlock(0x10000 - 64 - 32 - 8);
  ASSERT_NE(whole, nullptr) << "the real size is mapped";
  whole[0] = 1;
  fifo.CommitWriteBlock(1);
  // The creator reads the other party's packet, so both map the same buffer.
  EXPECT_EQ(read_packet(creator, 1), 0);
}

TEST_F(Fifo, StaleOffsetsAreCheckedAgainstThisPartysMapping) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  fifo_shared_data& c = control(name_);
  ASSERT_TRUE(write_packet(fifo, 1));
  ASSERT_TRUE(write_packet(fifo, 1));
  // Reads still work with a recorded size of 0, so payload offsets are checked against this
  // party's own 65536-byte mapping, not the shared field.
  c.buffer_size = 0;  // as a peer's Close leaves it
  int index = read_packet(fifo, 1);
  EXPECT_EQ(index, 0);
  // An offset equal to the mapping's size points past its end: the read is refused and the entry
  // stays ready.
  c.entries[1].block_offset = 65536;  // past this party's mapping
  EXPECT_EQ(read_packet(fifo, 1), -1);
  EXPECT_EQ(c.entries[1].state, libutilos::entry_ready) << "an entry whose payload cannot be returned is not claimed";
  // A recorded size of 0xFFFFFFFF with an offset near the top of 32 bits is refused as well.
  c.buffer_size = 0xFFFFFFFF;
  c.entries[1].block_offset = 0xFFFFFF00;
  EXPECT_EQ(read_packet(fifo, 1), -1);
  // The one packet that was claimed is given back.
  fifo.ReleaseReadBlock(static_cast<uint32_t>(index));
}

TEST_F(Fifo, BlockCapacityNeverReachesPastTheMappingWhateverTheHeaderSays) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  uint8_t* block = fifo.AcquireWriteBlock(100);
  ASSERT_NE(block, nullptr);
  // A null pointer or a pointer that is not a payload's start has a capacity of 0.
  EXPECT_EQ(fifo.GetBlockCapacity(block), 104u);  // 100 + 1 rounded up to 8
  EXPECT_EQ(fifo.GetBlockCapacity(block + 8), 0u) << "not the start of a payload";
  EXPECT_EQ(fifo.GetBlockCapacity(nullptr), 0u);
  // In the test's view the block's 32-byte header sits just before the payload: word 0 is taken as
  // its size and word 3 as its own offset.
  uint32_t* header = reinterpret_cast<uint32_t*>(block - 32);
  const uint32_t own_offset = header[3];
  header[3] = own_offset + 4096;  // a damaged header naming another place
  // A header whose own offset does not match its place gives a capacity of 0.
  EXPECT_EQ(fifo.GetBlockCapacity(block), 0u);
  header[3] = own_offset;
  header[0] = 0xFFFFFFF0u;  // a size far beyond the buffer
  // An oversized size is clamped to what remains of the mapping past the payload's start,
  // own_offset + 32.
  EXPECT_EQ(fifo.GetBlockCapacity(block), fifo.GetMappedSize() - (own_offset + 32));
  // The original size is put back so the cancel finds the header it wrote.
  header[0] = 104;
  fifo.CancelWriteBlock();
}

TEST_F(Fifo, DataReadAfterTheEndMarkTakesWhatIsLeftAndDoesNotWait) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  ASSERT_TRUE(write_packet(fifo, 1));
  fifo.SetEndOfStream(true);
  uint32_t index = 0;
  const auto start = clock_type::now();
  // A packet committed before the end mark is still delivered.
  ASSERT_NE(fifo.AcquireDataBlockTimed(5000, &index, 1), nullptr);  // committed before the mark: delivered
  fifo.ReleaseReadBlock(index);
  // With the mark set and nothing ready, the data read returns at once instead of after its 5000
  // wait, as the 2 s bound shows.
  EXPECT_EQ(fifo.AcquireDataBlockTimed(5000, &index, 1), nullptr);  // nothing can come after the mark
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(2));
}

// A mark that stays set, or a pending Reset, leaves a plain timed read (a channel reader's) its whole wait: it
// would otherwise come straight back and spin.
TEST_F(Fifo, PlainTimedReadKeepsItsWaitAfterTheEndMarkAndDuringAReset) {
  // Each row gives a name and the action that sets the end mark or starts a Reset.
  const struct {
    const char* what;
    void (*mark)(FifoStream&);
  } rows[] = {
      {"end of stream", [](FifoStream& f) { f.SetEndOfStream(true); }},
      {"reset", [](FifoStream& f) { f.Reset(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FifoStream fifo(name_.c_str(), true);
    ASSERT_TRUE(fifo.CreateShared(65536, 8));
    // The reader below asks for key 1, so this key-2 packet is never delivered to it.
    ASSERT_TRUE(write_packet(fifo, 2));  // another key's packet: Reset frees it
    row.mark(fifo);
    uint32_t index = 0;
    const auto start = clock_type::now();
    EXPECT_EQ(fifo.AcquireReadBlockTimed(150, &index, 1), nullptr);
    // The read must last nearly its whole 150 ms (140 ms allowing for timer slack) instead of
    // coming straight back.
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(140));
    // The mark is cleared and the FIFO closed so the next row, which reuses name_, starts fresh.
    fifo.SetEndOfStream(false);
    fifo.Close();
  }
}

TEST_F(Fifo, GrowthNeverStrandsAHeldEntry) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  fifo_shared_data& c = control(name_);
  // Three write-and-release rounds move read_index to 3.
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(write_packet(fifo, 1));
    fifo.ReleaseReadBlock(static_cast<uint32_t>(read_packet(fifo, 1)));
  }
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(write_packet(fifo, 1));  // entries 3..7
  ASSERT_TRUE(write_packet(fifo, 9, 200));                          // entry 0
  const int held = read_packet(fifo, 9);
  ASSERT_EQ(held, 0);
  // These two writes take entries 1 and 2, so all 8 entries are in use while entry 0 is held. The
  // ring does not grow, and further writes are refused until a release.
  ASSERT_TRUE(write_packet(fifo, 1));
  ASSERT_TRUE(write_packet(fifo, 1));  // fills the ring: entry 0 is held, so it must not move
  EXPECT_EQ(c.entries[0].state, libutilos::entry_reading);
  EXPECT_EQ(fifo.AcquireWriteBlock(8), nullptr);  // full until a release
  const uint32_t used = fifo.GetUsedBytes();
  // Requeueing the held entry under key 10 keeps it at index 0, where a key-10 reader gets it
  // back.
  fifo.RequeueReadBlock(0, 10);
  uint32_t index = 99;
  ASSERT_NE(fifo.AcquireReadBlock(&index, 10), nullptr);
  EXPECT_EQ(index, 0u);
  fifo.ReleaseReadBlock(0);
  // Releasing entry 0 frees its own 200-byte block.
  EXPECT_LT(fifo.GetUsedBytes(), used);  // the held packet's own block went
  // Seven key-1 packets remain (entries 3..7, 1 and 2); releasing them empties both bytes and
  // entries.
  for (int k = 0; k < 7; ++k) fifo.ReleaseReadBlock(static_cast<uint32_t>(read_packet(fifo, 1)));
  EXPECT_EQ(fifo.GetUsedBytes(), 0u);
  EXPECT_EQ(fifo.GetUsedEntryCount(), 0u);
}

TEST_F(Fifo, SecondCreateKeepsALiveGrownRingAndIndicesAreClamped) {
  FifoStream first(name_.c_str(), true);
  ASSERT_TRUE(first.CreateShared(65536, 8));
  fifo_shared_data& c = control(name_);
  // Nine writes fill the 8-entry ring and grow it to 4096.
  for (int k = 0; k < 9; ++k) ASSERT_TRUE(write_packet(first, 1));
  ASSERT_EQ(c.entry_capacity, 4096u);
  FifoStream second(name_.c_str(), true);
  // A second CreateShared on a live grown ring keeps its capacity and its nine entries.
  ASSERT_TRUE(second.CreateShared(65536, 8));
  EXPECT_EQ(c.entry_capacity, 4096u);
  EXPECT_EQ(second.GetUsedEntryCount(), 9u);
  for (int k = 0; k < 9; ++k) second.ReleaseReadBlock(static_cast<uint32_t>(read_packet(second, 1)));
  // Draining the ring shrinks it back to 8.
  EXPECT_EQ(c.entry_capacity, 8u);
  // An idle FIFO takes a new party's count.
  FifoStream third(name_.c_str(), true);
  // On an idle FIFO the new party's count of 16 replaces the capacity.
  ASSERT_TRUE(third.CreateShared(65536, 16));
  EXPECT_EQ(c.entry_capacity, 16u);
  // Indices a peer left out of range never reach past the table.
  c.read_index = 100000;
  c.write_index = 5000;
  c.entry_capacity = 70000;
  c.fill_state = libutilos::fill_partial;
  // The used count stays within the table, reads find nothing, and a write is still granted and
  // committed.
  EXPECT_LE(third.GetUsedEntryCount(), 4096u);
  EXPECT_EQ(read_packet(third, 1), -1);
  ASSERT_NE(third.AcquireWriteBlock(8), nullptr);
  third.CommitWriteBlock(5);
}

TEST_F(Fifo, NewBufferStartsWithAnEmptyQueue) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  ASSERT_TRUE(write_packet(fifo, 1));
  ASSERT_NE(fifo.AcquireWriteBlock(16), nullptr);
  fifo.SetEndOfStream(true);
  // Closing the last holder drops the buffer, so the next CreateShared makes a new one.
  fifo.Close();  // the last holder: the buffer goes, the control block stays
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  // The new buffer starts with no entries, no end mark, no bytes in use and no packets, even
  // though the control block stayed.
  EXPECT_EQ(fifo.GetUsedEntryCount(), 0u);
  EXPECT_FALSE(fifo.IsEndOfStream());
  EXPECT_EQ(fifo.GetUsedBytes(), 0u);
  EXPECT_EQ(read_packet(fifo, 1), -1);
  EXPECT_TRUE(write_packet(fifo, 1));
}

TEST_F(Fifo, MissingNameOrMutexFailsCreateShared) {
  FifoStream unnamed("", true);
  // An empty name fails, and no _SharedData object appears in the folder.
  EXPECT_FALSE(unnamed.CreateShared(65536, 8));
  for (auto& entry : std::filesystem::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find("_SharedData"), std::string::npos);
  }
  // A mutex that cannot be created (its object's place is taken by a folder).
  std::filesystem::create_directory(root_ / platform::object_file_name("mutex", name_ + "_Lock"));
  FifoStream unlocked(name_.c_str(), true);
  EXPECT_FALSE(unlocked.CreateShared(65536, 8));
  // After that failure the stream is unusable; the folder is removed below so TearDown finds the
  // object root as expected.
  EXPECT_EQ(unlocked.AcquireWriteBlock(8), nullptr);
  std::filesystem::remove(root_ / platform::object_file_name("mutex", name_ + "_Lock"));
}

// Waits that a commit, a release or the end of stream must cut short.
struct WakeCase {
  // Names the case for SCOPED_TRACE.
  const char* name;
  std::function<void(FifoStream&)> prepare;   // before the waiter starts
  std::function<uint8_t*(FifoStream&)> wait;  // the blocked call (long time-out)
  std::function<void(FifoStream&)> wake;      // what ends the wait
  // Whether the woken call is expected to return a block.
  bool gets_block;
  // Selects the waiting flag that waiter_armed polls.
  bool reader;                                // the waiter waits for a packet (else for room)
};

// The waiter and the waker are separate streams on one name, so the wake goes through the shared
// state as it would between processes.
TEST_F(Fifo, WaitersAreWokenAtOnce) {
  const WakeCase cases[] = {
      {"a commit wakes a reader", [](FifoStream&) {},
       [](FifoStream& f) { uint32_t i; return f.AcquireReadBlockTimed(30000, &i, 1); },
       [](FifoStream& f) { write_packet(f, 1); }, true, true},
      {"end of stream wakes a reader, who still finds nothing", [](FifoStream&) {},
       [](FifoStream& f) { uint32_t i; return f.AcquireReadBlockTimed(30000, &i, 1); },
       [](FifoStream& f) { f.SetEndOfStream(true); }, false, true},
      {"a release wakes a writer of a full buffer",
       [](FifoStream& f) { while (write_packet(f, 1, 20000)) {} },
       [](FifoStream& f) { return f.AcquireWriteBlockTimed(30000, 20000); },
       [](FifoStream& f) { f.ReleaseReadBlock(static_cast<uint32_t>(read_packet(f, 1))); }, true, false},
      {"a commit wakes a writer that waits for the pending write",
       [](FifoStream& f) { ASSERT_NE(f.AcquireWriteBlock(8), nullptr); },
       [](FifoStream& f) { return f.AcquireWriteBlockTimed(30000, 8); },
       [](FifoStream& f) { f.CommitWriteBlock(1); }, true, false},
  };
  for (const WakeCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    const std::string name = name_ + "-" + std::to_string(&wc - cases);
    FifoStream waiter_side(name.c_str(), true);
    FifoStream waker_side(name.c_str(), true);
    ASSERT_TRUE(waiter_side.CreateShared(65536, 8));
    ASSERT_TRUE(waker_side.CreateShared(65536, 8));
    // Prepare runs on the waker side, so the full buffer or pending write belongs to the other
    // party.
    wc.prepare(waker_side);
    uint8_t* got = nullptr;
    clock_type::time_point returned;
    // The waiter blocks on its own thread; its end time is taken as soon as the call returns.
    std::thread waiter([&] {
      got = wc.wait(waiter_side);
      returned = clock_type::now();
    });
    // The wake is sent only once the waiter's flag shows it is asleep, so an early wake cannot
    // pass the test by luck.
    EXPECT_TRUE(waiter_armed(name, wc.reader)) << "the waiter never went to sleep";
    const clock_type::time_point woken = clock_type::now();
    wc.wake(waker_side);
    waiter.join();
    EXPECT_EQ(got != nullptr, wc.gets_block);
    // Returning within 1 s of a 30 s wait shows the wake, not the time-out, ended it.
    EXPECT_LT(returned - woken, std::chrono::milliseconds(1000));
  }
}

TEST_F(Fifo, TimedWaitsEndAtTheirTimeOut) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  uint32_t index;
  const auto start = clock_type::now();
  // With nothing ready, a 150 ms wait lasts at least 140 ms and well under 1 s.
  EXPECT_EQ(fifo.AcquireReadBlockTimed(150, &index, 1), nullptr);
  const auto took = clock_type::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // A zero time-out with nothing ready returns null.
  EXPECT_EQ(fifo.AcquireReadBlockTimed(0, &index, 1), nullptr);
}

}  // namespace
