// ZovCheck's start-up as a real process: the FIFO size it is given and the objects earlier parties left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/process_start.h"
#include "platform/object_names.h"
#include "shared/fifo/fifo_stream.h"
#include "test_support.h"

namespace {

class CheckerStartup : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ZOV_SHM_DIR", objects.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("ZOV_SHM_DIR"); }

  // Runs ZovCheck with `arguments` after the program; returns its standard output, or "" when it did not end
  // with 0 within 20 s.
  std::string run_checker(const std::vector<std::string>& arguments) {
    platform::SpawnOptions options;
    options.program = ZOVCHECK_PROGRAM;
    options.arguments = arguments;
    options.stdout_path = (output.path() / "stdout.txt").string();
    platform::ChildProcess process;
    EXPECT_TRUE(process.start(options));
    EXPECT_EQ(process.wait(20000), platform::ChildWait::exited);
    EXPECT_EQ(process.exit_code(), 0);
    return checker_test::read_file(output.path() / "stdout.txt");
  }

  // Counts the records of key 0 in the parent's FIFO and releases them.
  static int records_in(libutilos::FifoStream& fifo) {
    int count = 0;
    uint32_t index = 0;
    while (fifo.AcquireReadBlock(&index, 0) != nullptr) {
      fifo.ReleaseReadBlock(index);
      ++count;
    }
    return count;
  }

  checker_test::TempFolder objects;
  checker_test::TempFolder output;
};

// A size that is negative, beyond 32 bits or above the FIFO ceiling is refused with a line that says so, before
// anything is mapped or surveyed.
TEST_F(CheckerStartup, FifoSizesOutsideTheRangeAreRefused) {
  libutilos::FifoStream fifo("checker-size", true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  const std::string above = std::to_string(uint64_t{libutilos::kFifoMaxBufferSize} + 1);
  for (const std::string size : {"-1", "4294967295", "99999999999", above.c_str()}) {
    SCOPED_TRACE(size);
    const std::string output_text = run_checker({"checker-size", size, "cardinfo"});
    EXPECT_NE(output_text.find("fifo size " + size + " is out of range"), std::string::npos) << output_text;
    EXPECT_EQ(records_in(fifo), 0);
  }
  run_checker({"checker-size", "65536", "cardinfo"});
  EXPECT_EQ(records_in(fifo), 1) << "a size within the range is used";
}

// Objects whose holders all died (files nobody holds a lock on) go when the checker starts; held ones stay.
TEST_F(CheckerStartup, StartSweepsObjectsThatNoLivePartyHolds) {
  libutilos::FifoStream fifo("checker-sweep", true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  const std::vector<std::string> left_behind = {platform::object_file_name("mem", "dead-fifo_SharedData"),
                                                platform::object_file_name("mem", "dead-fifo_SharedBuffer"),
                                                platform::object_file_name("mutex", "dead-fifo_Lock")};
  for (const std::string& file : left_behind) std::ofstream((objects.path() / file).string()).put('\0');
  run_checker({"checker-sweep", "65536", "cardinfo"});
  for (const std::string& file : left_behind) EXPECT_FALSE(std::filesystem::exists(objects.path() / file)) << file;
  EXPECT_TRUE(std::filesystem::exists(objects.path() / platform::object_file_name("mem", "checker-sweep_SharedData")));
  EXPECT_EQ(records_in(fifo), 1);
}

}  // namespace
