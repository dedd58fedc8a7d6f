// zovcore::module_worker: the worker thread that runs one started module, with the timed join the wait request needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/core_module.h"

namespace zovcore {

class module_worker {
 public:
  // Starts a thread that runs module.run() and then module.close() (run() reports its own failures; whatever
  // close() throws is dropped). The module must outlive the thread: the caller keeps it until joined.
  explicit module_worker(core_module& module);
  // Joins the thread when it is still joinable.
  ~module_worker();
  module_worker(const module_worker&) = delete;
  module_worker& operator=(const module_worker&) = delete;

  // True until the thread has been joined.
  bool joinable() const { return thread_.joinable(); }
  // Waits up to `timeout_ms` for the thread to end and joins it when it did. Returns true when it is joined.
  bool try_join_for(int32_t timeout_ms);
  // Joins without a time limit.
  void join();

 private:
  static void body(core_module& module, module_worker& worker);

  std::mutex lock_;
  std::condition_variable ended_signal_;
  bool ended_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

}  // namespace zovcore
