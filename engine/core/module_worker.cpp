// The module worker thread and its timed join.
#include "engine/core/module_worker.h"

#include <chrono>

namespace zovcore {

module_worker::module_worker(core_module& module) : thread_(&module_worker::body, std::ref(module), std::ref(*this)) {}

module_worker::~module_worker() { join(); }

void module_worker::body(core_module& module, module_worker& worker) {
  try {
    module.run();
    module.close();
  } catch (...) {
    // run() never throws; close() only releases the codec, and its output has ended already.
  }
  std::lock_guard<std::mutex> hold(worker.lock_);
  worker.ended_ = true;
  worker.ended_signal_.notify_all();
}

bool module_worker::try_join_for(int32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (!ended_signal_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return ended_; })) return false;
  }
  thread_.join();
  return true;
}

void module_worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zovcore
