// Packet FIFO across real processes: many checked packets over several keys, writers and readers; a reader in a
// long wait woken by another process's commit; a party killed while holding the mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "shared/fifo/fifo_stream.h"
#include "shared/fifo/tests/fifo_test_support.h"
#include "testkit/support/child_process.h"

namespace {

using fifo_test::read_packet;
using fifo_test::write_packet;
using libutilos::FifoStream;
using testing_support::ChildProcess;

// Each test starts the FIFO_PARTY helper as separate processes that open the same named FIFO; they
// inherit the fixture's per-test object folder through the environment it sets.
class FifoProcesses : public fifo_test::FifoFixture {
 protected:
  // Puts the helper's path first, so callers pass only the role word and its arguments.
  std::unique_ptr<ChildProcess> party(std::vector<std::string> args) {
    args.insert(args.begin(), FIFO_PARTY);
    return std::make_unique<ChildProcess>(args);
  }
};

TEST_F(FifoProcesses, ManyPacketsOverSeveralKeysNothingLostOrDuplicated) {
  // The size and entry count given to every child match this process's CreateShared call below, so
  // all parties ask for the same buffer.
  const std::string size = std::to_string(1 << 20);
  const std::string entries = "64";
  FifoStream fifo(name_.c_str(), true);  // keeps the FIFO alive from start to end
  ASSERT_TRUE(fifo.CreateShared(1 << 20, 64));

  const uint32_t keys[] = {1, 2, 3};
  // Key 1 has two readers competing for its packets. Their lines go into one multiset per key, so
  // a packet delivered twice shows up as a duplicate and a lost one as a gap.
  const uint32_t readers_per_key[] = {2, 1, 1};
  std::vector<std::pair<uint32_t, std::unique_ptr<ChildProcess>>> readers;
  for (int k = 0; k < 3; ++k) {
    for (uint32_t r = 0; r < readers_per_key[k]; ++r) {
      readers.emplace_back(keys[k], party({"reader", name_, size, entries, std::to_string(keys[k]),
                                           std::to_string(17 * k + r)}));
    }
  }
  const int writer_count = 2;
  const int packets = 5000;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < writer_count; ++w) {
    // Each writer spreads its packets over keys 1, 2 and 3 and answers "done" followed by one
    // count per key, in the order of keys, which the loop below reads into written.
    writers.push_back(party({"writer", name_, size, entries, std::to_string(w), "1,2,3", std::to_string(packets),
                             std::to_string(1000 + w)}));
  }
  // written[key][writer] = number of packets
  std::map<uint32_t, std::map<uint32_t, uint32_t>> written;
  for (int w = 0; w < writer_count; ++w) {
    // A writer has up to 120 s for its whole run before its line counts as missing.
    std::istringstream line(writers[w]->read_line(120000));
    std::string word;
    line >> word;
    ASSERT_EQ(word, "done") << "writer " << w;
    for (uint32_t key : keys) line >> written[key][w];
    EXPECT_EQ(writers[w]->wait(), 0);
  }
  // The end mark is set only after every writer has exited, so the readers drain everything
  // committed and then answer "end" instead of going on waiting.
  fifo.SetEndOfStream(true);

  std::map<uint32_t, std::multiset<std::pair<uint32_t, uint32_t>>> read;  // key -> (writer, sequence)
  for (auto& [key, reader] : readers) {
    for (;;) {
      std::string line = reader->read_line(60000);
      ASSERT_FALSE(line.empty()) << "reader of key " << key << " stopped answering";
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "end") break;
      ASSERT_EQ(word, "packet") << line;
      uint32_t writer, sequence;
      in >> writer >> sequence;
      read[key].insert({writer, sequence});
    }
    EXPECT_EQ(reader->wait(), 0) << "reader of key " << key << " saw a corrupt or reordered packet";
  }
  for (uint32_t key : keys) {
    SCOPED_TRACE(key);
    std::multiset<std::pair<uint32_t, uint32_t>> expected;
    // Each writer is expected to number its packets of a key from 0: a count of 3 from writer w
    // expects (w,0), (w,1) and (w,2).
    for (auto& [writer, count] : written[key]) {
      for (uint32_t s = 0; s < count; ++s) expected.insert({writer, s});
    }
    EXPECT_EQ(read[key], expected);
  }
  // Every packet was released by some reader, so no entry or byte may remain in use.
  EXPECT_EQ(fifo.GetUsedEntryCount(), 0u);
  EXPECT_EQ(fifo.GetUsedBytes(), 0u);
}

TEST_F(FifoProcesses, ReaderInALongWaitIsWokenAtOnceByAnotherProcess) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  // The child waits for a packet of key 5, with 30000 as its wait, far beyond the latency bound
  // checked below.
  auto waiter = party({"wait", name_, "65536", "8", "5", "30000"});
  ASSERT_EQ(waiter->read_line(), "waiting");
  // Only once the child's waiting flag is set does the commit below count as waking it, rather
  // than arriving before it slept.
  ASSERT_TRUE(waiter_armed(name_, true)) << "the other process never went to sleep on the fifo";
  const auto committed = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_packet(fifo, 5));
  std::istringstream line(waiter->read_line(5000));
  std::string word;
  unsigned long long at = 0;
  line >> word >> at;
  EXPECT_EQ(word, "got");
  // The child reports its steady-clock reading in nanoseconds; subtracting this process's reading
  // makes sense because both processes read the same machine-wide steady clock.
  const auto latency = std::chrono::nanoseconds(at) - committed.time_since_epoch();
  EXPECT_LT(latency, std::chrono::milliseconds(500));
  EXPECT_EQ(waiter->wait(), 0);
  EXPECT_EQ(fifo.GetUsedBytes(), 0u);
}

TEST_F(FifoProcesses, PartyKilledWhileHoldingTheMutexDoesNotStopTheOthers) {
  FifoStream fifo(name_.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  // The child answers "locked" while holding the FIFO's mutex and is then killed without releasing
  // it.
  auto holder = party({"lock", name_});
  ASSERT_EQ(holder->read_line(), "locked");
  holder->kill();
  const auto start = std::chrono::steady_clock::now();
  // Both the write and the read need the mutex its dead holder left; the 2 s bound below shows
  // they were not held up waiting for it.
  ASSERT_TRUE(write_packet(fifo, 1));
  const int index = read_packet(fifo, 1);
  ASSERT_EQ(index, 0);
  fifo.ReleaseReadBlock(static_cast<uint32_t>(index));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(fifo.GetUsedBytes(), 0u);
}

}  // namespace
