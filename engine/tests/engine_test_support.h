// Test helpers: a private shared-memory folder per test (named objects cannot collide and are removed afterwards),
// and the path of the test engine program.
#pragma once

#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "shared/fifo/fifo_stream.h"
#include "shared/sys/kernel_objects.h"
#include "testkit/support/eventually.h"

namespace zovtest {

// Points ZOV_SHM_DIR (inherited by started engines) at a fresh folder and removes it, with whatever the test left,
// when it goes away.
class shm_sandbox {
 public:
  shm_sandbox() {
    char pattern[] = "/tmp/zov-engine-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    folder_ = made != nullptr ? made : "";
    previous_ = ::getenv("ZOV_SHM_DIR") != nullptr ? ::getenv("ZOV_SHM_DIR") : "";
    ::setenv("ZOV_SHM_DIR", folder_.c_str(), 1);
  }
  ~shm_sandbox() {
    if (previous_.empty()) ::unsetenv("ZOV_SHM_DIR");
    else ::setenv("ZOV_SHM_DIR", previous_.c_str(), 1);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  shm_sandbox(const shm_sandbox&) = delete;
  shm_sandbox& operator=(const shm_sandbox&) = delete;

  const std::string& folder() const { return folder_; }

  // Returns how many objects in the folder have `part` in their file name.
  int objects_named(const std::string& part) const {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
      if (entry.path().filename().string().find(part) != std::string::npos) ++count;
    return count;
  }

 private:
  std::string folder_;
  std::string previous_;
};

inline std::string loopback_engine_path() { return ZOV_LOOPBACK_CORE_PATH; }

// CPU time (all threads) that the running process `pid` has used so far, in ns; nothing when it cannot be read.
// The kernel brings a thread's count up to date when it leaves the processor (or at a timer tick), so the figure is
// exact for threads that sleep at the time (see thread_asleep).
inline std::optional<uint64_t> process_cpu_ns(pid_t pid) {
  clockid_t clock = 0;
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return std::nullopt;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// True when thread `tid` of process `pid` sleeps (state S: waiting on a futex, a condition, a time-out).
inline bool thread_asleep(pid_t pid, pid_t tid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// True when a party has gone to sleep on `fifo` waiting for a packet (`reader`) or for room: the waiting flag of
// the control block is set right before the waiter sleeps (and stays set until a commit or release signals).
inline bool has_waiter(libutilos::FifoStream& fifo, bool reader) {
  uint8_t header[libutilos::kFifoHeaderSize] = {};
  fifo.CopyHeader(header, sizeof header);
  return header[reader ? offsetof(libutilos::fifo_shared_data, reader_waiting)
                       : offsetof(libutilos::fifo_shared_data, writer_waiting)] != 0;
}

// Returns how many entries of the shared FIFO `fifo_name` are in `state` (libutilos::fifo_entry_state), read from
// its control block; -1 when the control block cannot be mapped.
inline int entries_in_state(const std::string& fifo_name, uint32_t state) {
  libutilos::SysMem control;
  if (!control.Map(fifo_name + "_SharedData", libutilos::kFifoControlSize) ||
      control.size() < libutilos::kFifoControlSize)
    return -1;
  const auto& shared = *static_cast<const libutilos::fifo_shared_data*>(control.view());
  int count = 0;
  for (const libutilos::fifo_entry& entry : shared.entries) count += __atomic_load_n(&entry.state, __ATOMIC_RELAXED) == state;
  return count;
}

using testing_support::eventually;

}  // namespace zovtest
