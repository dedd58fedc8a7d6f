// The checker's log: file name rules, line format under a pinned clock, the line limit, the threshold and the file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "checker/check_logger.h"
#include "checker/log_file_name.h"
#include "test_support.h"

namespace {

using zov_check::CheckLogger;

struct NameCase {
  const char* caller;
  const char* file_name;
};

TEST(CheckLogFileName, FollowsTheCallerName) {
  const NameCase cases[] = {
      {"parent.exe", "parent_internal.log"},
      {"Parent.EXE", "parent.exe_internal.log"},      // ".exe" is looked for with its letter case
      {"ZovParent.exe", "zovparent_internal.log"},
      {"My.exe.exe", "my_internal.log"},               // cut at the first ".exe"
      {"Tool.exeSuffix", "tool_internal.log"},
      {"PARENT", "parent_internal.log"},               // no ".exe": used whole
      {"", "_internal.log"},                           // no caller name
      {"\xC4X.exe", "\xC4x_internal.log"},             // only A to Z are lowered
  };
  // The caller name goes into the failure message so a failing case is easy to spot.
  for (const NameCase& c : cases) {
    EXPECT_EQ(zov_check::check_log_file_name(c.caller), c.file_name) << c.caller;
  }
}

// Writes one line through `logger` with printf arguments.
void write(CheckLogger& logger, int level, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Forwards the va_list form of Write, so the tests exercise the same path as variadic callers.
  logger.Write(level, tag, format, arguments);
  va_end(arguments);
}

class CheckLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Console output goes to a string stream; the pinned clock below counts microseconds since the
    // epoch.
    logger.set_console(&console);
    // 2026-03-04 13:05:09.042317 UTC
    logger.set_clock([] { return int64_t{1772629509} * 1000000 + 42317; });
  }
  CheckLogger logger;
  std::ostringstream console;
};

TEST_F(CheckLoggerTest, LineCarriesUtcTimeLevelAndTag) {
  write(logger, 1, "main", "value %d", 5);
  write(logger, 0, nullptr, "plain");
  write(logger, 2, "x", "%s", "end\n");
  // Milliseconds are cut, not rounded (042317 µs shows 042). Levels 0, 1 and 2 print as ERROR,
  // info and debug; a null tag drops the "tag: " part; a message ending in a newline still gets
  // one appended.
  EXPECT_EQ(console.str(),
            "13:05:09:042 info: main: value 5\n"
            "13:05:09:042 ERROR: plain\n"
            "13:05:09:042 debug: x: end\n\n");
}

TEST_F(CheckLoggerTest, TimeOfDayFieldsAtTheirLimits) {
  // 999999 µs shows as 999, so the fraction is truncated at the top of its range too.
  logger.set_clock([] { return int64_t{1772668799} * 1000000 + 999999; });  // 23:59:59.999999
  write(logger, 1, "t", "a");
  logger.set_clock([] { return int64_t{1772582400} * 1000000; });  // midnight
  write(logger, 1, "t", "b");
  EXPECT_EQ(console.str(), "23:59:59:999 info: t: a\n00:00:00:000 info: t: b\n");
}

TEST_F(CheckLoggerTest, LongMessagesAreCutToTheLineCapacity) {
  const std::string message(5000, 'm');
  write(logger, 1, "main", "%s", message.c_str());
  const std::string line = console.str();
  // The whole line, prefix and newline included, is capped at 4096 bytes: 25 prefix bytes, 4070
  // 'm' and the newline.
  ASSERT_EQ(line.size(), 4096u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.compare(0, 25, "13:05:09:042 info: main: "), 0);
  EXPECT_EQ(line.find_first_not_of('m', 25), 4095u);

  console.str("");
  // 4070 characters plus the 25-byte prefix and the newline reach the cap exactly, so nothing is
  // cut.
  const std::string fits(4096 - 1 - 25, 'k');  // exactly fills the line
  write(logger, 1, "main", "%s", fits.c_str());
  EXPECT_EQ(console.str(), "13:05:09:042 info: main: " + fits + "\n");
}

TEST_F(CheckLoggerTest, ThresholdDropsHigherLevels) {
  // The default threshold of 2 keeps debug lines.
  EXPECT_EQ(logger.threshold(), 2);
  logger.set_threshold(1);
  write(logger, 2, "t", "dropped");
  write(logger, 1, "t", "one");
  write(logger, 0, "t", "zero");
  EXPECT_EQ(console.str(), "13:05:09:042 info: t: one\n13:05:09:042 ERROR: t: zero\n");
}

TEST_F(CheckLoggerTest, FileGetsTheSameLinesAppended) {
  checker_test::TempFolder folder;
  const std::string path = (folder.path() / "parent_internal.log").string();
  checker_test::write_file(path, "old line\n");
  ASSERT_TRUE(logger.OpenFile(path));
  write(logger, 1, "main", "first");
  write(logger, 1, "main", "second");
  logger.CloseFile();
  // The file is opened for appending, so earlier content stays ahead of the new lines, and it gets
  // exactly the console text.
  EXPECT_EQ(checker_test::read_file(path), "old line\n" + console.str());
  EXPECT_EQ(console.str(), "13:05:09:042 info: main: first\n13:05:09:042 info: main: second\n");
}

TEST_F(CheckLoggerTest, UnopenableFileLeavesConsoleOnly) {
  const std::string path = "/nonexistent-folder-zov/parent_internal.log";
  EXPECT_FALSE(logger.OpenFile(path));
  // A failed open records this error text and leaves the logger without a file, but console
  // logging continues.
  EXPECT_EQ(logger.error(), "cannot create log file: " + path);
  EXPECT_FALSE(logger.HasFile());
  write(logger, 1, "main", "still here");
  EXPECT_EQ(console.str(), "13:05:09:042 info: main: still here\n");
}

}  // namespace
