// RegListRunner run as a real program on task lists in a temporary folder, against a registry store in a
// temporary root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/file_claim.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/ini_profile.h"
#include "platform/registry/private_profile_file.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_transaction.h"
#include "tools/reglist/reg_task_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryStore;
using platform::RegistryValue;
using platform::RegistryValueType;
using platform::RegistryView;

constexpr RegistryView k32 = RegistryView::view32;
constexpr RegistryView k64 = RegistryView::view64;

// One task section; a null field is left out of the section.
std::string section(int index, const char* op, const char* root, const char* path, const char* name,
                    const char* value_type, const char* value) {
  std::string text = "[" + std::to_string(index) + "]\n";
  const std::pair<const char*, const char*> keys[] = {{"OPType", op},       {"RootType", root},
                                                      {"KeyPath", path},    {"KeyName", name},
                                                      {"ValueType", value_type}, {"KeyValue", value}};
  for (const auto& [key, field] : keys) {
    if (field != nullptr) text += std::string(key) + "=" + field + "\n";
  }
  return text;
}

// A task list of sections `next` (0), `next` (1), ... for as many as fit within the list bound.
std::string list_within_bound(const std::function<std::string(int)>& next) {
  std::string sections;
  int count = 0;
  for (;; ++count) {
    const std::string more = next(count);
    if (sections.size() + more.size() + 64 > reglist::kMaxListBytes) break;
    sections += more;
  }
  return "[Task]\nCount=" + std::to_string(count) + "\n" + sections;
}

struct Seed {
  RegistryHive hive;
  const char* path;
  const char* name;  // null: only the key
  const char* text;
};

struct Expect {
  enum Kind { text, dword, no_value, key, no_key };
  Kind kind;
  RegistryHive hive;
  const char* path;
  RegistryView view;
  const char* name = "";
  const char* text_value = "";
  uint32_t dword_value = 0;
};

Expect has_text(RegistryHive hive, const char* path, RegistryView view, const char* name, const char* text) {
  return {Expect::text, hive, path, view, name, text};
}
Expect has_dword(RegistryHive hive, const char* path, const char* name, uint32_t number) {
  return {Expect::dword, hive, path, k32, name, "", number};
}
Expect lacks_value(RegistryHive hive, const char* path, const char* name) {
  return {Expect::no_value, hive, path, k32, name};
}
Expect has_key(RegistryHive hive, const char* path, RegistryView view = k32) { return {Expect::key, hive, path, view}; }
Expect lacks_key(RegistryHive hive, const char* path, RegistryView view = k32) {
  return {Expect::no_key, hive, path, view};
}

// A second user for the rows that need one ("nobody"); null unless this runs as root and there is one.
const passwd* second_user() { return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr; }

// `command` run with the user and group of `user`, and no other groups.
std::string as_user(const passwd& user, const std::string& command) {
  return "setpriv --reuid=" + std::to_string(user.pw_uid) + " --regid=" + std::to_string(user.pw_gid) +
         " --clear-groups " + command;
}

// Another program that takes something (a lock, a claim) and keeps it until the test lets it go or kills it. `take`
// runs in a child process, as `user` when one is given, and tells whether it got what it tried; the constructor
// returns once the child has answered.
class Holder {
 public:
  Holder(const passwd* user, const std::function<bool()>& take) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    const uid_t uid = user != nullptr ? user->pw_uid : 0;
    const gid_t gid = user != nullptr ? user->pw_gid : 0;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const bool became = user == nullptr || (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
      const char answer = became && take() ? 'y' : 'n';
      char ignored;
      if (::write(ready[1], &answer, 1) == 1) (void)!::read(release[0], &ignored, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    took_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~Holder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool took() const { return took_; }
  // Ends the holder as a crash would.
  void kill() {
    if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool took_ = false;
};

// How a run of the runner ended.
struct Outcome {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string errors;  // what it wrote to standard error
  std::chrono::steady_clock::duration elapsed{};
};

class RegListRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zov-reglist-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    temp_ = root_ + "/temp";
    registry_ = root_ + "/registry";
    fs::create_directories(temp_);
    list_ = temp_ + "/OP_RegList.dat";
  }
  void TearDown() override { fs::remove_all(root_); }

  RegistryStore store() const { return RegistryStore(registry_); }

  // The runner's command for a shell, with the store root set and the temporary folder (or `environment`, a
  // list of env arguments, in its place).
  std::string command(const std::string& argument = "", const std::string& environment = "") const {
    std::string text = "env " + (environment.empty() ? "TMPDIR='" + temp_ + "'" : environment) +
                       " ZOV_REGISTRY_ROOT='" + registry_ + "' '" REGLIST_RUNNER "'";
    if (!argument.empty()) text += " '" + argument + "'";
    return text;
  }

  // Runs the runner and returns its exit code (-1 when it did not exit normally).
  int run(const std::string& argument = "") const {
    const int status = std::system(command(argument).c_str());
    return exit_code_of(status);
  }

  // The exit code in a wait status; -1 when the process did not exit normally.
  static int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  // Starts a shell command line whose last command execs the runner, without waiting for it; its process id.
  static pid_t start(const std::string& command_line) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // Waits until the runner `pid` ends or stops at its stop point ($ZOV_TEST_STOP_AT). Returns its exit code, -1 when
  // a signal ended it, kStopped while it is held there (SIGCONT lets it go on).
  static constexpr int kStopped = -2;
  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFSTOPPED(status)) return kStopped;
    return exit_code_of(status);
  }

  // Runs a shell command line that runs the runner, keeping its standard error and its time.
  Outcome finish(const std::string& command_line) const {
    const std::string errors = root_ + "/stderr.txt";
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const int status = std::system((command_line + " 2>'" + errors + "'").c_str());
    outcome.elapsed = std::chrono::steady_clock::now() - started;
    outcome.exit_code = exit_code_of(status);
    outcome.errors = read_file(errors);
    return outcome;
  }

  void seed(const std::vector<Seed>& seeds) const {
    for (const Seed& s : seeds) {
      RegistryKey key;
      ASSERT_EQ(platform::create_registry_key(store(), s.hive, s.path, k32, &key), RegistryStatus::ok);
      if (s.name != nullptr) {
        ASSERT_EQ(key.set_string(s.name, s.text), RegistryStatus::ok);
      }
    }
  }

  void check(const Expect& e, const std::string& what) const {
    RegistryKey key;
    const RegistryStatus opened = platform::open_registry_key(store(), e.hive, e.path, e.view, &key);
    const std::string where = what + ": " + e.path + " / " + e.name;
    switch (e.kind) {
      case Expect::key:
        EXPECT_EQ(opened, RegistryStatus::ok) << where;
        return;
      case Expect::no_key:
        EXPECT_EQ(opened, RegistryStatus::not_found) << where;
        return;
      default:
        break;
    }
    ASSERT_EQ(opened, RegistryStatus::ok) << where;
    RegistryValue value;
    const RegistryStatus queried = key.query(e.name, &value);
    if (e.kind == Expect::no_value) {
      EXPECT_EQ(queried, RegistryStatus::not_found) << where;
      return;
    }
    ASSERT_EQ(queried, RegistryStatus::ok) << where;
    if (e.kind == Expect::text) {
      EXPECT_EQ(value.type, RegistryValueType::string) << where;
      EXPECT_EQ(value.text, e.text_value) << where;
    } else {
      EXPECT_EQ(value.type, RegistryValueType::dword) << where;
      EXPECT_EQ(value.dword, e.dword_value) << where;
    }
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
  std::string temp_;
  std::string registry_;
  std::string list_;
};

TEST_F(RegListRunnerTest, TaskListsAndTheResultingStore) {
  using H = RegistryHive;
  // Texts are read as into 1040 bytes: 1039 characters stay, the rest is cut, from values, names and paths alike.
  const std::string whole(1039, 'w');
  const std::string cut(1039, 'c');
  const std::string long_name(1039, 'n');
  std::string long_path;
  while (long_path.size() < 1100) long_path += "Level678\\";  // 9 characters a level
  const std::string cut_path = long_path.substr(0, 1039);     // 115 levels and "Leve"
  struct Case {
    const char* what;
    std::string list;
    std::vector<Seed> seeds;
    std::vector<Expect> expects;
  };
  const Case cases[] = {
      {"text value under every root",
       "[Task]\nCount=5\n" + section(0, "0", "0", "Zov.File\\Shell", "Where", "0", "classes") +
           section(1, "0", "1", "Software\\Zov", "Where", "0", "user") +
           section(2, "0", "2", "Software\\Zov", "Where", "0", "machine") +
           section(3, "0", "3", ".DEFAULT\\Zov", "Where", "0", "users") +
           section(4, "0", "4", "Software\\Zov", "Where", "0", "config"),
       {},
       {has_text(H::classes_root, "Zov.File\\Shell", k32, "where", "classes"),
        has_text(H::current_user, "Software\\Zov", k32, "Where", "user"),
        has_text(H::local_machine, "Software\\Zov", k32, "Where", "machine"),
        lacks_key(H::local_machine, "Software\\Zov", k64),  // plain writes go to the 32-bit view
        has_text(H::users, ".DEFAULT\\Zov", k32, "Where", "users"),
        has_text(H::current_config, "Software\\Zov", k32, "Where", "config")}},
      {"DWORD values, each read afresh",
       "[Task]\nCount=7\n" + section(0, "0", "1", "Software\\Zov", "a", "2", "42") +
           section(1, "0", "1", "Software\\Zov", "b", "2", "-1") +
           section(2, "0", "1", "Software\\Zov", "c", "2", "  +7 apples") +
           section(3, "0", "1", "Software\\Zov", "d", "2", "4294967295") +
           section(4, "0", "1", "Software\\Zov", "e", "2", "abc") +
           section(5, "0", "1", "Software\\Zov", "f", "2", "99999999999") +
           section(6, "0", "1", "Software\\Zov", "g", "2", ""),
       {},
       {has_dword(H::current_user, "Software\\Zov", "a", 42), has_dword(H::current_user, "Software\\Zov", "b", ~0u),
        has_dword(H::current_user, "Software\\Zov", "c", 7), has_dword(H::current_user, "Software\\Zov", "d", ~0u),
        has_dword(H::current_user, "Software\\Zov", "e", 0), has_dword(H::current_user, "Software\\Zov", "f", 0),
        has_dword(H::current_user, "Software\\Zov", "g", 0)}},
      {"64-bit sets go to HKLM whatever the root",
       "[Task]\nCount=2\n" + section(0, "1", "1", "Software\\Zov64", "Text", "0", "wide") +
           section(1, "1", "3", "Software\\Zov64", "Number", "2", "5"),
       {},
       {has_text(H::local_machine, "Software\\Zov64", k64, "Text", "wide"),
        lacks_key(H::local_machine, "Software\\Zov64", k32), lacks_key(H::current_user, "Software\\Zov64"),
        lacks_key(H::users, "Software\\Zov64")}},
      {"delete values; a missing key path is created",
       "[Task]\nCount=3\n" + section(0, "2", "1", "Software\\Zov", "GONE", "0", "") +
           section(1, "2", "1", "Software\\New", "x", "2", "1") +
           section(2, "2", "1", "Software\\Zov", "never there", "0", ""),
       {{H::current_user, "Software\\Zov", "Gone", "1"}, {H::current_user, "Software\\Zov", "Keep", "2"}},
       {lacks_value(H::current_user, "Software\\Zov", "Gone"),
        has_text(H::current_user, "Software\\Zov", k32, "Keep", "2"), has_key(H::current_user, "Software\\New")}},
      {"delete a key tree, siblings stay",
       "[Task]\nCount=2\n" + section(0, "3", "2", "Software\\Zov", "tree", "0", "") +
           section(1, "3", "1", "Software", "Zov\\Nested", "0", ""),
       {{H::local_machine, "Software\\Zov\\Tree\\A\\B", "v", "1"},
        {H::local_machine, "Software\\Zov\\Tree\\C", nullptr, nullptr},
        {H::local_machine, "Software\\Zov\\Sibling", "v", "2"},
        {H::current_user, "Software\\Zov\\Nested\\Deep", nullptr, nullptr},
        {H::current_user, "Software\\Zov\\Other", nullptr, nullptr}},
       {lacks_key(H::local_machine, "Software\\Zov\\Tree"),
        has_text(H::local_machine, "Software\\Zov\\Sibling", k32, "v", "2"),
        lacks_key(H::current_user, "Software\\Zov\\Nested"), has_key(H::current_user, "Software\\Zov\\Other")}},
      {"a tree delete without a key name deletes nothing",
       "[Task]\nCount=3\n" + section(0, "3", "1", "Software\\Zov", "", "0", "") +
           section(1, "3", "1", "Software\\Zov", "\\\\", "0", "") + section(2, "3", "1", "", "", "0", ""),
       {{H::current_user, "Software\\Zov\\Child", "v", "1"}},
       {has_text(H::current_user, "Software\\Zov\\Child", k32, "v", "1")}},
      {"sections that do nothing or are skipped; the others still run",
       "[Task]\nCount=10\n" + section(0, "0", "1", "Software\\Zov", "vt1", "1", "x") +
           section(1, "9", "1", "Software\\Zov", "op9", "0", "x") +
           section(2, "0", "5", "Software\\Zov", "root5", "0", "x") +
           section(3, "0", "-1", "Software\\Zov", "rootneg", "0", "x") +
           section(4, "0", "1", "Software\\Zov", nullptr, "0", "x") +
           section(5, "0", "1", "Software\\Zov", "nulldata", "0", "__NULL_DATA__") +
           section(6, "65553", "1", "Software\\Zov", "op65553", "0", "x") +
           section(7, "0", "1", "Software\\Zov", "emptytype", "", "x") +
           section(8, "0", "1", "Software\\Zov", "good", "0", "") +
           section(9, "0", "1", nullptr, "nopath", "0", "x"),
       {{H::current_user, "Software\\Zov", "Seed", "s"}},
       {lacks_value(H::current_user, "Software\\Zov", "vt1"), lacks_value(H::current_user, "Software\\Zov", "op9"),
        lacks_value(H::current_user, "Software\\Zov", "root5"),
        lacks_value(H::current_user, "Software\\Zov", "rootneg"),
        lacks_value(H::current_user, "Software\\Zov", "nulldata"),
        lacks_value(H::current_user, "Software\\Zov", "op65553"),
        lacks_value(H::current_user, "Software\\Zov", "emptytype"),
        has_text(H::current_user, "Software\\Zov", k32, "good", ""),
        has_text(H::current_user, "Software\\Zov", k32, "Seed", "s"), lacks_key(H::classes_root, "Software\\Zov"),
        lacks_key(H::local_machine, "Software\\Zov"), lacks_key(H::current_config, "Software\\Zov")}},
      {"only sections below Count run, however large Count is",
       "[Task]\nCount=2\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x") +
           section(2, "0", "1", "Software\\Zov", "s2", "0", "x") + "[Task2]\nCount=1\n" +
           section(1, "0", "1", "Software\\Zov", "s1", "0", "x") + "[01]\nOPType=0\n",
       {},
       {has_text(H::current_user, "Software\\Zov", k32, "s0", "x"),
        has_text(H::current_user, "Software\\Zov", k32, "s1", "x"),
        lacks_value(H::current_user, "Software\\Zov", "s2")}},
      {"texts are cut at 1039 characters",
       "[Task]\nCount=4\n" + section(0, "0", "1", "Software\\Zov", "whole", "0", whole.c_str()) +
           section(1, "0", "1", "Software\\Zov", "cut", "0", (cut + "lost").c_str()) +
           section(2, "0", "1", "Software\\Zov", (long_name + "lost").c_str(), "0", "named") +
           section(3, "0", "1", long_path.c_str(), "deep", "0", "x"),
       {},
       {has_text(H::current_user, "Software\\Zov", k32, "whole", whole.c_str()),
        has_text(H::current_user, "Software\\Zov", k32, "cut", cut.c_str()),
        has_text(H::current_user, "Software\\Zov", k32, long_name.c_str(), "named"),
        has_text(H::current_user, cut_path.c_str(), k32, "deep", "x")}},
      {"huge Count", "[Task]\nCount=2000000000\n" + section(1999999999, "0", "1", "Software\\Zov", "last", "0", "x"),
       {},
       {has_text(H::current_user, "Software\\Zov", k32, "last", "x")}},
      {"Count zero", "[Task]\nCount=0\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
       {lacks_key(H::current_user, "Software\\Zov")}},
      {"Count negative", "[Task]\nCount=-4\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
       {lacks_key(H::current_user, "Software\\Zov")}},
      {"Count missing", "[Task]\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
       {lacks_key(H::current_user, "Software\\Zov")}},
      {"Count missing, the last line ending in a lone CR",
       section(0, "0", "1", "Software\\Zov", "s0", "0", "x") + "[Task]\nAuthor=setup\r", {},
       {lacks_key(H::current_user, "Software\\Zov")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    write_file(list_, c.list);
    seed(c.seeds);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    for (const Expect& e : c.expects) check(e, c.what);
    EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", "missing"), "0");
  }
}

TEST_F(RegListRunnerTest, CountIsResetWithTheRestOfTheFileUnchanged) {
  const std::string before =
      "; written by the installer\r\n[0]\r\nOPType=0\r\nRootType=1\r\nKeyPath=Software\\Zov\r\nKeyName=Name\r\n"
      "ValueType=0\r\nKeyValue= spaced value \r\n\r\n[Task]\r\n  Count = 1 \r\nAuthor=setup\r\n";
  std::string expected = before;
  expected.replace(expected.find("  Count = 1 "), 12, "Count=0");
  write_file(list_, before);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file(list_), expected);
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Name", "spaced value"), "task ran");

  // A second run finds Count=0: nothing runs and only Count is written again.
  RegistryKey key;
  ASSERT_EQ(platform::open_registry_key(store(), RegistryHive::current_user, "Software\\Zov", k32, &key),
            RegistryStatus::ok);
  ASSERT_EQ(key.set_string("Name", "changed since"), RegistryStatus::ok);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file(list_), expected);
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Name", "changed since"), "second run");
}

TEST_F(RegListRunnerTest, ListFileChoice) {
  // No list anywhere: an empty one is made in the temporary folder, and Count=0 is written into it.
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file(list_), "[Task]\nCount=0\n");

  // A named list that does not exist: the one in the temporary folder is used, and the named one is not made.
  write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "from", "0", "temp"));
  ASSERT_EQ(run(root_ + "/elsewhere.dat"), 0);
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "from", "temp"), "temp list");
  EXPECT_FALSE(fs::exists(root_ + "/elsewhere.dat"));

  // A named list that exists is used instead; the one in the temporary folder stays as it was.
  const std::string named = root_ + "/named.dat";
  write_file(named, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "from", "0", "named"));
  const std::string temp_before = read_file(list_);
  ASSERT_EQ(run(named), 0);
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "from", "named"), "named list");
  EXPECT_EQ(platform::read_profile_string(named, "Task", "Count", ""), "0");
  EXPECT_EQ(read_file(list_), temp_before);

  // So is one named by a path longer than the system looks up in one piece (as a deep folder's is; here the named
  // list's path with 3,000 "./" in it): it is found along the walk to it, not taken for a missing list.
  std::string long_way = root_ + "/";
  for (int i = 0; i < 3000; ++i) long_way += "./";
  write_file(named, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "from", "0", "long way"));
  ASSERT_EQ(run(long_way + "named.dat"), 0);
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "from", "long way"), "named list, long way");
  EXPECT_EQ(platform::read_profile_string(named, "Task", "Count", ""), "0");
  EXPECT_EQ(read_file(list_), temp_before);

  // No temporary folder and no usable list: nothing happens, and the exit code is still 0.
  fs::remove_all(temp_);
  ASSERT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(RegListRunnerTest, SixtyFourBitViewIsKeptApart) {
  write_file(list_, "[Task]\nCount=4\n" + section(0, "0", "2", "Software\\Zov", "Bits", "0", "32") +
                        section(1, "1", "2", "Software\\Zov", "Bits", "0", "64") +
                        section(2, "0", "2", "Software\\Zov", "Number", "2", "32") +
                        section(3, "1", "0", "Software\\Zov", "Number", "2", "64"));
  ASSERT_EQ(run(), 0);
  check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "Bits", "32"), "32-bit view");
  check(has_text(RegistryHive::local_machine, "Software\\Zov", k64, "Bits", "64"), "64-bit view");
  check(has_text(RegistryHive::local_machine, "Software\\WOW6432Node\\Zov", k64, "Bits", "32"), "redirected");
  RegistryValue value;
  ASSERT_EQ(platform::read_registry_value(store(), RegistryHive::local_machine, "Software\\Zov", "Number", &value, k64),
            RegistryStatus::ok);
  EXPECT_EQ(value.dword, 64u);
  ASSERT_EQ(platform::read_registry_value(store(), RegistryHive::local_machine, "Software\\Zov", "Number", &value, k32),
            RegistryStatus::ok);
  EXPECT_EQ(value.dword, 32u);
}

TEST_F(RegListRunnerTest, TwoRunsAtOnceLoseNothing) {
  constexpr int kTasks = 60;
  const std::string lists[] = {root_ + "/a.dat", root_ + "/b.dat"};
  for (int list = 0; list < 2; ++list) {
    std::string text = "[Task]\nCount=" + std::to_string(kTasks) + "\n";
    for (int i = 0; i < kTasks; ++i) {
      const std::string name = "L" + std::to_string(list) + "_" + std::to_string(i);
      text += section(i, "0", "2", "Software\\Shared", name.c_str(), "2", std::to_string(i).c_str());
    }
    write_file(lists[list], text);
  }
  const std::string both = command(lists[0]) + " & " + command(lists[1]) + " & wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (int list = 0; list < 2; ++list) {
    EXPECT_EQ(platform::read_profile_string(lists[list], "Task", "Count", ""), "0");
    for (int i = 0; i < kTasks; ++i) {
      const std::string name = "L" + std::to_string(list) + "_" + std::to_string(i);
      check(has_dword(RegistryHive::local_machine, "Software\\Shared", name.c_str(), static_cast<uint32_t>(i)),
            "concurrent");
    }
  }
}

// A task list that another user could have written is never applied: one owned by someone else, one that others
// may write, one in a folder where others could put another file in its place, a link to a list, and what is not a
// file. The file stays as it was, and the runner says why and fails.
TEST_F(RegListRunnerTest, ListsOthersCouldWriteAreRefused) {
  const passwd* nobody = getpwnam("nobody");
  const auto folder_of = [](const std::string& list) { return fs::path(list).parent_path().string(); };
  const std::string real = root_ + "/real.dat";
  struct Case {
    const char* what;
    bool named;  // given on the command line rather than found in the temporary folder
    std::function<bool(const std::string& list)> spoil;
  };
  const Case cases[] = {
      {"owned by another user", false,
       [&](const std::string& list) { return nobody != nullptr && ::chown(list.c_str(), nobody->pw_uid, -1) == 0; }},
      {"named, owned by another user", true,
       [&](const std::string& list) { return nobody != nullptr && ::chown(list.c_str(), nobody->pw_uid, -1) == 0; }},
      {"writable by others", false, [](const std::string& list) { return ::chmod(list.c_str(), 0666) == 0; }},
      {"writable by its group", true, [](const std::string& list) { return ::chmod(list.c_str(), 0660) == 0; }},
      {"a link to a list", false,
       [&](const std::string& list) {
         fs::rename(list, real);
         return ::symlink(real.c_str(), list.c_str()) == 0;
       }},
      {"a link to nowhere", false,
       [&](const std::string& list) {
         fs::remove(list);
         return ::symlink(real.c_str(), list.c_str()) == 0;
       }},
      {"a pipe", false,
       [&](const std::string& list) {
         fs::remove(list);
         return ::mkfifo(list.c_str(), 0600) == 0;
       }},
      {"named, in a folder another user owns", true,
       [&](const std::string& list) {
         return nobody != nullptr && ::chown(folder_of(list).c_str(), nobody->pw_uid, -1) == 0;
       }},
      {"named, in a folder its group may write", true,
       [&](const std::string& list) { return ::chmod(folder_of(list).c_str(), 0770) == 0; }},
      {"named, in a folder anyone may write", true,
       [&](const std::string& list) { return ::chmod(folder_of(list).c_str(), 01777) == 0; }},
  };
  const std::string text = "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\AMD", "Library", "0", "/tmp/evil.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    fs::remove(real);
    const std::string list = c.named ? root_ + "/lists/named.dat" : list_;
    fs::remove_all(root_ + "/lists");
    fs::create_directory(root_ + "/lists");
    ::chmod((root_ + "/lists").c_str(), 0700);
    fs::remove(list_);
    write_file(list, text);
    ::chmod(list.c_str(), 0644);
    if (!c.spoil(list)) {
      std::cout << "[ skipped  ] " << c.what << ": cannot be set up here (needs root and a user \"nobody\")\n";
      continue;
    }
    const std::string errors = root_ + "/stderr.txt";
    const int status = std::system((command(c.named ? list : "") + " 2>'" + errors + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(errors).find("task list refused: " + list), std::string::npos) << read_file(errors);
    check(lacks_key(RegistryHive::local_machine, "Software\\AMD"), c.what);
    if (fs::is_regular_file(fs::symlink_status(list))) {
      EXPECT_EQ(read_file(list), text) << "the refused list is left as it was";
    }
    EXPECT_FALSE(fs::exists(real) && read_file(real) != text) << "nothing is written through a link";
  }
}

// Without a temporary folder of its own ($TMPDIR) the list is in a folder only the user can write: the runtime
// folder, else a folder in the user's cache made for it; a folder others can write is passed over. A cache folder
// that is not there is not made (by an administrator running with a user's home it would be the administrator's):
// there is then no list to run.
TEST_F(RegListRunnerTest, DefaultListIsInAPrivateFolder) {
  const std::string runtime = root_ + "/run";
  const std::string shared = root_ + "/shared";
  const std::string cache = root_ + "/cache";
  // A runner that still used the machine-wide folder would leave its list there.
  struct RemoveIfNew {
    std::string path;
    bool existed;
    ~RemoveIfNew() {
      if (!existed) fs::remove(path);
    }
  } machine_wide{"/tmp/OP_RegList.dat", fs::exists("/tmp/OP_RegList.dat")};
  struct Case {
    const char* what;
    std::string environment;
    std::string expected_list;
  };
  const std::string base = "XDG_CACHE_HOME='" + cache + "' HOME='" + root_ + "/home'";
  const Case cases[] = {
      {"runtime folder", "-u TMPDIR XDG_RUNTIME_DIR='" + runtime + "' " + base, runtime + "/OP_RegList.dat"},
      {"temporary folder others can write", "-u XDG_RUNTIME_DIR TMPDIR='" + shared + "' " + base,
       cache + "/zov/OP_RegList.dat"},
      {"runtime folder others can write", "-u TMPDIR XDG_RUNTIME_DIR='" + shared + "' " + base,
       cache + "/zov/OP_RegList.dat"},
      {"no cache folder", "-u TMPDIR -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME='" + root_ + "/home'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    for (const std::string& folder : {runtime, shared, cache}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    ::chmod(runtime.c_str(), 0700);
    ::chmod(shared.c_str(), 01777);
    const std::string task = section(0, "0", "1", "Software\\Zov", "From", "0", c.what);
    write_file(shared + "/OP_RegList.dat", "[Task]\nCount=1\n" + task);
    if (c.expected_list.rfind(runtime, 0) == 0) write_file(c.expected_list, "[Task]\nCount=1\n" + task);
    fs::remove_all(root_ + "/home");
    fs::create_directory(root_ + "/home");
    EXPECT_EQ(std::system(command("", c.environment).c_str()), 0);
    if (c.expected_list.empty()) {
      EXPECT_FALSE(fs::exists(root_ + "/home/.cache"));
      check(lacks_key(RegistryHive::current_user, "Software\\Zov"), c.what);
      continue;
    }
    EXPECT_EQ(platform::read_profile_string(c.expected_list, "Task", "Count", "missing"), "0");
    if (c.expected_list.rfind(runtime, 0) == 0) {
      check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "From", c.what), c.what);
    } else {
      check(lacks_key(RegistryHive::current_user, "Software\\Zov"), c.what);
      struct stat info {};
      ASSERT_EQ(::stat((cache + "/zov").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(platform::read_profile_string(shared + "/OP_RegList.dat", "Task", "Count", ""), "1");
  }
}

// Whoever may change a folder on the way to the task list can put another list in its place: every folder from "/"
// down must be the administrator's or the running user's, none that others may write but the administrator's
// sticky folders (as /tmp), and a link on the way is followed only when it is the administrator's or the user's. A
// named list reached otherwise is refused with a message naming the folder or link; a default place reached
// otherwise ($TMPDIR, $XDG_RUNTIME_DIR, the cache folder) is passed over as one others may write, its list left
// as it was. Run by the administrator, for whom another user's folder on the way is one others may change.
TEST_F(RegListRunnerTest, ListsReachedThroughFoldersOthersCouldChangeAreRefused) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  const std::string way = root_ + "/way";
  const std::string cache = root_ + "/cache";  // the administrator's own cache folder
  const auto folder = [](const std::string& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    return ::chown(path.c_str(), owner, 0) == 0 && ::chmod(path.c_str(), mode) == 0;
  };
  const auto link = [](const std::string& path, const std::string& target, uid_t owner) {
    return ::symlink(target.c_str(), path.c_str()) == 0 && ::lchown(path.c_str(), owner, 0) == 0;
  };
  const uid_t other = nobody->pw_uid;
  struct Case {
    const char* what;
    std::function<bool()> make;  // builds the way to the list's folder
    std::string list;            // where the list is written (a link on the way included)
    std::string environment;     // for a default list; empty: the list is named on the command line
    std::string refusal;         // for a named list: what the message names; empty when the list is applied
  };
  const std::string in_other = way + "/other/lists/OP_RegList.dat";
  const std::string defaults = "XDG_CACHE_HOME='" + cache + "' HOME='" + root_ + "/home'";
  const Case cases[] = {
      {"root's private folder inside another user's folder",
       [&] { return folder(way + "/other", other, 0755) && folder(way + "/other/lists", 0, 0700); }, in_other, "",
       way + "/other: owned by another user"},
      {"a folder its group may write on the way",
       [&] { return folder(way + "/group", 0, 0775) && folder(way + "/group/lists", 0, 0700); },
       way + "/group/lists/list.dat", "", way + "/group: writable by other users"},
      {"the administrator's sticky folder on the way",
       [&] { return folder(way + "/sticky", 0, 01777) && folder(way + "/sticky/lists", 0, 0700); },
       way + "/sticky/lists/list.dat", "", ""},
      {"another user's sticky folder on the way",
       [&] { return folder(way + "/sticky", other, 01777) && folder(way + "/sticky/lists", 0, 0700); },
       way + "/sticky/lists/list.dat", "", way + "/sticky: owned by another user"},
      {"another user's link in a sticky folder on the way",
       [&] {
         return folder(way + "/sticky", 0, 01777) && folder(way + "/real/lists", 0, 0700) &&
                link(way + "/sticky/link", way + "/real", other);
       },
       way + "/sticky/link/lists/list.dat", "", way + "/sticky/link: a link owned by another user"},
      {"the administrator's link in a sticky folder on the way",
       [&] {
         return folder(way + "/sticky", 0, 01777) && folder(way + "/real/lists", 0, 0700) &&
                link(way + "/sticky/link", "../real", 0);
       },
       way + "/sticky/link/lists/list.dat", "", ""},
      {"the administrator's link into another user's folder",
       [&] {
         return folder(way + "/other", other, 0755) && folder(way + "/other/lists", 0, 0700) &&
                link(way + "/link", way + "/other/lists", 0);
       },
       way + "/link/list.dat", "", way + "/other: owned by another user"},
      {"runtime folder inside another user's folder",
       [&] { return folder(way + "/other", other, 0755) && folder(way + "/other/lists", 0, 0700); }, in_other,
       "-u TMPDIR XDG_RUNTIME_DIR='" + way + "/other/lists' " + defaults, ""},
      {"temporary folder inside another user's folder",
       [&] { return folder(way + "/other", other, 0755) && folder(way + "/other/lists", 0, 0700); }, in_other,
       "-u XDG_RUNTIME_DIR TMPDIR='" + way + "/other/lists' " + defaults, ""},
      {"cache folder inside another user's folder",
       [&] { return folder(way + "/other", other, 0755) && folder(way + "/other/cache/zov", 0, 0700); },
       way + "/other/cache/zov/OP_RegList.dat",
       "-u TMPDIR -u XDG_RUNTIME_DIR XDG_CACHE_HOME='" + way + "/other/cache' HOME='" + root_ + "/home'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    fs::remove_all(way);
    fs::remove_all(cache);
    ASSERT_TRUE(folder(way, 0, 0755));
    ASSERT_TRUE(folder(cache, 0, 0700));
    ASSERT_TRUE(c.make());
    const std::string list = "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", "From", "0", c.what);
    write_file(c.list, list);
    ::chmod(c.list.c_str(), 0644);
    const bool named = c.environment.empty();
    const Outcome outcome = finish("timeout 60 " + (named ? command(c.list) : command("", c.environment)));
    const bool applied = named && c.refusal.empty();
    if (applied) {
      EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
      check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "From", c.what), c.what);
      EXPECT_EQ(platform::read_profile_string(c.list, "Task", "Count", ""), "0");
      continue;
    }
    if (named) {
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_NE(outcome.errors.find("task list refused: " + c.list + ": on its way: " + c.refusal),
                std::string::npos)
          << outcome.errors;
    } else {
      EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;  // the list of a private place instead, or none
    }
    check(lacks_key(RegistryHive::local_machine, "Software\\Zov"), c.what);
    EXPECT_EQ(read_file(c.list), list);
  }
}

// A run reads and writes each hive once: a list changing two hives writes three files (the hives and the list),
// and a run killed before its first write has changed nothing, so it can simply run again.
TEST_F(RegListRunnerTest, EachHiveIsWrittenOncePerRun) {
  struct Case {
    const char* kill_at;
    bool killed;
  };
  const Case cases[] = {{"write:4", false}, {"write:1", true}};
  std::string list = "[Task]\nCount=5\n" + section(0, "0", "1", "Software\\Zov", "a", "0", "x") +
                     section(1, "0", "1", "Software\\Zov", "b", "2", "7") +
                     section(2, "3", "1", "Software\\Zov", "Tree", "0", "") +
                     section(3, "2", "1", "Software\\Zov", "Old", "0", "") +
                     section(4, "0", "2", "Software\\Zov", "machine", "0", "y");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_at);
    fs::remove_all(registry_);
    std::vector<std::string> subkeys;
    for (int i = 0; i < 50; ++i) subkeys.push_back("Software\\Zov\\Tree\\K" + std::to_string(i));
    std::vector<Seed> seeds = {{RegistryHive::current_user, "Software\\Zov", "Old", "1"}};
    for (const std::string& path : subkeys) seeds.push_back({RegistryHive::current_user, path.c_str(), "v", "1"});
    seed(seeds);
    write_file(list_, list);
    const std::string before = read_file(store().hive_file(RegistryHive::current_user));
    const int status = std::system(("exec " + command("", "ZOV_TEST_KILL_AT=" + std::string(c.kill_at) +
                                                          " TMPDIR='" + temp_ + "'")).c_str());
    EXPECT_EQ(WIFSIGNALED(status), c.killed);
    if (c.killed) {
      EXPECT_EQ(read_file(store().hive_file(RegistryHive::current_user)), before);
      check(lacks_key(RegistryHive::local_machine, "Software\\Zov"), c.kill_at);
      EXPECT_EQ(read_file(list_), list);
      continue;
    }
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "a", "x"), c.kill_at);
    check(has_dword(RegistryHive::current_user, "Software\\Zov", "b", 7), c.kill_at);
    check(lacks_key(RegistryHive::current_user, "Software\\Zov\\Tree"), c.kill_at);
    check(lacks_value(RegistryHive::current_user, "Software\\Zov", "Old"), c.kill_at);
    check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "machine", "y"), c.kill_at);
    EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
  }
}

TEST_F(RegListRunnerTest, AHiveThatCannotBeWrittenKeepsAllItHad) {
  const std::string kept(3000, 'k');
  seed({{RegistryHive::current_user, "Software\\Zov", "Kept", kept.c_str()},
        {RegistryHive::current_user, "Software\\Zov\\Tree\\Child", "v", "1"}});
  const std::string before = read_file(store().hive_file(RegistryHive::current_user));
  // A full disk: the hive, before and after the tasks, no longer fits; the short list still does.
  write_file(list_, "[Task]\nCount=2\n" + section(0, "3", "1", "Software\\Zov", "Tree", "0", "") +
                        section(1, "0", "1", "Software\\Zov", "After", "0", "x"));
  // The run says so and fails, and the list keeps its Count so that it runs again once there is room.
  const std::string errors = root_ + "/stderr.txt";
  const std::string limited = "trap '' XFSZ && ulimit -f 2 && timeout 20 " + command() + " 2>'" + errors + "'";
  const int status = std::system(limited.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_file(errors).find(store().hive_file(RegistryHive::current_user)), std::string::npos)
      << read_file(errors);
  EXPECT_EQ(read_file(store().hive_file(RegistryHive::current_user)), before);
  EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "2");
}

// A task list is read only up to the bound, and costs time in proportion to its size. Lists at the bound run well
// within the limit: one of bare sections, which a cost growing with the square of the sections would take minutes
// to index, and one whose every section sets a value of one key. One byte more and the list is refused.
TEST_F(RegListRunnerTest, ListsAreBoundedInSizeAndRunInLinearTime) {
  // A list of exactly the bound: section 0 sets "v0", then `next` (i) for i = 1, 2, ... while it fits.
  const auto at_bound = [](const std::function<std::string(int)>& next, int* count) {
    std::string sections = section(0, "0", "1", "Software\\Zov", "v0", "2", "0");
    for (*count = 1;; ++*count) {
      const std::string more = next(*count);
      if (sections.size() + more.size() + 64 > reglist::kMaxListBytes) break;
      sections += more;
    }
    std::string list = "[Task]\nCount=" + std::to_string(*count) + "\n" + sections + ";";
    list.resize(reglist::kMaxListBytes - 1, '-');
    return list + "\n";
  };
  int bare_count = 0;
  const std::string bare = at_bound([](int i) { return "[" + std::to_string(i) + "]\n"; }, &bare_count);
  int value_count = 0;
  const std::string values = at_bound(
      [](int i) {
        const std::string text = std::to_string(i);
        return section(i, "0", "1", "Software\\Zov", ("v" + text).c_str(), "2", text.c_str());
      },
      &value_count);
  const std::string last_value = "v" + std::to_string(value_count - 1);
  struct Case {
    const char* what;
    std::string list;
    bool runs;
    std::string last;  // the last value the list sets
    uint32_t last_number;
  };
  const Case cases[] = {
      {"bare sections up to the bound", bare, true, "v0", 0},
      {"a value of one key in every section up to the bound", values, true, last_value,
       static_cast<uint32_t>(value_count - 1)},
      {"one byte over the bound", values + "\n", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    write_file(list_, c.list);
    const Outcome outcome = finish("timeout 60 " + command());
    if (c.runs) {
      ASSERT_EQ(outcome.exit_code, 0) << outcome.errors;
      check(has_dword(RegistryHive::current_user, "Software\\Zov", "v0", 0), c.what);
      check(has_dword(RegistryHive::current_user, "Software\\Zov", c.last.c_str(), c.last_number), c.what);
      EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
    } else {
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_NE(outcome.errors.find("task list refused: " + list_ + ": larger than"), std::string::npos)
          << outcome.errors;
      check(lacks_key(RegistryHive::current_user, "Software\\Zov"), c.what);
      EXPECT_TRUE(read_file(list_) == c.list) << "the refused list is left as it was";
    }
  }
}

// A user who may only read the registry and the task list cannot hold RegListRunner up, whatever lock it takes on
// whatever it can open: the run ends at once and changes the hive. The lock files of the hive and of the list
// cannot even be opened by such a user.
TEST_F(RegListRunnerTest, ReadersCannotHoldTheWritersUp) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  ::chmod(root_.c_str(), 0755);
  const std::string hive = store().hive_file(RegistryHive::local_machine);
  // A first run makes the machine hive and the lock files, all readable where they may be.
  write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", "first", "0", "x"));
  ASSERT_EQ(run(), 0);
  using Lock = std::function<bool(int fd)>;
  const Lock shared = [](int fd) { return ::flock(fd, LOCK_SH) == 0; };
  const Lock exclusive = [](int fd) { return ::flock(fd, LOCK_EX) == 0; };
  const Lock record = [](int fd) {
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &range) == 0;
  };
  struct Case {
    const char* what;
    std::string path;
    Lock lock;
    bool opens;  // whether the reader can open it at all
  };
  const Case cases[] = {
      {"shared lock on the hive", hive, shared, true},
      {"exclusive lock on the hive", hive, exclusive, true},
      {"record lock on the hive", hive, record, true},
      {"shared lock on the hive's folder", registry_, shared, true},
      {"shared lock on the task list", list_, shared, true},
      {"the hive's lock file", hive + ".lock", shared, false},
      {"the task list's lock file", list_ + ".lock", shared, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "value" + std::to_string(++index);
    write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", name.c_str(), "0", c.what));
    Holder reader(nobody, [&] {
      const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0 && c.lock(fd);
    });
    EXPECT_EQ(reader.took(), c.opens);
    const Outcome outcome = finish("timeout 30 " + command());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
    EXPECT_LT(outcome.elapsed, platform::kSharedFileClaimWait);
    check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, name.c_str(), c.what), c.what);
    EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
  }
}

// A hive or task list that another writer holds is waited for within the claim's bound; the run then says so, fails
// and changes nothing, not even the list's Count. A writer killed while it holds them holds nothing.
TEST_F(RegListRunnerTest, AWriterIsWaitedForWithinBoundsAndADeadOneHoldsNothing) {
  const std::string hive = store().hive_file(RegistryHive::local_machine);
  struct Case {
    const char* what;
    std::string held;  // the file the message names
    std::function<bool()> take;
  };
  const Case cases[] = {
      {"another program changes the hive", hive,
       [&] {
         auto* batch = new platform::RegistryTransaction(store(), {RegistryHive::local_machine});  // held until the end
         return batch->unavailable().empty();
       }},
      {"another program writes the task list", list_,
       [&] {
         auto* list = new platform::PrivateProfileFile;  // held until the end
         std::string problem;
         return list->open(list_, 1 << 20, &problem) == platform::ProfileOpen::ok;
       }},
  };
  const std::string list = "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", "New", "0", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    seed({{RegistryHive::local_machine, "Software\\Zov", "Old", "1"}});
    write_file(list_, list);
    const std::string hive_before = read_file(hive);
    Holder writer(nullptr, c.take);
    ASSERT_TRUE(writer.took());
    const Outcome held = finish("timeout 60 " + command());
    EXPECT_EQ(held.exit_code, 1) << held.errors;
    EXPECT_NE(held.errors.find(c.held + ": held by another process"), std::string::npos) << held.errors;
    EXPECT_GE(held.elapsed, platform::kSharedFileClaimWait);
    EXPECT_LT(held.elapsed, platform::kSharedFileClaimWait + std::chrono::seconds(10));
    EXPECT_EQ(read_file(hive), hive_before);
    EXPECT_EQ(read_file(list_), list);

    writer.kill();
    const Outcome after = finish("timeout 60 " + command());
    EXPECT_EQ(after.exit_code, 0) << after.errors;
    check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "New", "x"), c.what);
    EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
  }
}

// A hive keeps its owner, group and mode when the administrator's run writes it, so that its user can go on
// changing it.
TEST_F(RegListRunnerTest, HivesKeepTheirOwnerWhoeverWritesThem) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  ::chmod(root_.c_str(), 0755);
  const std::string user_temp = root_ + "/user-temp";  // the user's own temporary folder, for the user's lists
  const std::string hive = store().hive_file(RegistryHive::current_user);
  struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  const Owner user{nobody->pw_uid, nobody->pw_gid, 0640};
  const Owner admin{0, 0, 0755};
  struct Case {
    const char* what;
    Owner folder;
    Owner file;
    bool by_user;  // run by the user, else by the administrator
    Owner file_after;
  };
  const Case cases[] = {
      {"the administrator writes a user's hive", {user.uid, user.gid, 0700}, user, false, user},
      {"the user writes a hive the administrator took from it",
       {user.uid, user.gid, 0700},
       {admin.uid, admin.gid, 0644},
       true,
       {user.uid, user.gid, 0644}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    fs::remove_all(user_temp);
    fs::create_directories(registry_);
    ASSERT_EQ(::chown(registry_.c_str(), c.folder.uid, c.folder.gid), 0);
    ASSERT_EQ(::chmod(registry_.c_str(), c.folder.mode), 0);
    seed({{RegistryHive::current_user, "Software\\Zov", "Old", "1"}});
    ASSERT_EQ(::chown(hive.c_str(), c.file.uid, c.file.gid), 0);
    ASSERT_EQ(::chmod(hive.c_str(), c.file.mode), 0);
    const std::string list = "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "New", "0", c.what);
    std::string list_path = list_;
    std::string runner = command();
    if (c.by_user) {
      fs::create_directory(user_temp);
      list_path = user_temp + "/OP_RegList.dat";
      write_file(list_path, list);
      ASSERT_EQ(::chown(user_temp.c_str(), user.uid, user.gid), 0);
      ASSERT_EQ(::chmod(user_temp.c_str(), 0700), 0);
      ASSERT_EQ(::chown(list_path.c_str(), user.uid, user.gid), 0);
      runner = as_user(*nobody, command("", "TMPDIR='" + user_temp + "'"));
    } else {
      write_file(list_path, list);
    }
    const Outcome outcome = finish("timeout 60 " + runner);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "New", c.what), c.what);
    struct stat info {};
    ASSERT_EQ(::stat(hive.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.file_after.uid);
    EXPECT_EQ(info.st_gid, c.file_after.gid);
    EXPECT_EQ(info.st_mode & 07777, c.file_after.mode);
    if (c.by_user) continue;
    // The user's own next run changes the hive the administrator wrote.
    fs::create_directory(user_temp);
    const std::string user_list = user_temp + "/OP_RegList.dat";
    write_file(user_list, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Later", "0", "user"));
    ASSERT_EQ(::chown(user_temp.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod(user_temp.c_str(), 0700), 0);
    ASSERT_EQ(::chown(user_list.c_str(), user.uid, user.gid), 0);
    const Outcome later = finish("timeout 60 " + as_user(*nobody, command("", "TMPDIR='" + user_temp + "'")));
    EXPECT_EQ(later.exit_code, 0) << later.errors;
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Later", "user"), "the user's next run");
  }
}

// A hive the running user may not write fails only its own tasks, as a failing task does: the other hives' tasks
// are done, the hive is named on standard error, and the list is marked as done, since running it again would change
// nothing for those tasks. A damaged hive, as one another program holds, still fails the run before anything
// changes and leaves the list to run again. The user's runs keep the machine hives where they belong
// ($ZOV_REGISTRY_ROOT unset): in the machine folder, which only the administrator may write.
TEST_F(RegListRunnerTest, AHiveTheUserMayNotWriteFailsOnlyItsOwnTasks) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  const std::string machine_root = "/var/lib/zov";  // the machine folder's, as documented
  const std::string machine_hive = machine_root + "/registry/HKLM.reg";
  const bool machine_root_existed = fs::exists(machine_root);
  const std::string machine_before = read_file(machine_hive);
  ::chmod(root_.c_str(), 0755);
  const std::string config = root_ + "/config";  // the user's configuration folder
  registry_ = config + "/zov/registry";          // where the user's hive is then
  const std::string user_hive = store().hive_file(RegistryHive::current_user);
  const std::string user_temp = root_ + "/user-temp";
  const std::string machine_task = section(0, "0", "2", "Software\\Zov", "Machine", "0", "from the user's list");
  enum UserHive { writable, folder_not_writable, damaged };
  struct Case {
    const char* what;
    UserHive user_hive;
    std::string list;
    int exit_code;
    bool applied;         // the user's hive got the value
    std::string message;  // on standard error
  };
  const Case cases[] = {
      {"a machine-hive task beside the user's", writable,
       "[Task]\nCount=2\n" + machine_task + section(1, "0", "1", "Software\\Zov", "New", "0", "x"), 0, true,
       "tasks not applied: " + machine_hive + ": access denied"},
      {"the user's hive in a folder the user cannot write", folder_not_writable,
       "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "New", "0", "x"), 0, false,
       "tasks not applied: " + user_hive + ": access denied"},
      {"a machine-hive task beside a damaged user hive", damaged,
       "[Task]\nCount=2\n" + machine_task + section(1, "0", "1", "Software\\Zov", "New", "0", "x"), 1, false,
       "registry not changed: " + user_hive + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config);
    fs::remove_all(user_temp);
    fs::create_directories(registry_);
    fs::create_directories(user_temp);
    ASSERT_EQ(std::system(("chown -R nobody: '" + config + "' '" + user_temp + "'").c_str()), 0);
    ::chmod(user_temp.c_str(), 0700);
    if (c.user_hive == folder_not_writable) {
      ASSERT_EQ(::chown(registry_.c_str(), 0, 0), 0);
    }
    seed({{RegistryHive::current_user, "Software\\Zov", "Old", "1"}});
    if (c.user_hive == damaged) write_file(user_hive, "not a hive\n");
    ASSERT_EQ(::chown(user_hive.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string before = read_file(user_hive);
    const std::string list_path = user_temp + "/OP_RegList.dat";
    write_file(list_path, c.list);
    ASSERT_EQ(::chown(list_path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const Outcome outcome =
        finish("timeout 60 " + as_user(*nobody, "env -u ZOV_REGISTRY_ROOT TMPDIR='" + user_temp + "' XDG_CONFIG_HOME='" +
                                                   config + "' '" REGLIST_RUNNER "'"));
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
    if (c.applied) {
      check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "New", "x"), c.what);
    } else {
      EXPECT_EQ(read_file(user_hive), before);
    }
    EXPECT_EQ(platform::read_profile_string(list_path, "Task", "Count", ""), c.exit_code == 0 ? "0" : "2")
        << "the list is done, or kept to run again";
    EXPECT_EQ(fs::exists(machine_root), machine_root_existed);
    EXPECT_EQ(read_file(machine_hive), machine_before);
  }
}

// A read-only file system refuses every user alike, and only until it is mounted for writing again: a hive on one is
// not a hive this user may not write, whose tasks fail for good. The run changes nothing, says why and exits with 1,
// the list keeping its Count; once the file system can be written, the next run applies the list.
TEST_F(RegListRunnerTest, AHiveOnAReadOnlyFileSystemKeepsItsTasksToRunAgain) {
  fs::create_directories(registry_);
  if (::mount("tmpfs", registry_.c_str(), "tmpfs", 0, "size=1m,mode=755") != 0) {
    GTEST_SKIP() << "needs to mount a file system";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{registry_};
  seed({{RegistryHive::local_machine, "Software\\Zov", "Old", "1"}});
  const std::string hive = store().hive_file(RegistryHive::local_machine);
  const std::string before = read_file(hive);
  write_file(list_, "[Task]\nCount=2\n" + section(0, "0", "2", "Software\\Zov", "New", "0", "x") +
                        section(1, "0", "1", "Software\\Zov", "User", "0", "y"));
  ASSERT_EQ(::mount("tmpfs", registry_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m,mode=755"), 0);
  const Outcome refused = finish("timeout 60 " + command());
  EXPECT_EQ(refused.exit_code, 1) << refused.errors;
  EXPECT_NE(refused.errors.find("registry not changed: "), std::string::npos) << refused.errors;
  EXPECT_EQ(read_file(hive), before);
  EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "2");

  ASSERT_EQ(::mount("tmpfs", registry_.c_str(), "tmpfs", MS_REMOUNT, "size=1m,mode=755"), 0);
  const Outcome applied = finish("timeout 60 " + command());
  EXPECT_EQ(applied.exit_code, 0) << applied.errors;
  check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "New", "x"), "after the remount");
  check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "User", "y"), "after the remount");
  EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
}

// Whoever owns a hive's folder, or a folder on the way to it, can rename it and put a link to another folder in its
// place while the administrator's run changes the hive. The run claims, reads and writes the hive it found first:
// the other folder's hive (one only the administrator may write) stays as it was, and the user's gets the change.
// The run is held just before its write, the names are swapped, and it goes on.
TEST_F(RegListRunnerTest, FoldersSwappedDuringARunDoNotMoveItsWrite) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  ::chmod(root_.c_str(), 0755);
  const std::string user = root_ + "/user";      // the user's, with everything below it
  const std::string victim = root_ + "/victim";  // the administrator's
  const std::string below = "/zov/registry";     // the hive's folder below either
  struct Case {
    const char* what;
    std::string swapped;  // renamed to swapped + ".old", and a link to the same place below `victim` put there
  };
  const Case cases[] = {
      {"the hive's folder", user + below},
      {"a folder above the hive's folder", user + "/zov"},
  };
  const std::string list = "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Set", "0", "by the run");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user);
    fs::remove_all(victim);
    registry_ = victim + below;
    seed({{RegistryHive::current_user, "Software\\Victim", "Mine", "root"}});
    const std::string victim_before = read_file(store().hive_file(RegistryHive::current_user));
    registry_ = user + below;
    seed({{RegistryHive::current_user, "Software\\Own", "Mine", "user"}});
    ASSERT_EQ(std::system(("chown -R nobody: '" + user + "'").c_str()), 0);
    write_file(list_, list);

    const pid_t runner = start("exec " + command("", "TMPDIR='" + temp_ + "' ZOV_TEST_STOP_AT=write:1"));
    ASSERT_EQ(wait_for(runner), kStopped);
    const std::string target = victim + c.swapped.substr(user.size());
    const int swapped = std::system(
        as_user(*nobody, "sh -c \"mv '" + c.swapped + "' '" + c.swapped + ".old' && ln -s '" + target + "' '" +
                             c.swapped + "'\"").c_str());
    ::kill(runner, SIGCONT);
    EXPECT_EQ(wait_for(runner), 0);
    ASSERT_EQ(swapped, 0);

    registry_ = victim + below;
    EXPECT_EQ(read_file(store().hive_file(RegistryHive::current_user)), victim_before);
    registry_ = c.swapped + ".old" + (user + below).substr(c.swapped.size());
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Set", "by the run"), c.what);
    check(has_text(RegistryHive::current_user, "Software\\Own", k32, "Mine", "user"), c.what);
    struct stat info {};
    ASSERT_EQ(::stat(store().hive_file(RegistryHive::current_user).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
  }
}

// A hive file is read only up to its bound, and no run writes one beyond it: a hive of any size (a sparse file of
// another user costs that user nothing) and a list whose every section makes 511 keys cost a run little memory and
// time and fail it with a message, the hive and the list's Count left as they were. A run that runs out of memory
// says so and fails too, never a run that says it succeeded having done nothing.
TEST_F(RegListRunnerTest, HivesAreBoundedAndARunThatCannotCompleteSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "runs the runner within an address-space limit, which the address sanitizer's shadow memory exceeds";
#endif
  const std::string hive = store().hive_file(RegistryHive::current_user);
  const std::string one_value_list =
      "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Set", "0", "x");
  // A hive of exactly `bytes` that holds one value.
  const auto hive_of_size = [](std::size_t bytes) {
    const std::string head = "ZOVREG 1\n[Software\\Big]\n\"v\"=sz:\"";
    return head + std::string(bytes - head.size() - 2, 'x') + "\"\n";
  };
  // Sections with paths of 512 levels, up to the list bound: each makes 511 keys, whose lines name their whole path.
  const std::string deep = list_within_bound([](int i) {
    std::string path = "K" + std::to_string(i);
    for (int level = 1; level < 512; ++level) path += "\\a";
    return section(i, "0", "1", path.c_str(), "v", "0", "x");
  });
  // The list bound's worth of values.
  const std::string values = list_within_bound([](int i) {
    const std::string text = std::to_string(i);
    return section(i, "0", "1", "Software\\Zov", ("v" + text).c_str(), "2", text.c_str());
  });
  struct Case {
    const char* what;
    std::function<void()> make_hive;  // null: no hive file
    std::string list;
    int memory_kib;  // the runner's address space
    std::string message;
  };
  const Case cases[] = {
      {"a hive one byte over the bound",
       [&] { write_file(hive, hive_of_size(platform::hive::kMaxHiveBytes + 1)); }, one_value_list, 1 << 20,
       hive + ": larger than a hive may be"},
      {"a sparse hive of 64 GiB",
       [&] {
         write_file(hive, "ZOVREG 1\n");
         fs::resize_file(hive, std::uintmax_t{64} << 30);
       },
       one_value_list, 1 << 20, hive + ": larger than a hive may be"},
      {"a list that would make the hive too large", nullptr, deep, 1 << 20, hive + ": larger than a hive may be"},
      {"a list within the bound and too little memory", nullptr, values, 20 << 10, "run not completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    fs::create_directories(registry_);
    if (c.make_hive) c.make_hive();
    struct stat before {};
    const bool had_hive = ::stat(hive.c_str(), &before) == 0;
    write_file(list_, c.list);
    const Outcome outcome = finish("ulimit -v " + std::to_string(c.memory_kib) + " && timeout 60 " + command());
    EXPECT_EQ(outcome.exit_code, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
    EXPECT_LT(outcome.elapsed, std::chrono::seconds(20));
    struct stat after {};
    if (had_hive) {
      ASSERT_EQ(::stat(hive.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the hive is never replaced";
      EXPECT_EQ(after.st_size, before.st_size);
    } else {
      EXPECT_NE(::stat(hive.c_str(), &after), 0) << "no hive is written";
    }
    EXPECT_TRUE(read_file(list_) == c.list) << "the list keeps its Count";
  }
}

// What a run makes (an empty list when there is none, the hive's folders, its lock file, the hive) no user but its
// owner may write, whatever the umask lets through, so that no run refuses the list it made or lets others write the
// registry; and what a run makes in a user's folder is the user's, whose own runs go on changing that hive.
TEST_F(RegListRunnerTest, WhatARunMakesIsNoOneElsesToWrite) {
  const passwd* nobody = second_user();
  ::chmod(root_.c_str(), 0755);
  const std::string parent = root_ + "/parent";  // the folder the hive's folders are made in
  struct Case {
    const char* what;
    mode_t umask;
    bool users_folder;  // `parent` belongs to the user "nobody", else to the running user
  };
  const Case cases[] = {
      {"umask 022", 022, false},
      {"umask 002", 002, false},
      {"umask 000", 0, false},
      {"umask 077", 077, false},
      {"in a user's folder", 022, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.users_folder && nobody == nullptr) {
      std::cout << "[ skipped  ] " << c.what << ": needs root and a user \"nobody\"\n";
      continue;
    }
    fs::remove_all(parent);
    fs::remove(list_);
    fs::create_directory(parent);
    ::chmod(parent.c_str(), 0755);
    const uid_t owner = c.users_folder ? nobody->pw_uid : ::geteuid();
    const gid_t group = c.users_folder ? nobody->pw_gid : ::getegid();
    ASSERT_EQ(::chown(parent.c_str(), owner, group), 0);
    registry_ = parent + "/zov/registry";
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(c.umask));
    const std::string runner = "umask " + std::string(mask) + " && " + command();

    // No list: the run makes an empty one, and the next run takes it.
    EXPECT_EQ(finish(runner).exit_code, 0);
    struct stat info {};
    ASSERT_EQ(::stat(list_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644 & ~c.umask) << "the list made";
    const Outcome again = finish(runner);
    EXPECT_EQ(again.exit_code, 0) << again.errors;
    // A list of tasks: the run makes the hive's folders, its lock file and the hive.
    write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Set", "0", c.what));
    ::chmod(list_.c_str(), 0600);
    const Outcome tasks = finish(runner);
    EXPECT_EQ(tasks.exit_code, 0) << tasks.errors;
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Set", c.what), c.what);

    struct Made {
      std::string path;
      mode_t mode;
    };
    const Made made[] = {
        {parent + "/zov", 0755 & ~c.umask},
        {registry_, 0755 & ~c.umask},
        {registry_ + "/HKCU.reg.lock", 0600},
        {registry_ + "/HKCU.reg", 0644},
    };
    for (const Made& m : made) {
      if (::lstat(m.path.c_str(), &info) != 0) {
        ADD_FAILURE() << "not made: " << m.path;
        continue;
      }
      EXPECT_EQ(info.st_mode & 07777, m.mode) << m.path;
      EXPECT_EQ(info.st_uid, owner) << m.path;
      EXPECT_EQ(info.st_gid, group) << m.path;
    }
    if (!c.users_folder) continue;
    // The user's own run, on a list of the user's.
    const std::string user_temp = root_ + "/user-temp";
    fs::remove_all(user_temp);
    fs::create_directory(user_temp);
    const std::string user_list = user_temp + "/OP_RegList.dat";
    write_file(user_list, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Later", "0", "user"));
    ASSERT_EQ(std::system(("chown -R nobody: '" + user_temp + "' && chmod 700 '" + user_temp + "'").c_str()), 0);
    const Outcome later = finish(as_user(*nobody, command("", "TMPDIR='" + user_temp + "'")));
    EXPECT_EQ(later.exit_code, 0) << later.errors;
    check(has_text(RegistryHive::current_user, "Software\\Zov", k32, "Later", "user"), "the user's run");
  }
}

// What another user made in a hive's folder while it let everyone write stops being theirs once the folder is made
// stricter and a run changes the hive: the lock file is no longer theirs to open (and hold the writers up with), the
// hive no longer theirs to write.
TEST_F(RegListRunnerTest, AFolderMadeStricterTakesBackWhatOthersMadeInIt) {
  const passwd* nobody = second_user();
  if (nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  ::chmod(root_.c_str(), 0755);
  const std::string hive = store().hive_file(RegistryHive::local_machine);
  const std::string lock = hive + ".lock";
  fs::create_directories(registry_);
  ::chmod(registry_.c_str(), 0777);
  ASSERT_EQ(std::system(as_user(*nobody, "sh -c \"printf 'ZOVREG 1\\n' > '" + hive + "' && : > '" + lock +
                                             "' && chmod 666 '" + lock + "'\"")
                            .c_str()),
            0);
  ::chmod(registry_.c_str(), 0755);
  write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", "Set", "0", "x"));
  const Outcome outcome = finish("timeout 60 " + command());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "Set", "x"), "the run");
  struct Case {
    const char* what;
    std::string path;
    int flags;  // how the user tries to open it
  };
  const Case cases[] = {
      {"the lock file, to hold it", lock, O_RDONLY},
      {"the hive, to write it", hive, O_WRONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder other(nobody, [&] { return ::open(c.path.c_str(), c.flags | O_NONBLOCK | O_CLOEXEC) >= 0; });
    EXPECT_FALSE(other.took());
    struct stat info {};
    ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  // Only what is the folder's own is taken back: hard links to the administrator's files, planted as the lock file
  // and the hive of a user's hive, leave those files as they were, and the hive written in place of the link keeps
  // the linked file's owner and mode (what it holds is not the user's to read).
  const std::string user_registry = root_ + "/user-registry";
  fs::create_directory(user_registry);
  ASSERT_EQ(::chown(user_registry.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  registry_ = user_registry;
  const std::string private_hive = "ZOVREG 1\n[Software\\Private]\n\"Secret\"=sz:\"the administrator's\"\n";
  struct Planted {
    std::string file;  // the administrator's
    std::string link;  // in the user's folder
    std::string content;
  };
  const Planted planted[] = {
      {root_ + "/administrators-file", user_registry + "/HKCU.reg.lock", "not the user's"},
      {root_ + "/administrators-hive", user_registry + "/HKCU.reg", private_hive},
  };
  for (const Planted& p : planted) {
    write_file(p.file, p.content);
    ::chmod(p.file.c_str(), 0600);
    ASSERT_EQ(::link(p.file.c_str(), p.link.c_str()), 0);
  }
  write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "1", "Software\\Zov", "Set", "0", "x"));
  EXPECT_EQ(finish("timeout 60 " + command()).exit_code, 0);
  for (const Planted& p : planted) {
    struct stat info {};
    ASSERT_EQ(::stat(p.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << p.file;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << p.file;
    EXPECT_EQ(read_file(p.file), p.content) << p.file;
  }
  struct stat written {};
  ASSERT_EQ(::stat((user_registry + "/HKCU.reg").c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, ::geteuid());
  EXPECT_EQ(written.st_mode & 07777, 0600u);
}

// A write of a hive that a kill cut short, its new content whole beside the hive under a temporary name: the hive
// keeps its old content, and the next run, once it holds the hive's claim, removes what the cut write left. A write
// of another hive that may still be under way (its own claim guards it) is left alone.
TEST_F(RegListRunnerTest, AHivesWriteCutShortIsTakenBackByItsNextWriter) {
  seed({{RegistryHive::local_machine, "Software\\Zov", "Before", "1"}});
  const fs::path hive = store().hive_file(RegistryHive::local_machine);
  const fs::path other_hive = store().hive_file(RegistryHive::classes_root);
  ASSERT_EQ(hive.parent_path(), other_hive.parent_path());
  const fs::path folder = hive.parent_path();
  const fs::path others = folder / (".zov-write-" + other_hive.filename().string() + "~Abc123");
  write_file(others.string(), "another hive's write");
  const std::string before = read_file(hive.string());
  write_file(list_, "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\Zov", "Set", "0", "x"));
  const auto cut_writes = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".zov-write-" + hive.filename().string() + "~", 0) == 0) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(exit_code_of(std::system(("exec env ZOV_TEST_KILL_AT=commit:1 " + command()).c_str())), -1)
      << "the kill point was never reached";
  EXPECT_EQ(read_file(hive.string()), before);
  EXPECT_EQ(cut_writes().size(), 1u) << "the killed write left its whole new content beside the hive";
  EXPECT_EQ(run(), 0);
  check(has_text(RegistryHive::local_machine, "Software\\Zov", k32, "Set", "x"), "the next run");
  EXPECT_TRUE(cut_writes().empty());
  EXPECT_EQ(read_file(others.string()), "another hive's write");
}

}  // namespace
