// H.264 opens that the encoder must refuse for the files of a two-pass encoding or a reconstruction dump: each is
// refused with the module's open error and the library's reason, and leaves neither threads nor heap behind, so that
// a parent repeating such a job cannot grow the engine; the engine serves a real two-pass job afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/core_module.h"
#include "engine/core/message_layout.h"
#include "engine/core/message_object.h"
#include "engine/modules/video/tests/video_test_support.h"
#include "platform/object_names.h"
#include "shared/error/module_error.h"
#include "testkit/support/eventually.h"
#include "testkit/support/test_folder.h"

namespace {

using namespace videotest;
using testing_util::read_text;

constexpr int kWidth = 176, kHeight = 144, kFrames = 6;
constexpr const char* kOpenFailed = "module_h264_encode x264 encoder open failed";

// An open the encoder refuses, and the reason the library gives for it on the engine's standard error.
struct refused_open {
  const char* name;
  std::string options;
  const char* reason;
};

// Every row fails where the library would fail only after starting its threads and allocating its frames. `folder`
// holds "stats" (a stand-in for a first pass's statistics, without its macroblock-tree file) and "empty.stats".
std::vector<refused_open> refused_opens(const std::string& folder) {
  const std::string stats = folder + "/stats";
  return {
      {"second pass without its statistics", "--bitrate 300 --pass 2 --stats " + folder + "/missing.stats",
       "ratecontrol_init: can't open stats file"},
      {"second pass from a folder", "--bitrate 300 --pass 2 --stats " + folder,
       "ratecontrol_init: can't open stats file"},
      {"second pass from an empty file", "--bitrate 300 --pass 2 --stats " + folder + "/empty.stats",
       "ratecontrol_init: can't open stats file"},
      {"second pass at constant quality", "--crf 23 --pass 2 --stats " + stats, "CRF/CQP is incompatible with 2pass."},
      {"second pass without the macroblock-tree file", "--bitrate 300 --pass 2 --stats " + stats,
       "ratecontrol_init: can't open mbtree stats file"},
      {"first pass into a missing folder", "--bitrate 300 --pass 1 --stats " + folder + "/no-folder/pass.stats",
       "ratecontrol_init: can't open stats file"},
      {"reconstruction dump into a missing folder", "--crf 23 --dump-yuv " + folder + "/no-folder/dump.yuv",
       "dump_yuv: can't write to"},
  };
}

class X264FailedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() / ("zov-x264-open-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/stats") << "#options: 176x144 fps=25/1 timebase=1/25 bitdepth=8\n";
    std::ofstream(folder_ + "/empty.stats");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    platform::sweep_stale_objects();
  }
  std::string folder_;
};

// Through a real engine: every refused open answers with the module's open error and the library's reason, the
// engine's threads stay as many as before (a refused open used to leave the library's frame threads waiting for
// ever, 2 to 14 of them by the cores and the frame size), and a two-pass job runs to a decodable stream afterwards.
TEST_F(X264FailedOpen, RefusedOpensLeaveNoThreadsAndTheEngineServesOn) {
  const clip source = make_clip(folder_, kWidth, kHeight, kFrames);
  zovtest::engine_session session;
  zovtest::engine_options options;
  options.stderr_path = folder_ + "/engine.stderr";
  ASSERT_TRUE(session.start(options));
  ASSERT_TRUE(session.channel().configure(1, 200, 1000));
  const int idle_threads = session.process().thread_count();
  constexpr int kOpensPerRow = 4;
  for (const refused_open& row : refused_opens(folder_)) {
    SCOPED_TRACE(row.name);
    const std::size_t said_before = read_text(options.stderr_path).size();
    for (int open = 0; open < kOpensPerRow; ++open) {
      auto created = session.channel().create_module(mobile::kind_x264_encode);
      ASSERT_TRUE(created);
      auto reply =
          session.channel().open_module(mobile::kind_x264_encode, created->header.module_handle,
                                        mobile::payload_x264_config, h26x_payload(kWidth, kHeight, 25, 1, row.options));
      ASSERT_TRUE(reply && reply->is_error());
      EXPECT_EQ(reply->payload_text().rfind(kOpenFailed, 0), 0u) << reply->payload_text();
    }
    EXPECT_NE(read_text(options.stderr_path).find(row.reason, said_before), std::string::npos);
    EXPECT_TRUE(testing_support::eventually([&] { return session.process().thread_count() == idle_threads; }))
        << session.process().thread_count() << " threads after " << kOpensPerRow << " refused opens, " << idle_threads
        << " before";
  }
  // A real second pass reads what the first one wrote (its statistics and their macroblock-tree file).
  const std::string stats = folder_ + "/pass.stats";
  for (const char* pass : {"1", "2"}) {
    SCOPED_TRACE(std::string("pass ") + pass);
    encode_result r =
        encode(session, mobile::kind_x264_encode, mobile::payload_x264_config,
               h26x_payload(kWidth, kHeight, 25, 1, std::string("--bitrate 300 --pass ") + pass + " --stats " + stats),
               source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    write_file(folder_ + "/pass.h264", r.stream);
    EXPECT_EQ(probe(folder_ + "/pass.h264", "h264").frames, kFrames);
    EXPECT_TRUE(std::filesystem::is_regular_file(stats + ".mbtree"));
  }
  // A clean end: exit code 0, which the sanitizer build withholds when it found a leak.
  EXPECT_EQ(session.stop(), std::optional<int>(0));
}

// Opens a module made by the engine's factory with `options` and returns the open's error text ("" when it opened).
std::string open_error(const std::string& options) {
  try {
    if (!open_module_here(mobile::kind_x264_encode, mobile::payload_x264_config,
                          h26x_payload(kWidth, kHeight, 25, 1, options))) {
      return "no module";
    }
  } catch (const smart::module_error& error) {
    return error.what();
  }
  return "";
}

// The heap of the process that refuses the opens (this one: another process's heap in use cannot be read) holds no
// more after many refused opens than before: a refused open used to keep the library's frames, 8 MB each at this
// frame size on 8 cores. One open of each row runs before the count starts, for what the first open sets up once.
TEST_F(X264FailedOpen, RefusedOpensLeaveNoHeap) {
  constexpr int kOpens = 16;
  // What the count may move by over all the opens without anything kept: glibc's records of its own.
  constexpr double kAllowancePerOpen = 64;
  for (const refused_open& row : refused_opens(folder_)) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(open_error(row.options).rfind(kOpenFailed, 0), 0u);
    const std::size_t before = heap_in_use();
    for (int open = 0; open < kOpens; ++open) ASSERT_EQ(open_error(row.options).rfind(kOpenFailed, 0), 0u);
    const double per_open = (static_cast<double>(heap_in_use()) - static_cast<double>(before)) / kOpens;
    std::printf("%s: %.0f bytes per refused open\n", row.name, per_open);
    EXPECT_LE(per_open, kAllowancePerOpen);
  }
}

}  // namespace
