// The control thread: stop, abort, pause and resume from the control FIFO, and the parent watchdog.
#include <chrono>

#include "engine/core/fifo_block.h"
#include "engine/core/zov_core.h"
#include "shared/fifo/fifo_stream.h"
#include "shared/sys/process_lookup.h"

void ZovCore::start_control_thread() {
  if (control.joinable()) return;
  control = std::thread(&ZovCore::control_thread, this);
}

void ZovCore::stop_control_thread() {
  control_shutdown.store(true);
  if (control.joinable()) control.join();
}

void ZovCore::pause_engine() {
  std::lock_guard<std::mutex> hold(pause_lock);
  paused = true;
}

void ZovCore::resume_engine() {
  std::lock_guard<std::mutex> hold(pause_lock);
  paused = false;
  pause_cond.notify_one();
}

void ZovCore::control_thread() {
  using clock = std::chrono::steady_clock;
  const std::shared_ptr<libutilos::FifoStream> fifo = control_fifo;
  const std::string watched_name = parent_name;
  const int32_t watched_pid = parent_pid;
  const int64_t quiet_ms = watchdog_quiet_ms;
  int64_t idle_ms = 0;
  bool done = false;
  for (;;) {
    if (!watched_name.empty() && watched_pid != 0 && idle_ms >= quiet_ms &&
        !is_process_running(watched_name, watched_pid)) {
      abort_requested.store(true);
      config->abort.store(true);
      break;
    }
    // The engine's own shutdown ends the thread too, so the engine never goes away under it.
    if (done || control_shutdown.load()) break;
    uint32_t index = 0;
    const clock::time_point wait_start = clock::now();
    const uint8_t* block = fifo->AcquireReadBlockTimed(control_wait_ms, &index, mobile::control_key);
    if (block == nullptr) {
      // The time really waited: a wait that a parent's doings cut short must not bring the check forward.
      const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - wait_start).count();
      if (idle_ms < quiet_ms) idle_ms += waited;
      continue;
    }
    // Only the kind matters. A block too short to hold a kind the parent wrote (1 to 7 bytes) does nothing: its
    // bytes may be left over from an earlier message.
    const bool holds_kind = zovcore::surely_written_bytes(fifo->GetBlockCapacity(block)) >= 4;
    switch (holds_kind ? zovcore::load_i32_le(block) : 0) {
      case mobile::msg_stop:
        stop_requested.store(true);
        config->abort.store(true);
        done = true;
        break;
      case mobile::msg_abort:
        abort_requested.store(true);
        config->abort.store(true);
        done = true;
        break;
      case mobile::msg_pause:
        pause_engine();
        break;
      case mobile::msg_resume:
        resume_engine();
        break;
      default:
        break;
    }
    fifo->ReleaseReadBlock(index);
  }
  resume_engine();  // a held request loop wakes and sees the flags
}
