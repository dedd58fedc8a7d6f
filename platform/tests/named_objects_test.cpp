// Named segments, mutexes and events across real processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "platform/shared_segment.h"
#include "testkit/support/child_process.h"
#include "testkit/support/eventually.h"

namespace {

using platform::WaitResult;
using testing_support::ChildProcess;

// Waits until the process `pid` sleeps in a futex wait (an event wait in the kernel). Returns false after 10 s.
bool blocked_in_futex(pid_t pid) {
  const std::string futex = std::to_string(SYS_futex);
  return testing_support::eventually([&] {
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    return syscall_file >> number && number == futex;
  });
}

// Each test gets its own object root, removed afterwards whatever happened.
class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("zov-objects-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    ::setenv("ZOV_SHM_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZOV_SHM_DIR");
    std::filesystem::remove_all(root_);
  }
  static std::string probe() { return OBJECT_PROBE; }
  std::size_t objects_left() const {
    std::size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(root_)) n += entry.is_regular_file();
    return n;
  }
  std::filesystem::path root_;
};

TEST_F(NamedObjects, ExactlyOneCreatorAmongRacingOpeners) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 16; ++i)
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{probe(), "segment", "race", "4096", "hold"}));
  int created = 0;
  for (auto& child : children) {
    std::string line = child->read_line();
    // Every opener sees the creator's initialisation complete, never a half-made object.
    if (line == "created ready") ++created;
    else EXPECT_EQ(line, "opened ready");
  }
  EXPECT_EQ(created, 1);
}

TEST_F(NamedObjects, ObjectLivesUntilLastHolderClosesEvenWhenKilled) {
  auto writer = std::make_unique<platform::SharedSegment>();
  ASSERT_TRUE(writer->open("life", 4096));
  static_cast<char*>(writer->data())[100] = 42;
  {
    ChildProcess holder({probe(), "segment", "life", "4096", "hold"});
    ASSERT_EQ(holder.read_line(), "opened ");
    writer.reset();  // our handle goes; the child's keeps the object
    platform::SharedSegment again;
    ASSERT_TRUE(again.open("life", 4096));
    EXPECT_FALSE(again.created());
    EXPECT_EQ(static_cast<char*>(again.data())[100], 42);
    again.close();
    holder.kill();  // the last holder dies without closing
  }
  platform::SharedSegment fresh;
  ASSERT_TRUE(fresh.open("life", 4096));
  EXPECT_TRUE(fresh.created());
  EXPECT_EQ(static_cast<char*>(fresh.data())[100], 0);
  fresh.close();
  EXPECT_EQ(objects_left(), 0u);
}

TEST_F(NamedObjects, SweepRemovesObjectsOfDeadProcessesOnly) {
  ChildProcess dead({probe(), "segment", "dead", "4096", "hold"});
  ASSERT_EQ(dead.read_line(), "created ready");
  const pid_t dead_pid = dead.pid();
  dead.kill();
  platform::SharedSegment live;
  ASSERT_TRUE(live.open("live", 4096));
  // A creator's private file is unlocked for a moment after it is made: while its process lives it is a creation
  // in progress; once its process is gone it is a leftover.
  const std::string temporary = "zov." + std::to_string(::getuid()) + ".tmp.";
  const auto in_progress = root_ / (temporary + std::to_string(::getpid()) + ".1.0");
  const auto left_over = root_ / (temporary + std::to_string(dead_pid) + ".1.0");
  std::ofstream(in_progress.string()).put('x');
  std::ofstream(left_over.string()).put('x');
  EXPECT_EQ(platform::sweep_stale_objects(), 2);
  EXPECT_TRUE(std::filesystem::exists(in_progress));
  EXPECT_FALSE(std::filesystem::exists(left_over));
  std::filesystem::remove(in_progress);
  EXPECT_EQ(objects_left(), 1u);
}

TEST_F(NamedObjects, OpenerMapsTheRealSizeOfAnExistingObject) {
  platform::SharedSegment small, big;
  ASSERT_TRUE(small.open("sized", 4096));
  ASSERT_TRUE(big.open("sized", 1 << 20));
  EXPECT_FALSE(big.created());
  EXPECT_EQ(big.size(), 4096u);
}

TEST_F(NamedObjects, MutexAbandonedByKilledOwnerGoesToNextWaiter) {
  ChildProcess owner({probe(), "mutex-hold", "abandon"});
  ASSERT_EQ(owner.read_line(), "locked");
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.open("abandon"));
  EXPECT_TRUE(mutex.existed());
  EXPECT_EQ(mutex.lock(100), WaitResult::timeout);
  owner.kill();
  EXPECT_EQ(mutex.lock(5000), WaitResult::abandoned);
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(mutex.lock(0), WaitResult::signaled);
  EXPECT_TRUE(mutex.unlock());
}

// An owner that took the mutex from a dead one to repair what it left, and died before it was done, leaves the
// repair to the next owner: that one is told of a dead owner again, until a repair ends with mark_consistent.
TEST_F(NamedObjects, MutexOfARepairerThatDiedIsReportedAbandonedAgain) {
  ChildProcess owner({probe(), "mutex-hold", "repair"});
  ASSERT_EQ(owner.read_line(), "locked");
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.open("repair"));  // held open here, so that the mutex outlives its owners
  owner.kill();
  ChildProcess repairer({probe(), "mutex-repair", "repair"});
  ASSERT_EQ(repairer.read_line(), "abandoned");
  repairer.kill();
  EXPECT_EQ(mutex.lock_for_repair(5000), WaitResult::abandoned);
  EXPECT_TRUE(mutex.mark_consistent());
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(mutex.lock_for_repair(0), WaitResult::signaled);
  EXPECT_FALSE(mutex.mark_consistent()) << "nothing to mark after an owner that lived";
  EXPECT_TRUE(mutex.unlock());
  ChildProcess later({probe(), "mutex-try", "repair", "100"});
  EXPECT_EQ(later.read_line(), "signaled");
}

TEST_F(NamedObjects, MutexIsRecursivePerThreadAndRefusesForeignRelease) {
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.open("recursive"));
  EXPECT_FALSE(mutex.existed());
  ASSERT_EQ(mutex.lock(), WaitResult::signaled);
  ASSERT_EQ(mutex.lock(0), WaitResult::signaled);
  bool foreign_release = true;
  std::thread([&] { foreign_release = mutex.unlock(); }).join();
  EXPECT_FALSE(foreign_release);
  // Another process cannot take it while this thread still holds one level.
  EXPECT_TRUE(mutex.unlock());
  ChildProcess other({probe(), "mutex-try", "recursive", "100"});
  EXPECT_EQ(other.read_line(), "timeout");
  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock());
  ChildProcess later({probe(), "mutex-try", "recursive", "100"});
  EXPECT_EQ(later.read_line(), "signaled");
}

TEST_F(NamedObjects, OneSetWakesEveryWaiterEvenWhenTheFirstResetsAtOnce) {
  platform::NamedEvent event;
  ASSERT_TRUE(event.open("wake"));
  std::vector<std::unique_ptr<ChildProcess>> waiters;
  waiters.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{probe(), "event-wait", "wake", "20000", "reset"}));
  for (int i = 0; i < 2; ++i)
    waiters.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{probe(), "event-wait", "wake", "20000"}));
  for (auto& w : waiters) ASSERT_EQ(w->read_line(), "waiting");
  for (auto& w : waiters) ASSERT_TRUE(blocked_in_futex(w->pid())) << "a waiter never went to sleep";
  ASSERT_TRUE(event.set());
  ASSERT_TRUE(event.reset());
  for (auto& w : waiters) EXPECT_EQ(w->read_line(5000), "signaled");
}

TEST_F(NamedObjects, TimedWaitsEndWithinTheirTime) {
  platform::NamedEvent event;
  ASSERT_TRUE(event.open("timed"));
  for (uint32_t ms : {0u, 50u, 300u}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.wait(ms), WaitResult::timeout);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, static_cast<long>(ms));
    EXPECT_LT(took, static_cast<long>(ms) + 1000);
  }
  ASSERT_TRUE(event.set());
  EXPECT_EQ(event.wait(platform::kWaitInfinite), WaitResult::signaled);
  EXPECT_EQ(event.wait(0), WaitResult::signaled);  // manual reset: stays set
}

TEST_F(NamedObjects, UnnamedObjectsArePrivate) {
  platform::NamedEvent a, b;
  ASSERT_TRUE(a.open(""));
  ASSERT_TRUE(b.open(""));
  EXPECT_FALSE(a.existed());
  EXPECT_FALSE(b.existed());
  a.set();
  EXPECT_EQ(b.wait(0), WaitResult::timeout);
  EXPECT_EQ(objects_left(), 0u);
}

TEST(ObjectNames, AnyWindowsNameMapsToAValidPerUserFileName) {
  struct Case {
    std::string name;
    std::string expected_tail;
  } cases[] = {
      {"Chan1-se_Lock", "mutex.Chan1-se_Lock"},
      {"Global\\a/b c", "mutex.Global%5Ca%2Fb%20c"},
      {"\xC3\xA9t\xC3\xA9", "mutex.%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    std::string file = platform::object_file_name("mutex", c.name);
    EXPECT_EQ(file, "zov." + std::to_string(::getuid()) + "." + c.expected_tail);
  }
  std::string long_a(260, '\\'), long_b = long_a;
  long_b.back() = '/';
  std::string a = platform::object_file_name("mem", long_a), b = platform::object_file_name("mem", long_b);
  EXPECT_LE(a.size(), 255u);
  EXPECT_NE(a, b);  // same prefix, told apart by the hash
  EXPECT_EQ(a.find('/'), std::string::npos);
}

}  // namespace
