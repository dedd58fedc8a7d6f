// One engine per channel: a second engine on a live channel is refused while the first serves on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine/core/connect_text.h"
#include "engine/core/zov_core.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/loopback_module.h"
#include "shared/fifo/fifo_stream.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/support/child_process.h"

using zovtest::make_request_header;

namespace {

constexpr int32_t channel_size = 1 << 16;

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Returns how many threads the process `pid` runs (0 when it cannot be read).
int thread_count(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && task != end; task.increment(error))
    ++count;
  return count;
}

class ChannelOwner : public ::testing::Test {
 protected:
  void start_engine() {
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = channel_size;
    options.stderr_path = sandbox.folder() + "/engine-stderr.txt";
    ASSERT_TRUE(engine.start(options));
    ASSERT_TRUE(engine.channel().configure(1, 200, 1000, 5000));
  }

  zovtest::shm_sandbox sandbox;  // first: the engine's objects go before their folder
  zovtest::engine_session engine;
};

// A second engine started on a channel that a live engine serves ends at once with its own exit code and a line
// on standard error, before it reads any request: the first engine's parent sees every one of its requests served
// by its own engine. Once the first engine has ended, its claim is gone and another engine may take the channel.
TEST_F(ChannelOwner, SecondEngineOnALiveChannelIsRefusedWhileTheFirstServesOn) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  EXPECT_EQ(sandbox.objects_named(".claim." + engine.channel_name()), 1);
  zovtest::engine_options options;
  options.engine_path = zovtest::loopback_engine_path();
  options.fifo_size = channel_size;
  const std::string second_stderr = sandbox.folder() + "/second-stderr.txt";
  zovtest::child_process second;
  ASSERT_TRUE(second.start(zovtest::engine_command_line(options, engine.channel_name()), second_stderr));

  // Module requests made once the second engine has ended or runs its control thread (it has made its channel
  // FIFOs by then): an open that reached another engine than its create would find no module.
  ASSERT_TRUE(zovtest::eventually([&] { return second.wait_exit(0).has_value() || thread_count(second.pid()) >= 2; }));
  for (int i = 0; i < 200; ++i) {
    const auto created = engine.channel().create_module(zovtest::kind_loopback);
    ASSERT_TRUE(created) << "no reply to create " << i;
    const auto opened = engine.channel().open_module(zovtest::kind_loopback, created->header.module_handle,
                                                     zovtest::open_echo, {1, 2, 3});
    ASSERT_TRUE(opened) << "no reply to open " << i;
    ASSERT_FALSE(opened->is_error()) << opened->payload_text();
  }
  EXPECT_EQ(second.wait_exit(5000), std::optional<int>(zovcore::exit_channel_busy));
  EXPECT_NE(file_text(second_stderr).find("channel \"" + engine.channel_name() + "\" is served by another engine"),
            std::string::npos)
      << file_text(second_stderr);
  EXPECT_TRUE(engine.channel().configure(1, 200, 1000, 5000)) << "the first engine serves on";
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
  EXPECT_EQ(sandbox.objects_named(".claim." + engine.channel_name()), 0) << "the claim ends with its holder";

  ASSERT_TRUE(engine.start_replacement());
  EXPECT_TRUE(engine.channel().configure(1, 200, 1000, 5000));
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

}  // namespace
