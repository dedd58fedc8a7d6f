// zovcore::core_config: the configuration the engine shares with every module (wait times, the abort flag and the
// names of the engine's channel FIFOs).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zovcore {

class core_config {
 public:
  core_config() = default;
  virtual ~core_config() = default;
  core_config(const core_config&) = delete;
  core_config& operator=(const core_config&) = delete;

  // Set by the control thread on stop, abort and the parent's end; only ever goes from false to true and is
  // polled by the request loop and every module worker, so it is atomic.
  std::atomic<bool> abort{false};

  // Names of the engine's own channel FIFOs, which no module may take as a data FIFO. Set once before any module
  // exists; read-only afterwards.
  std::vector<std::string> channel_fifo_names;

  // Replaced by msg_configure on the main thread; modules copy them when they are constructed.
  int32_t mode = 1;              // 1 selects short_wait_ms, anything else long_wait_ms
  int32_t short_wait_ms = 200;
  int32_t long_wait_ms = 1000;
};

}  // namespace zovcore
