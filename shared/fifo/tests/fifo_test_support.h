// Test helpers for the packet FIFO: a private object root per test, a view of a FIFO's control block, and short
// write/read steps that check what they do.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/object_names.h"
#include "shared/fifo/fifo_stream.h"
#include "shared/sys/kernel_objects.h"
#include "testkit/support/eventually.h"

namespace fifo_test {

// Every test gets its own folder of named objects (inherited by the processes it starts), removed afterwards
// whatever happened, and FIFO names that no other run can meet.
class FifoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = std::filesystem::temp_directory_path() / ("zov-fifo-" + std::to_string(::getpid()) + "-" + test);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("ZOV_SHM_DIR", root_.c_str(), 1);
    name_ = "fifo-" + std::to_string(::getpid()) + "-" + test;
  }
  void TearDown() override {
    platform::sweep_stale_objects();
    ::unsetenv("ZOV_SHM_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Maps the control block of the FIFO `name` (the test's own mapping, at its own address).
  libutilos::fifo_shared_data& control(const std::string& name) {
    views_.push_back(std::make_unique<libutilos::SysMem>(libutilos::kFifoControlSize));
    EXPECT_TRUE(views_.back()->Map(name + "_SharedData", libutilos::kFifoControlSize));
    return *static_cast<libutilos::fifo_shared_data*>(views_.back()->view());
  }

  // Waits until a party waits on the FIFO `name` for a packet (`reader`) or for room: the waiting flag is set under
  // the mutex right before the waiter sleeps, so a commit or release from then on must wake it. Returns false
  // when no waiter came within 10 s.
  bool waiter_armed(const std::string& name, bool reader) {
    const libutilos::fifo_shared_data& c = control(name);
    const uint8_t& flag = reader ? c.reader_waiting : c.writer_waiting;
    return testing_support::eventually([&] { return __atomic_load_n(&flag, __ATOMIC_SEQ_CST) != 0; });
  }

  std::filesystem::path root_;
  std::string name_;
  std::vector<std::unique_ptr<libutilos::SysMem>> views_;
};

// Writes one packet of `size` bytes filled with the low byte of `key`. Returns false when no block was granted.
inline bool write_packet(libutilos::FifoStreamBase& fifo, uint32_t key, int32_t size = 16) {
  uint8_t* p = fifo.AcquireWriteBlock(size);
  if (!p) return false;
  std::memset(p, static_cast<int>(key & 0xFF), static_cast<size_t>(size));
  fifo.CommitWriteBlock(key);
  return true;
}

// Reads one packet of `key`, checks its fill byte, and returns its index (or -1 when there is none). The packet is
// left held; release it with the index.
inline int read_packet(libutilos::FifoStreamBase& fifo, uint32_t key) {
  uint32_t index = 0xFFFFFFFFu;
  uint8_t* p = fifo.AcquireReadBlock(&index, key);
  if (!p) return -1;
  EXPECT_EQ(p[0], static_cast<uint8_t>(key & 0xFF));
  return static_cast<int>(index);
}

}  // namespace fifo_test
