// RegListRunner run as a real program on task lists in a temporary folder, against a registry store in a
// temporary root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/ini_profile.h"
#include "platform/registry/registry_store.h"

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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
      {"huge Count", "[Task]\nCount=2000000000\n" + section(1999999999, "0", "1", "Software\\Zov", "last", "0", "x"),
       {},
       {has_text(H::current_user, "Software\\Zov", k32, "last", "x")}},
      {"Count zero", "[Task]\nCount=0\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
       {lacks_key(H::current_user, "Software\\Zov")}},
      {"Count negative", "[Task]\nCount=-4\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
       {lacks_key(H::current_user, "Software\\Zov")}},
      {"Count missing", "[Task]\n" + section(0, "0", "1", "Software\\Zov", "s0", "0", "x"), {},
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
// may write, and a link to a list. The file stays as it was, and the runner says why and fails.
TEST_F(RegListRunnerTest, ListsOthersCouldWriteAreRefused) {
  const passwd* nobody = getpwnam("nobody");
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
  };
  const std::string text = "[Task]\nCount=1\n" + section(0, "0", "2", "Software\\AMD", "Library", "0", "/tmp/evil.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(registry_);
    fs::remove(real);
    const std::string list = c.named ? root_ + "/named.dat" : list_;
    fs::remove(list);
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
    if (fs::exists(list)) EXPECT_EQ(read_file(list), text) << "the refused list is left as it was";
    EXPECT_FALSE(fs::exists(real) && read_file(real) != text) << "nothing is written through a link";
  }
}

// Without a temporary folder of its own ($TMPDIR) the list is in a folder only the user can write: the runtime
// folder, else a folder in the user's cache made for it; a folder others can write is passed over.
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
    EXPECT_EQ(std::system(command("", c.environment).c_str()), 0);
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
  const std::string limited = "trap '' XFSZ && ulimit -f 2 && timeout 20 " + command();
  const int status = std::system(limited.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(store().hive_file(RegistryHive::current_user)), before);
  EXPECT_EQ(platform::read_profile_string(list_, "Task", "Count", ""), "0");
}

}  // namespace
