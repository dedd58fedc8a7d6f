// The lock protocol and the memory classes, the shared mapping across two processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/object_names.h"
#include "platform/virtual_memory.h"
#include "shared/sys/kernel_objects.h"
#include "shared/sys/locks.h"
#include "shared/sys/memory.h"

namespace {

// Counts calls to Lock and Unlock so the tests can check how often the recursive protocol reaches
// the concrete lock.
class CountingLock : public CLock {
 public:
  void Lock() override { ++locks; }
  void Unlock() override { ++unlocks; }
  int locks = 0, unlocks = 0;
};

// Two lockers nested in one thread give depth 2. Only the outer acquisition locks and only the
// last release unlocks, after which the owner is reset to 0.
TEST(LockProtocol, NestedLockersOfOneThreadLockOnceAndUnlockOnce) {
  CountingLock lock;
  {
    CLocker outer(&lock);
    CLocker inner(&lock);
    EXPECT_EQ(lock.depth(), 2u);
  }
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);
  EXPECT_EQ(lock.owner_thread(), 0u);
  CLocker null_lock(nullptr);  // allowed, does nothing
}

// The other thread's Release returns early because owner_thread differs from its id. Depth stays 1
// until the owner releases.
TEST(LockProtocol, ReleaseByAnotherThreadDoesNothing) {
  CountingLock lock;
  lock.Acquire();
  std::thread([&] { lock.Release(); }).join();
  EXPECT_EQ(lock.unlocks, 0);
  EXPECT_EQ(lock.depth(), 1u);
  lock.Release();
  EXPECT_EQ(lock.unlocks, 1);
}

TEST(Memory, HeapBlockAndOffsets) {
  CStdHeapMemory heap;
  ASSERT_TRUE(heap.Alloc(100));
  EXPECT_TRUE(heap.Commit(heap.base(), 100));
  EXPECT_EQ(heap.OffsetOf(heap.base()), 0u);
  EXPECT_EQ(heap.OffsetOf(heap.base() + 99), 99u);
  // One past the end is outside, because the range is half-open.
  EXPECT_EQ(heap.OffsetOf(heap.base() + 100), CMemory::kNoOffset);
  EXPECT_EQ(heap.OffsetOf(heap.base() - 1), CMemory::kNoOffset);
  heap.Free();
  EXPECT_EQ(heap.size(), 0u);
  // After Free the base is null, so even a null address gets kNoOffset.
  EXPECT_EQ(heap.OffsetOf(nullptr), CMemory::kNoOffset);
}

TEST(Memory, LazyRangeCommitsInStepsOfATwelfthAndNeverBeyondTheEnd) {
  const uint32_t page = platform::page_size();
  CVirtualMemory memory(true);
  ASSERT_TRUE(memory.Reserve(24 * page));
  // The first step commits max(size / 12, page) = 2 pages.
  EXPECT_EQ(memory.committed_end(), memory.base() + 2 * page);
  // With a 2-page step, the commit for page 5 moves the end past that page.
  ASSERT_TRUE(memory.Commit(memory.base() + 5 * page, 1));
  EXPECT_GT(memory.committed_end(), memory.base() + 5 * page);
  memory.base()[5 * page] = 7;  // now writable
  // The request at the last byte would step past the range; the amount is clamped, so the end
  // lands exactly on the range's end.
  ASSERT_TRUE(memory.Commit(memory.base() + 24 * page - 1, 1));
  EXPECT_EQ(memory.committed_end(), memory.base() + 24 * page);
  memory.base()[24 * page - 1] = 1;
}

class SharedMemory : public ::testing::Test {
 protected:
  void TearDown() override { platform::sweep_stale_objects(); }
  // Including the process id in the name keeps concurrent test runs from opening each other's
  // objects.
  std::string name_ = "zov-test-cshared-" + std::to_string(::getpid());
};

TEST_F(SharedMemory, ZeroAndNegativePageCountsMapOnePage) {
  for (int pages : {0, -1}) {
    CSharedMemory memory(false);
    // Each page count uses its own name, so both calls create a fresh mapping.
    ASSERT_TRUE(memory.Create(pages, name_ + std::to_string(pages)));
    EXPECT_EQ(memory.size(), platform::page_size());
    EXPECT_TRUE(memory.created());
  }
}

TEST_F(SharedMemory, SecondProcessOpensTheSameBytes) {
  CSharedMemory memory(false);
  ASSERT_TRUE(memory.Create(2, name_));
  ASSERT_TRUE(memory.created());
  std::strcpy(reinterpret_cast<char*>(memory.base()) + 5000, "from parent");
  pid_t child = ::fork();
  if (child == 0) {
    CSharedMemory other(false);
    // The child opens the existing mapping (created is false) and must see the parent's string
    // before writing its own.
    bool ok = other.Create(2, name_) && !other.created() &&
              std::strcmp(reinterpret_cast<char*>(other.base()) + 5000, "from parent") == 0;
    if (ok) std::strcpy(reinterpret_cast<char*>(other.base()) + 100, "from child");
    ::_exit(ok ? 0 : 1);
  }
  // The parent reads the child's string only after waitpid, when the child has finished writing.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(memory.base()) + 100, "from child");
}

TEST_F(SharedMemory, SysObjectsCreateOrOpenByName) {
  libutilos::SysMem first, second;
  // The second Map opens the object the first one created, so a byte written through one view is
  // read back through the other.
  ASSERT_TRUE(first.Map(name_ + "_SharedData", 49184));
  ASSERT_TRUE(second.Map(name_ + "_SharedData", 49184));
  EXPECT_TRUE(first.created());
  EXPECT_FALSE(second.created());
  static_cast<char*>(first.view())[49183] = 9;
  EXPECT_EQ(static_cast<char*>(second.view())[49183], 9);

  libutilos::SysLock lock;
  libutilos::SysEvent event;
  ASSERT_TRUE(lock.Create(name_ + "_Lock"));
  ASSERT_TRUE(event.Create(name_ + "_ReadEvent"));
  // A zero timeout reports signaled when the mutex is taken at once. Release hands it back.
  EXPECT_EQ(lock.Wait(0), platform::WaitResult::signaled);
  EXPECT_TRUE(lock.Release());
  // The event starts non-signalled. Being manual-reset, it stays signalled after Set.
  EXPECT_EQ(event.Wait(0), platform::WaitResult::timeout);
  event.Set();
  EXPECT_EQ(event.Wait(0), platform::WaitResult::signaled);
}

}  // namespace
