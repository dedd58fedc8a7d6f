// Tests of the system utilities with real programs: arguments and working folder, exit codes, waiting and
// ending, documents handed to the desktop opener, output capture; and the version table via the settable record.
#include "updater/util/system_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/windows_version.h"
#include "testkit/support/test_folder.h"

namespace fs = std::filesystem;
using testing_util::read_lines;
using testing_util::read_text;
using testing_util::ScopedEnv;
using testing_util::TestFolder;
using testing_util::write_text;

namespace {

// Path of the args_echo helper, from the ZOV_ARGS_ECHO_PATH macro: it writes its working folder
// and each argument after the file name to that file, exiting with the count of those arguments.
const std::string kArgsEcho = ZOV_ARGS_ECHO_PATH;

// Waits up to five seconds for a file that a program started without waiting writes.
bool wait_for_file(const std::string& path) {
  // 500 rounds of 10 ms make the five seconds; the size test skips a file created but not yet
  // written.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SystemUtils, StartProgramWaitPassesArgumentsAsGivenInTheProgramsFolder) {
  TestFolder root;
  fs::create_directories(root / "with space");
  const std::string out = root / "with space/args.txt";
  // The first field is the output file, whose path holds a blank. The split follows the system's
  // command-line rules without a shell, so $HOME, ';', backticks and single quotes arrive
  // literally and a\"b gives a"b; six arguments follow the file name, hence exit code 6.
  const std::string parameters = "\"" + out + "\" plain \"two words\" a\\\"b $HOME;ls `x` 'q'";
  uint32_t exit_code = 999;
  ASSERT_TRUE(start_program_wait(kArgsEcho.c_str(), parameters.c_str(), kShowNormal, kWaitInfinite, &exit_code));
  EXPECT_EQ(exit_code, 6u);
  EXPECT_EQ(read_lines(out), (std::vector<std::string>{fs::path(kArgsEcho).parent_path().string(), "plain", "two words",
                                                       "a\"b", "$HOME;ls", "`x`", "'q'"}));
}

TEST(SystemUtils, AQuotedParameterArrivesAsOneArgumentExactly) {
  TestFolder root;
  // The output path itself holds blanks, quotes and a backslash, so quote_parameter is tried on
  // the file name too.
  const std::string out = root / "a \"quoted\" folder\\/args.txt";
  fs::create_directories(fs::path(out).parent_path());
  // Backslashes before quotes, a trailing backslash, the empty text and a single blank must each
  // come back as exactly one argument, so the exit code is 1.
  for (const std::string text : {"a  b", "a\tb", "a\"b", "\xC3\xA4,x", "end\\", "\\\"", "x\\\\\"y z", "", " "}) {
    const std::string parameters = quote_parameter(out) + " " + quote_parameter(text);
    uint32_t exit_code = 999;
    ASSERT_TRUE(start_program_wait(kArgsEcho.c_str(), parameters.c_str(), kShowNormal, kWaitInfinite, &exit_code));
    EXPECT_EQ(exit_code, 1u) << text;
    EXPECT_EQ(read_lines(out), (std::vector<std::string>{fs::path(kArgsEcho).parent_path().string(), text})) << text;
  }
}

TEST(SystemUtils, StartProgramWaitResults) {
  uint32_t exit_code = 0;
  // The quotes make "exit 7" a single argument of -c; the shell's exit status reaches exit_code.
  EXPECT_TRUE(start_program_wait("/bin/sh", "-c \"exit 7\"", kShowNormal, kWaitInfinite, &exit_code));
  EXPECT_EQ(exit_code, 7u);

  // A program still running when the wait ends is ended, and the start still counts as done.
  const auto begin = std::chrono::steady_clock::now();
  exit_code = 12345;
  // A wait of 0 ends the program at once; the ten-second bound shows neither call waited out the
  // thirty-second sleep.
  EXPECT_TRUE(start_program_wait("/bin/sleep", "30", kShowNormal, 0, &exit_code));
  EXPECT_TRUE(start_program_wait("/bin/sleep", "30", kShowNormal, 200, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(exit_code, 12345u);  // no exit code for an ended program

  TestFolder root;
  // A program that does not exist cannot start, so the result is false.
  EXPECT_FALSE(start_program_wait((root / "missing_program").c_str(), nullptr, kShowNormal, kWaitInfinite, nullptr));
  // The 300-character folder part does not fit kMaxPath, so the call fails before anything starts.
  const std::string long_program = "/" + std::string(300, 'p') + "/prog";
  EXPECT_FALSE(start_program_wait(long_program.c_str(), nullptr, kShowNormal, kWaitInfinite, nullptr));
}

// A stand-in desktop opener found first in $PATH, which records what it was asked to open.
class DesktopTest : public ::testing::Test {
 protected:
  // root/bin comes first in $PATH, so the xdg-open script there is found before any installed one;
  // the args_echo folder lets a bare name be found.
  DesktopTest() : path_("PATH", root_ / "bin:" + fs::path(kArgsEcho).parent_path().string() + ":/usr/bin:/bin") {
    fs::create_directories(root_ / "bin");
    // The script writes only its first argument to opened.txt; printf with %s keeps the text
    // unchanged.
    write_text(root_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + root_ / "opened.txt" + "'\n");
    // owner_all includes execute permission, which the script needs to run.
    fs::permissions(root_ / "bin/xdg-open", fs::perms::owner_all);
  }
  TestFolder root_;
  ScopedEnv path_;
};

TEST_F(DesktopTest, DocumentsAndAddressesGoToTheDesktopOpener) {
  const std::string document = root_ / "notes.txt";
  write_text(document, "not a program");
  // A file that is not a program goes to the opener with its path alone, "ignored" never arrives;
  // the call returns at once, hence wait_for_file.
  EXPECT_TRUE(start_program_wait(document.c_str(), "ignored", kShowNormal, kWaitInfinite, nullptr));
  ASSERT_TRUE(wait_for_file(root_ / "opened.txt"));
  EXPECT_EQ(read_text(root_ / "opened.txt"), document + "\n");

  fs::remove(root_ / "opened.txt");
  // The '?' and '&' of the address reach the opener within one argument, since no shell splits the
  // line.
  EXPECT_TRUE(open_program("https://example.invalid/faq?a=1&b=2", nullptr, kShowNormal));
  ASSERT_TRUE(wait_for_file(root_ / "opened.txt"));
  EXPECT_EQ(read_text(root_ / "opened.txt"), "https://example.invalid/faq?a=1&b=2\n");
}

TEST_F(DesktopTest, OpenProgramWithABareNameRunsInTheCurrentFolder) {
  const std::string out = root_ / "bare.txt";
  const std::string name = fs::path(kArgsEcho).filename().string();
  // The bare name has no folder part, so the working folder is the current one; out is its first
  // argument.
  EXPECT_TRUE(open_program(name.c_str(), out.c_str(), kShowNormal));
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_lines(out).front(), fs::current_path().string());
}

TEST(SystemUtils, RunCommandToFile) {
  TestFolder root;
  const std::string out = root / "out.txt";
  uint32_t exit_code = 99;
  // echo is found in $PATH; the quotes group "big world" and the runs of blanks only separate, so
  // echo prints single blanks.
  EXPECT_TRUE(run_command_to_file("echo", "hello   \"big world\"", out.c_str(), kWaitInfinite, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(read_text(out), "hello big world\n");

  // Unlike start_program_wait, a program ended after the 100 ms wait gives false.
  EXPECT_FALSE(run_command_to_file("sleep", "30", out.c_str(), 100, nullptr));  // ended: false
  const std::string long_arguments(1100, 'a');
  // 1100 characters exceed the 1039-character command-line limit.
  EXPECT_FALSE(run_command_to_file("echo", long_arguments.c_str(), out.c_str(), kWaitInfinite, nullptr));
  // The output file's folder is missing, so it cannot be created.
  EXPECT_FALSE(run_command_to_file("echo", "x", (root / "no/such/folder.txt").c_str(), kWaitInfinite, nullptr));
}

class VersionTest : public ::testing::Test {
 protected:
  VersionTest() { reset_windows_version_cache(); }
  // Clearing the record and the cache leaves later tests with the default answers.
  ~VersionTest() override {
    platform::set_windows_version(nullptr);
    reset_windows_version_cache();
  }
  // extended false makes the extended query fail, so no product type is known.
  static void answer(uint32_t platform_id, uint32_t major, uint32_t minor, const char* csd, uint8_t product,
                     bool extended = true) {
    platform::WindowsVersion version;
    version.platform_id = platform_id;
    version.major = major;
    version.minor = minor;
    version.csd_version = csd;
    version.product_type = product;
    version.extended_query_works = extended;
    platform::set_windows_version(&version);
  }
};

TEST_F(VersionTest, VersionTable) {
  const struct {
    uint32_t platform_id, major, minor;
    const char* csd;
    uint8_t product;
    bool extended;
    int32_t code;
    const char* name;
  } cases[] = {
      {0, 3, 1, "", 0, true, 1, "Win32s"},
      {1, 4, 0, "", 0, true, 2, "Windows 95"},
      {1, 4, 0, " C", 0, true, 3, "Windows 95 OSR2"},
      {1, 4, 0, " B", 0, true, 3, "Windows 95 OSR2"},
      {1, 4, 10, "", 0, true, 4, "Windows 98"},
      {1, 4, 10, " A", 0, true, 5, "Windows 98 SE"},
      {1, 4, 90, "", 0, true, 6, "Windows ME"},
      {2, 4, 0, "", 1, true, 7, "Windows NT"},
      {2, 3, 51, "", 1, true, 7, "Windows NT"},
      {2, 5, 0, "", 1, true, 8, "Windows 2000"},
      {2, 5, 1, "", 1, true, 9, "Windows XP"},
      {2, 5, 2, "", 3, true, 10, "Windows Server 2003"},
      {2, 5, 3, "", 1, true, 11, "Windows XP 64-Bit"},
      {2, 6, 0, "", 3, true, 12, "Windows Vista"},
      {2, 6, 1, "", 1, true, 13, "Windows 7"},
      {2, 6, 1, "", 3, true, 15, "Windows Server 2008 R2"},
      {2, 6, 1, "", 1, false, 15, "Windows Server 2008 R2"},  // short query: no product type
      {2, 6, 2, "", 1, true, 14, "Windows 8"},
      {2, 6, 2, "", 3, true, 0, ""},
      {2, 6, 3, "", 1, true, 0, ""},
      {2, 10, 0, "", 1, true, 0, ""},
      {1, 5, 0, "", 0, true, 0, ""},
  };
  for (const auto& row : cases) {
    answer(row.platform_id, row.major, row.minor, row.csd, row.product, row.extended);
    reset_windows_version_cache();
    // 23 bytes hold "Windows Server 2008 R2", the longest name, with its terminator; the 'x'
    // filling shows "" is written for code 0.
    char name[23];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(windows_os_name(name, sizeof name), row.code) << row.major << "." << row.minor;
    EXPECT_STREQ(name, row.name);
    // Both tests follow the record even when the name code is 0.
    EXPECT_EQ(is_windows_nt(), row.platform_id == 2);
    EXPECT_EQ(is_windows_version6(), row.major == 6);
  }
}

TEST_F(VersionTest, OnlyKnownAnswersAreCached) {
  // The default record answers as NT but lies outside the version table, so the code is 0.
  EXPECT_TRUE(is_windows_nt());  // the default record
  EXPECT_EQ(windows_os_name(nullptr, 0), 0);
  answer(2, 5, 1, "", 1);  // code 0 was not cached: the next call asks again
  EXPECT_EQ(windows_os_name(nullptr, 0), 9);
  answer(2, 6, 0, "", 1);  // a known answer is kept
  char name[32];
  EXPECT_EQ(windows_os_name(name, sizeof name), 9);
  EXPECT_STREQ(name, "Windows XP");
  char small[4];
  EXPECT_EQ(windows_os_name(small, sizeof small), 9);  // the name does not fit: empty, never cut
  EXPECT_STREQ(small, "");
  platform::WindowsVersion broken;
  // With both queries failing the code is 0 and the NT answer is false too.
  broken.basic_query_works = broken.extended_query_works = false;
  platform::set_windows_version(&broken);
  reset_windows_version_cache();
  EXPECT_EQ(windows_os_name(name, sizeof name), 0);
  EXPECT_FALSE(is_windows_nt());
}

TEST(SystemUtils, SmallHelpers) {
  char text[] = "a\r\nb\n";
  // CR and LF go wherever they are, the inner pair included.
  strip_newlines(text);
  EXPECT_STREQ(text, "ab");
  // The root file system of a running test has free bytes; 0 would mean the query failed.
  EXPECT_GT(system_drive_free_bytes(), 0u);

  char proxy[64];
  {
    ScopedEnv lower("http_proxy", "http://proxy.local:3128");
    EXPECT_EQ(http_proxy_setting(proxy, sizeof proxy), 1);
    EXPECT_STREQ(proxy, "proxy.local:3128");
  }
  // With neither variable set the result is 0 and the output is emptied.
  ScopedEnv lower("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", nullptr);
  EXPECT_EQ(http_proxy_setting(proxy, sizeof proxy), 0);
  EXPECT_STREQ(proxy, "");
}

}  // namespace
