// The parent watchdog against real processes: an engine whose parent dies ends by itself; one whose parent lives
// keeps serving. The watchdog looks only after a minute without control messages, so this test takes that long.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/tests/engine_test_support.h"
#include "testkit/parent_client/engine_session.h"

namespace {

TEST(ParentWatchdog, EngineEndsAfterItsParentDiesAndKeepsServingALiveOne) {
  zovtest::shm_sandbox sandbox;
  zovtest::child_process dying_parent, live_parent;
  ASSERT_TRUE(dying_parent.start({"/bin/sleep", "600"}));
  ASSERT_TRUE(live_parent.start({"/bin/sleep", "600"}));

  zovtest::engine_options orphan_options;
  orphan_options.engine_path = zovtest::loopback_engine_path();
  orphan_options.fifo_size = 65536;
  orphan_options.parent_name = "SLEEP";  // matched without regard to case
  orphan_options.parent_pid = dying_parent.pid();
  zovtest::engine_options watched_options = orphan_options;
  watched_options.parent_pid = live_parent.pid();

  zovtest::engine_session orphan, watched;
  ASSERT_TRUE(orphan.start(orphan_options));
  ASSERT_TRUE(watched.start(watched_options));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(orphan.channel().configure(1, 200, 1000));
  dying_parent.kill();

  const auto code = orphan.process().wait_exit(90000);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(code) << "the engine did not notice its parent's end";
  EXPECT_EQ(*code, 0);
  EXPECT_GE(seconds.count(), 55) << "the watchdog waits for a quiet minute first";

  ASSERT_TRUE(watched.process().running()) << "a live parent keeps the engine running";
  const auto reply = watched.channel().configure(1, 200, 1000, 5000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.kind, mobile::msg_configure);
  EXPECT_EQ(watched.stop(5000), std::optional<int>(0));
}

}  // namespace
