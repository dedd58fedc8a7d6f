// Process lookup against the real process table (own process, a live and a zombie child) and against a fake
// /proc tree (long paths, more than 4096 processes, processes without an image, an unreadable table).
#include "shared/sys/process_lookup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_list.h"

namespace {

namespace fs = std::filesystem;

TEST(FindNocaseTest, Table) {
  struct Case {
    const char* text;
    const char* part;
    long offset;  // -1: no match
  };
  const std::vector<Case> cases = {
      {"C:\\Apps\\parent.exe", "PARENT.EXE", 8},
      {"C:\\Apps\\parent.exe", "Apps\\Parent", 3},
      {"aXbxc", "XC", 3},
      {"abc", "", 0},  // an empty part matches at the start
      {"", "", -1},    // an empty text never matches
      {"", "a", -1},
      {"abc", "abcd", -1},       // part longer than what is left
      {"a[b", "{", -1},          // only letters are folded
      {"\xC4pfel", "\xE4", -1},  // no folding outside ASCII
      {"aaab", "aab", 1},
  };
  for (const Case& c : cases) {
    const char* found = find_nocase(c.text, c.part);
    EXPECT_EQ(c.offset, found ? found - c.text : -1) << c.text << " / " << c.part;
  }
  EXPECT_EQ(nullptr, find_nocase(nullptr, "a"));
  EXPECT_EQ(nullptr, find_nocase("a", nullptr));
}

// The file name of this test program, with the case of every other letter flipped.
std::string own_name_mixed_case() {
  std::string name = fs::read_symlink("/proc/self/exe").filename().string();
  for (std::size_t i = 0; i < name.size(); i += 2) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    name[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
  }
  return name;
}

// A forked child that either waits to be killed or ends at once; always killed and reaped on destruction.
class Child {
 public:
  explicit Child(bool exit_at_once) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (exit_at_once) ::_exit(0);
      for (;;) ::pause();
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the child has ended, without reaping it: it stays a zombie.
  bool wait_until_zombie() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessLookupTest, FindsItselfByMixedCaseNameAndId) {
  const std::string name = own_name_mixed_case();
  EXPECT_TRUE(is_process_running(name, static_cast<int>(::getpid())));
  EXPECT_TRUE(is_process_running(name, 0));
  EXPECT_FALSE(is_process_running(name, static_cast<int>(::getppid())));  // the runner is another program
  EXPECT_FALSE(is_process_running(name + ".nothing", 0));
}

TEST(ProcessLookupTest, LiveChildIsRunningZombieChildIsNot) {
  const std::string name = own_name_mixed_case();
  Child live(false);
  ASSERT_GT(live.pid(), 0);
  // The forked child runs the same program until it is killed.
  EXPECT_TRUE(is_process_running(name, live.pid()));

  Child zombie(true);
  ASSERT_GT(zombie.pid(), 0);
  ASSERT_TRUE(zombie.wait_until_zombie());
  // A zombie has no executable image left: it is listed with the path "-", so it no longer counts as the
  // program it was, which is what a watchdog waiting for its parent to go away needs.
  EXPECT_FALSE(is_process_running(name, zombie.pid()));
  EXPECT_TRUE(is_process_running("-", zombie.pid()));
}

// A fake process table: "<pid>/exe" links (targets need not exist), some entries without an image.
class FakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zov_fake_proc." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys");  // non-numeric entries are not processes
    fs::create_symlink("1", root_ / "self");
    platform::set_proc_root(root_.string());
  }
  void TearDown() override {
    platform::set_proc_root("");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void add_process(unsigned pid, const std::string& exe) {
    const fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }

  fs::path root_;
};

TEST_F(FakeProcTest, FindsAParentBehindALongPathAmongManyProcesses) {
  std::string deep = "/opt";
  while (deep.size() < 300) deep += "/Zov Video Converter Ultimate Edition";
  const std::string parent_path = deep + "/ZovConverter.exe";
  ASSERT_GT(parent_path.size(), 300u);
  for (unsigned pid = 1; pid <= 5000; ++pid) add_process(pid, pid == 4999 ? parent_path : "/usr/bin/worker");
  add_process(5001, "");  // no image

  std::vector<platform::ProcessInfo> listed;
  ASSERT_TRUE(platform::list_processes(listed));
  ASSERT_EQ(5001u, listed.size());
  EXPECT_EQ(1u, listed.front().pid);
  EXPECT_EQ(parent_path, listed[4998].exe_path);
  EXPECT_EQ(platform::ExeState::no_image, listed.back().state);

  struct Case {
    const char* name;
    int pid;
    bool running;
  };
  const std::vector<Case> cases = {
      {"zovconverter.exe", 4999, true},
      {"ZOVCONVERTER.EXE", 0, true},
      {"zovconverter.exe", 4998, false},
      {"worker", 5000, true},
      {"worker", 4999, false},
      {"-", 5001, true},  // a process without an image has the path "-"
      {"-", 0, true},
      {"", 0, true},  // an empty name matches the first process
      {"", 6000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.running, is_process_running(c.name, c.pid)) << c.name << " " << c.pid;
}

TEST_F(FakeProcTest, UnreadableTableMeansNotRunning) {
  add_process(42, "/usr/bin/worker");
  ASSERT_TRUE(is_process_running("worker", 42));
  platform::set_proc_root((root_ / "missing").string());
  EXPECT_FALSE(is_process_running("worker", 42));
  EXPECT_FALSE(is_process_running("", 0));
}

}  // namespace
