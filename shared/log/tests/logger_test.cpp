// Logger behaviour: prefixes under a fixed clock, level and callback rules, line cuts, hex dumps, output modes,
// concurrent writers and logging while the process exits.
#include "shared/log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "shared/log/diagnostic_console.h"
#include "shared/log/log.h"
#include "shared/log/log_clock.h"
#include "shared/log/log_time_text.h"

namespace {

namespace fs = std::filesystem;

// Atomic because every thread that logs reads it through the installed clock, including the
// concurrent-writer test.
std::atomic<std::int64_t> fake_now{0};
std::int64_t fake_clock() { return fake_now.load(); }

// Lines the callback received, and the value it returns.
std::vector<std::string> callback_lines;
// Returns 77 so the tests can check that the logging calls pass the callback's own result back.
int record_line(const char* line) {
  callback_lines.emplace_back(line);
  return 77;
}

// Reads the whole file as bytes; a file that was never created gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process id, so test processes running side by side do not share a log file.
    dir_ = fs::temp_directory_path() / ("zov_logger_test." + std::to_string(::getpid()));
    fs::create_directories(dir_);
    log_path_ = (dir_ / "test.log").string();
    // SetUp puts the fake time before the default logger's start, which was read from the wall
    // clock before any test ran, so its elapsed time clamps to zero until elapse_default moves the
    // clock.
    fake_now = 1'000'000'000'000;
    set_log_clock(&fake_clock);
    callback_lines.clear();
    // Each test writes through the default logger into its own file unless it builds a logger of
    // its own.
    logger* log = default_logger();
    log->set_file_path(log_path_.c_str());
    log->set_output_mode(log_to_file);
  }

  void TearDown() override {
    // Level, callback, clock and the default logger's settings are process-wide, so they are reset
    // here for the next test; level 0 also removes any callback.
    set_log_level(0);
    set_log_callback(nullptr);
    set_log_clock(nullptr);
    logger* log = default_logger();
    log->set_output_mode(log_to_debugger);
    log->set_timestamp(false);
    log->set_thread_id(false);
    log->set_file_path("");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Moves the fake clock so that default_logger()'s elapsed time is `micros`.
  void elapse_default(std::int64_t micros) { fake_now = *default_logger()->start_time() + micros; }

  std::string log_content() const { return read_file(log_path_); }

  fs::path dir_;
  std::string log_path_;
};

// Worked example: 3'725'437'000 us is 3725 s, so 62 m 05 s, and (3725437 ms % 1000) / 10 = 43
// hundredths, cut and not rounded; likewise 59'999'999 gives 59.99 and -5'000'000 clamps to zero.
TEST_F(LoggerTest, PrefixShowsElapsedMinutesSecondsAndHundredths) {
  const unsigned tid = platform::current_thread_id();
  struct Case {
    std::int64_t elapsed_us;
    bool thread_id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, false, " 0m 00.00s: line\n"},
      {59'999'999, false, " 0m 59.99s: line\n"},
      {60'000'000, false, " 1m 00.00s: line\n"},
      {3'725'437'000, false, "62m 05.43s: line\n"},
      {6'000'000'000, false, "100m 00.00s: line\n"},  // minutes are not wrapped into hours
      {3'725'437'000, true, "62m 05.43s (" + std::to_string(tid) + "): line\n"},
      {-5'000'000, false, " 0m 00.00s: line\n"},  // wall clock set back after the start
  };
  set_log_level(1);
  for (const Case& c : cases) {
    fake_now = 5'000'000'000;
    // Built inside the loop while the clock reads 5'000'000'000, so each case's start time is that
    // value.
    logger log;
    ASSERT_EQ(5'000'000'000, *log.start_time());
    const std::string path = (dir_ / "prefix.log").string();
    log.set_file_path(path.c_str());
    log.set_output_mode(log_to_file);
    log.set_timestamp(true);
    log.set_thread_id(c.thread_id);
    fake_now = 5'000'000'000 + c.elapsed_us;
    log_printf_to(&log, "%s\n", "line");
    EXPECT_EQ(c.expected, read_file(path)) << "elapsed " << c.elapsed_us;
    // File mode appends, so each case removes the file to compare only its own line.
    fs::remove(path);
  }
}

// log_text and log_printf_direct skip the level check, so at level 0 only their lines reach the
// file; the three level-checked calls return 0 and write nothing.
TEST_F(LoggerTest, LevelZeroSilencesAllButLogText) {
  default_logger()->set_timestamp(true);
  elapse_default(3'725'437'000);
  EXPECT_EQ(0, log_printf("printf %d\n", 1));
  EXPECT_EQ(0, log_string("string\n"));
  EXPECT_EQ(0, log_printf_to(default_logger(), "to\n"));
  log_text("text\n");
  log_printf_direct(default_logger(), "direct\n");
  EXPECT_EQ("62m 05.43s: text\n62m 05.43s: direct\n", log_content());

  set_log_level(1);
  log_printf("printf %d\n", 2);
  log_string("string\n");
  // Lines are appended in call order, so the first two stay in front of the ones written after the
  // level is raised.
  EXPECT_EQ("62m 05.43s: text\n62m 05.43s: direct\n62m 05.43s: printf 2\n62m 05.43s: string\n", log_content());
}

// log_printf, log_string and log_text go to the callback, log_text without prefix; log_printf_to
// and log_printf_direct never consult it and still reach the file.
TEST_F(LoggerTest, CallbackTakesLinesUntilTheLevelIsSetAgain) {
  default_logger()->set_timestamp(true);
  elapse_default(3'725'437'000);
  set_log_level(5);
  set_log_callback(&record_line);
  EXPECT_EQ(77, log_printf("printf %s", "x"));
  EXPECT_EQ(77, log_string("string"));
  EXPECT_EQ(77, log_text("raw text"));
  log_printf_to(default_logger(), "to\n");  // never consults the callback
  log_printf_direct(default_logger(), "direct\n");
  const std::vector<std::string> expected = {"62m 05.43s: printf x", "62m 05.43s: string", "raw text"};
  EXPECT_EQ(expected, callback_lines);
  EXPECT_EQ("62m 05.43s: to\n62m 05.43s: direct\n", log_content());

  set_log_level(1);  // removes the callback
  log_printf("after\n");
  EXPECT_EQ(3u, callback_lines.size());
  EXPECT_EQ("62m 05.43s: to\n62m 05.43s: direct\n62m 05.43s: after\n", log_content());
}

// The 10240-byte buffers keep 10239 characters and the direct call's 1024-byte buffers keep 1023;
// the prefix counts inside the cut, and log_text with its timestamp off writes all 12000.
TEST_F(LoggerTest, LongLinesAreCut) {
  set_log_level(1);
  const std::string long_text(12000, 'a');
  struct Case {
    const char* name;
    bool timestamp;
    void (*emit)(const std::string&);
    std::size_t expected_length;
  };
  const std::vector<Case> cases = {
      {"log_printf", false, [](const std::string& t) { log_printf("%s", t.c_str()); }, 10239},
      {"log_string", false, [](const std::string& t) { log_string(t.c_str()); }, 10239},
      {"log_printf with prefix", true, [](const std::string& t) { log_printf("%s", t.c_str()); }, 10239},
      {"log_printf_to", false, [](const std::string& t) { log_printf_to(default_logger(), "%s", t.c_str()); }, 10239},
      {"log_printf_direct", false, [](const std::string& t) { log_printf_direct(default_logger(), "%s", t.c_str()); },
       1023},
      {"log_printf_direct with prefix", true,
       [](const std::string& t) { log_printf_direct(default_logger(), "%s", t.c_str()); }, 1023},
      {"log_text without prefix is whole", false, [](const std::string& t) { log_text(t.c_str()); }, 12000},
  };
  for (const Case& c : cases) {
    default_logger()->set_timestamp(c.timestamp);
    c.emit(long_text);
    const std::string content = log_content();
    EXPECT_EQ(c.expected_length, content.size()) << c.name;
    // Without elapse_default the elapsed time is clamped to zero, so the prefix reads 0m 00.00s.
    const std::string prefix = c.timestamp ? " 0m 00.00s: " : "";
    EXPECT_EQ(prefix, content.substr(0, prefix.size())) << c.name;
    fs::remove(log_path_);
  }
}

// log_hex turns the timestamp off for the byte pieces and back on afterwards, so only "hdr "
// carries the prefix; at level 0 the file is never even created.
TEST_F(LoggerTest, HexDumpPrefixesOnlyTheLabelAndRestoresTheTimestamp) {
  set_log_level(1);
  elapse_default(3'725'437'000);
  const unsigned char bytes[] = {0x01, 0xAB};
  for (bool timestamp : {true, false}) {
    default_logger()->set_timestamp(timestamp);
    log_hex(default_logger(), "hdr", bytes, sizeof(bytes));
    EXPECT_EQ(std::string(timestamp ? "62m 05.43s: " : "") + "hdr 01AB\n", log_content());
    EXPECT_EQ(timestamp, default_logger()->timestamp_enabled());
    fs::remove(log_path_);
  }
  set_log_level(0);
  log_hex(default_logger(), "hdr", bytes, sizeof(bytes));
  EXPECT_FALSE(fs::exists(log_path_));
}

// With no callback installed, log_printf returns logger::write's result, so 0 marks each dropped
// line: an empty path, a path in a missing folder, or an unknown mode.
TEST_F(LoggerTest, FileModeNeedsAUsablePath) {
  set_log_level(1);
  logger* log = default_logger();
  log->set_file_path("");
  EXPECT_EQ(0, log_printf("dropped\n"));
  log->set_file_path((dir_ / "missing" / "x.log").string().c_str());
  EXPECT_EQ(0, log_printf("dropped too\n"));
  log->set_file_path(log_path_.c_str());
  log_printf("kept\n");
  log->set_output_mode(7);  // unknown mode
  EXPECT_EQ(0, log_printf("dropped again\n"));
  log->set_output_mode(log_to_file);
  log_printf("kept too\n");
  EXPECT_EQ("kept\nkept too\n", log_content());
}

// path_size is 260, so set_file_path keeps 259 characters plus the terminator; the 'f' filler
// makes the kept part exactly 259 characters and the 'x' tail is dropped.
TEST_F(LoggerTest, FilePathKeepsItsFirst259Characters) {
  // A 300-character path whose first 259 characters name a file in an existing folder.
  fs::path folder = dir_;
  while (folder.string().size() < 200) folder /= std::string(40, 'd');
  // The folder is extended in 40-character steps until its path has at least 200 characters,
  // leaving room for the filler below 259.
  fs::create_directories(folder);
  std::string path = (folder / "").string();
  const std::string kept = path + std::string(259 - path.size(), 'f');
  path = kept + std::string(300 - kept.size(), 'x');
  logger log;
  log.set_file_path(path.c_str());
  log.set_output_mode(log_to_file);
  log_printf_direct(&log, "line\n");
  EXPECT_EQ("line\n", read_file(kept));
}

TEST_F(LoggerTest, DebuggerGoesToStandardErrorAndConsoleToStandardOutput) {
  // A fresh logger starts in debugger mode, which writes to standard error.
  logger log;
  testing::internal::CaptureStderr();
  log_printf_direct(&log, "to debugger\n");
  EXPECT_EQ("to debugger\n", testing::internal::GetCapturedStderr());

  log.set_output_mode(log_to_console);
  EXPECT_TRUE(diagnostic_console::is_open());
  testing::internal::CaptureStdout();
  log_printf_direct(&log, "to console\n");
  diagnostic_console::close();
  // Written after the console is closed, so it must not appear in the captured standard output.
  log_printf_direct(&log, "closed console\n");
  EXPECT_EQ("to console\n", testing::internal::GetCapturedStdout());
}

// Each line is formatted in full before logger::write takes the process-wide lock, so a line split
// by another thread would show as mixed letters.
TEST_F(LoggerTest, LinesOfConcurrentThreadsNeverInterleave) {
  set_log_level(1);
  default_logger()->set_timestamp(true);
  default_logger()->set_thread_id(true);
  constexpr int threads = 8;
  constexpr int lines = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      const std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < lines; ++i) log_printf("%d %s\n", i, payload.c_str());
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::istringstream content(log_content());
  // The back-reference demands 300 copies of one thread's letter after its number; any
  // interleaving breaks the match.
  const std::regex line_form(R"( 0m 00\.00s \(\d+\): \d+ ([a-h])\1{299})");
  int count = 0;
  for (std::string line; std::getline(content, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, line_form)) << line.substr(0, 60);
  }
  // Counting lines as well catches lost or merged lines that the form check alone would miss.
  EXPECT_EQ(threads * lines, count);
}

// Runs in a child process: detached threads keep logging through both never-destroyed loggers
// while std::exit runs static destructors, and the child must still exit with code 0.
TEST_F(LoggerTest, ThreadsMayKeepLoggingWhileTheProcessExits) {
  EXPECT_EXIT(
      {
        set_log_level(1);
        default_logger()->set_output_mode(log_to_file);
        for (int t = 0; t < 4; ++t) {
          std::thread([] {
            for (;;) {
              log_printf("still here\n");
              // first_logger stays in debugger mode and log_printf_direct skips the level check,
              // so this exercises the second instance and the log lock too.
              log_printf_direct(first_logger(), "first\n");
            }
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogTimeTextTest, GivesLocalDateAndTime) {
  const std::time_t before = std::time(nullptr);
  const std::string text = log_time_text();
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}/\d\d/\d\d  \d\d:\d\d:\d\d)"))) << text;
  std::vector<std::string> accepted;
  // Both readings are accepted because the second may change between the two std::time calls.
  for (std::time_t t : {before, after}) {
    char expected[64];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(expected, sizeof(expected), "%Y/%m/%d  %H:%M:%S", &local);
    accepted.emplace_back(expected);
  }
  EXPECT_TRUE(text == accepted[0] || text == accepted[1]) << text;
  // EXPECT_EQ on two char pointers compares addresses, confirming that both calls hand back the
  // same static buffer.
  EXPECT_EQ(log_time_text(), log_time_text());  // one static buffer
}

}  // namespace
