// A real engine against a parent that misuses the channel: marks on the channel FIFOs, a dying parent, short and
// misdirected requests, oversized FIFOs, leftovers of killed parties, and floods of modules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/tests/engine_test_support.h"
#include "engine/tests/loopback_module.h"
#include "shared/fifo/fifo_stream.h"
#include "testkit/parent_client/engine_session.h"

using mobile::message_header;
using zovtest::make_request_header;

namespace {

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// What a hostile parent does to one channel FIFO, and how it takes it back.
struct channel_mark {
  const char* what;
  void (*apply)(libutilos::FifoStream&);
  void (*undo)(libutilos::FifoStream&);
};

const channel_mark channel_marks[] = {
    {"end of stream", [](libutilos::FifoStream& f) { f.SetEndOfStream(true); },
     [](libutilos::FifoStream& f) { f.SetEndOfStream(false); }},
    // The next write of any party clears the reset.
    {"reset", [](libutilos::FifoStream& f) { f.Reset(); },
     [](libutilos::FifoStream& f) {
       if (f.AcquireWriteBlock(8) != nullptr) f.CancelWriteBlock();
     }},
};

libutilos::FifoStream* channel_fifo(zovtest::parent_channel& channel, const std::string& suffix) {
  if (suffix == "-se") return channel.request_fifo();
  if (suffix == "-re") return channel.reply_fifo();
  return channel.control_fifo();
}

// The production engine: a mark on any channel FIFO leaves its request loop and control thread waiting as before,
// not spinning, and the engine goes on serving.
TEST(HostileParent, MarksOnTheChannelFifosNeitherSpinNorStopTheEngine) {
  zovtest::shm_sandbox sandbox;
  zovtest::engine_session engine;
  zovtest::engine_options options;
  options.fifo_size = 65536;
  ASSERT_TRUE(engine.start(options));
  ASSERT_TRUE(engine.channel().configure(1, 200, 1000));
  const pid_t pid = engine.process().pid();

  for (const char* suffix : {"-se", "-ctl", "-re"}) {
    for (const channel_mark& mark : channel_marks) {
      SCOPED_TRACE(std::string(mark.what) + " on " + suffix);
      libutilos::FifoStream& fifo = *channel_fifo(engine.channel(), suffix);
      const auto cpu_before = zovtest::process_cpu_ms(pid);
      ASSERT_TRUE(cpu_before);
      mark.apply(fifo);
      // Longer than one control wait that was already running when the mark came: a spinning engine would burn
      // the rest of the window.
      EXPECT_FALSE(engine.process().wait_exit(2500)) << "the engine ended";
      const auto cpu_after = zovtest::process_cpu_ms(pid);
      ASSERT_TRUE(cpu_after);
      EXPECT_LT(*cpu_after - *cpu_before, 250) << "CPU ms used by the engine in 2.5 s";
      mark.undo(fifo);
      const auto reply = engine.channel().configure(1, 200, 1000, 5000);
      ASSERT_TRUE(reply) << "the engine serves again";
      EXPECT_EQ(reply->header.kind, mobile::msg_configure);
    }
  }
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// The parent watchdog keeps its quiet time, counted in real time, whatever the parent does to the control FIFO.
// The test engine takes a quiet time of 5 s instead of a minute from ZOV_TEST_WATCHDOG_QUIET_MS: longer than one
// control wait that was already running when the mark came.
TEST(HostileParent, MarksOnTheControlFifoDoNotCutTheWatchdogsQuietTime) {
  zovtest::shm_sandbox sandbox;
  constexpr long quiet_ms = 5000;
  ::setenv("ZOV_TEST_WATCHDOG_QUIET_MS", std::to_string(quiet_ms).c_str(), 1);
  for (const channel_mark& mark : channel_marks) {
    SCOPED_TRACE(mark.what);
    zovtest::child_process parent;
    ASSERT_TRUE(parent.start({"/bin/sleep", "600"}));
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = 65536;
    options.parent_name = "sleep";
    options.parent_pid = parent.pid();
    zovtest::engine_session engine;
    ASSERT_TRUE(engine.start(options));
    ASSERT_TRUE(engine.channel().configure(1, 200, 1000));
    parent.kill();
    const auto start = std::chrono::steady_clock::now();
    mark.apply(*engine.channel().control_fifo());
    const auto code = engine.process().wait_exit(20000);
    ASSERT_TRUE(code) << "the engine did not notice its parent's end";
    EXPECT_EQ(*code, 0);
    EXPECT_GE(elapsed_ms(start), quiet_ms - 100) << "the watchdog looked before its quiet time had passed";
  }
  ::unsetenv("ZOV_TEST_WATCHDOG_QUIET_MS");
}

}  // namespace
