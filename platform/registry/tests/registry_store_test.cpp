// The registry store on real hive files in a temporary root: keys, values, views, damaged files, and concurrent
// writers in separate processes.
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_transaction.h"
#include "testkit/support/eventually.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class RegistryStoreTest : public ::testing::Test {
 protected:
  // Every test gets its own empty root, so hive files such as HKLM.reg start absent and are
  // removed by TearDown.
  void SetUp() override {
    char pattern[] = "/tmp/zov-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Reads a hive or lock file as raw bytes, for byte-exact comparison.
  std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
};

TEST_F(RegistryStoreTest, KeysAndValuesAreCaseInsensitiveAndCasePreserving) {
  RegistryStore store(root_);
  RegistryKey key;
  // Starting from an empty store, one call with a three-level path succeeds, and the key then
  // opens by that path.
  ASSERT_EQ(create_registry_key(store, RegistryHive::current_user, "Software\\Zov\\Converter", RegistryView::view32,
                                &key),
            RegistryStatus::ok);
  EXPECT_EQ(key.set_string("InstallPath", "/opt/zov"), RegistryStatus::ok);
  EXPECT_EQ(key.set_dword("Build", 1234), RegistryStatus::ok);
  // A name differing only in case overwrites the same value; it does not add a second one.
  EXPECT_EQ(key.set_string("INSTALLPATH", "/opt/zov2"), RegistryStatus::ok);  // same value, other case

  RegistryKey again;
  ASSERT_EQ(open_registry_key(store, RegistryHive::current_user, "SOFTWARE\\zov\\CONVERTER", RegistryView::view32,
                              &again),
            RegistryStatus::ok);
  RegistryValue value;
  ASSERT_EQ(again.query("installpath", &value), RegistryStatus::ok);
  EXPECT_EQ(value.type, RegistryValueType::string);
  EXPECT_EQ(value.text, "/opt/zov2");
  // This read uses no view argument and spells the path and the value name in other cases.
  ASSERT_EQ(read_registry_value(store, RegistryHive::current_user, "software\\ZOV\\converter", "BUILD", &value),
            RegistryStatus::ok);
  EXPECT_EQ(value.type, RegistryValueType::dword);
  EXPECT_EQ(value.dword, 1234u);
  // The first spelling of the value name is kept.
  EXPECT_NE(read_file(store.hive_file(RegistryHive::current_user)).find("\"InstallPath\"=sz:\"/opt/zov2\""),
            std::string::npos);

  EXPECT_EQ(again.query("Missing", &value), RegistryStatus::not_found);
  // The delete matches regardless of letter case; once the value is gone, a delete in its original
  // spelling finds nothing.
  EXPECT_EQ(again.delete_value("installPATH"), RegistryStatus::ok);
  EXPECT_EQ(again.delete_value("InstallPath"), RegistryStatus::not_found);
  // The failed open leaves `again` closed, even though it held an open key before the call.
  EXPECT_EQ(open_registry_key(store, RegistryHive::current_user, "Software\\Other", RegistryView::view32, &again),
            RegistryStatus::not_found);
  EXPECT_FALSE(again.is_open());
  // Each hive has its own file.
  EXPECT_EQ(read_registry_value(store, RegistryHive::local_machine, "Software\\Zov\\Converter", "Build", &value),
            RegistryStatus::not_found);
}

TEST_F(RegistryStoreTest, EnumerateAndDeleteSubkeys) {
  RegistryStore store(root_);
  RegistryKey parent;
  ASSERT_EQ(create_registry_key(store, RegistryHive::classes_root, "CLSID", RegistryView::view32, &parent),
            RegistryStatus::ok);
  // Creating "{B}\\InprocServer32" also creates "{B}". That is why "{b}" has a child below.
  for (const char* path : {"CLSID\\{B}\\InprocServer32", "CLSID\\{a}", "CLSID\\{C}"}) {
    RegistryKey child;
    ASSERT_EQ(create_registry_key(store, RegistryHive::classes_root, path, RegistryView::view32, &child),
              RegistryStatus::ok);
  }
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; parent.enum_subkey(i, &name) == RegistryStatus::ok; ++i) names.push_back(name);
  // The creation order was B, a, C. Byte order would put "{a}" last, since 'a' sorts after 'B' and
  // 'C'. The expected order "{a}", "{B}", "{C}" therefore shows names are sorted without letter
  // case.
  EXPECT_EQ(names, (std::vector<std::string>{"{a}", "{B}", "{C}"}));
  EXPECT_EQ(parent.enum_subkey(3, &name), RegistryStatus::no_more_items);

  // A key with children is refused as has_subkeys. A relative path of two levels deletes the child
  // first, after which "{B}" itself can go.
  EXPECT_EQ(parent.delete_subkey("{b}"), RegistryStatus::has_subkeys);
  EXPECT_EQ(parent.delete_subkey("{b}\\inprocserver32"), RegistryStatus::ok);
  EXPECT_EQ(parent.delete_subkey("{B}"), RegistryStatus::ok);
  EXPECT_EQ(parent.delete_subkey("{B}"), RegistryStatus::not_found);
  // An empty or lone-backslash name would name the parent itself, and both are refused.
  EXPECT_EQ(parent.delete_subkey(""), RegistryStatus::invalid_argument);
  EXPECT_EQ(parent.delete_subkey("\\"), RegistryStatus::invalid_argument);

  // A handle whose key another caller deleted says so instead of recreating it.
  RegistryKey doomed;
  ASSERT_EQ(open_registry_key(store, RegistryHive::classes_root, "CLSID\\{C}", RegistryView::view32, &doomed),
            RegistryStatus::ok);
  ASSERT_EQ(parent.delete_subkey("{c}"), RegistryStatus::ok);
  // Both writes and enumeration through a handle to a deleted key report key_deleted.
  EXPECT_EQ(doomed.set_string("", "x"), RegistryStatus::key_deleted);
  EXPECT_EQ(doomed.enum_subkey(0, &name), RegistryStatus::key_deleted);
}

TEST_F(RegistryStoreTest, ThirtyTwoBitViewOfMachineSoftwareIsKeptApart) {
  RegistryStore store(root_);
  struct Write {
    RegistryHive hive;
    const char* path;
    RegistryView view;
    const char* text;
  };
  const Write writes[] = {
      {RegistryHive::local_machine, "Software\\Zov", RegistryView::view32, "32"},
      {RegistryHive::local_machine, "SOFTWARE\\Zov", RegistryView::view64, "64"},
      {RegistryHive::local_machine, "System\\Zov", RegistryView::view32, "system"},
      {RegistryHive::current_user, "Software\\Zov", RegistryView::view32, "user"},
  };
  for (const Write& w : writes) {
    RegistryKey key;
    ASSERT_EQ(create_registry_key(store, w.hive, w.path, w.view, &key), RegistryStatus::ok);
    ASSERT_EQ(key.set_string("Bits", w.text), RegistryStatus::ok);
  }
  struct Read {
    RegistryHive hive;
    const char* path;
    RegistryView view;
    const char* expected;
  };
  // Under HKLM\Software, the two views hold different "Bits" values for the same path. So view32
  // writes there are redirected, and the WOW6432Node spelling (any letter case) reaches them from
  // either view.
  const Read reads[] = {
      {RegistryHive::local_machine, "Software\\Zov", RegistryView::view32, "32"},
      {RegistryHive::local_machine, "software\\zov", RegistryView::view64, "64"},
      // The 64-bit view sees the 32-bit keys where 64-bit Windows keeps them.
      {RegistryHive::local_machine, "Software\\WOW6432Node\\Zov", RegistryView::view64, "32"},
      {RegistryHive::local_machine, "Software\\Wow6432Node\\Zov", RegistryView::view32, "32"},
      // Outside HKLM\Software both views are one.
      {RegistryHive::local_machine, "System\\Zov", RegistryView::view64, "system"},
      {RegistryHive::current_user, "Software\\Zov", RegistryView::view64, "user"},
  };
  for (const Read& r : reads) {
    RegistryValue value;
    // The view is an optional last argument of read_registry_value.
    ASSERT_EQ(read_registry_value(store, r.hive, r.path, "Bits", &value, r.view), RegistryStatus::ok) << r.path;
    EXPECT_EQ(value.text, r.expected) << r.path;
  }
}

TEST_F(RegistryStoreTest, DamagedHiveIsReportedAndLeftUntouched) {
  RegistryStore store(root_);
  const std::string file = store.hive_file(RegistryHive::local_machine);
  // The text is a header line, a section line and a value line whose opening quote is never
  // closed.
  const std::string damaged = "ZOVREG 1\n[Software]\n\"half=sz:\"\n";
  std::ofstream(file, std::ios::binary) << damaged;
  RegistryKey key;
  // Both a write and a read report corrupt_store. The file's bytes are unchanged afterwards, so a
  // damaged hive is never replaced by a fresh one.
  EXPECT_EQ(create_registry_key(store, RegistryHive::local_machine, "Software\\New", RegistryView::view64, &key),
            RegistryStatus::corrupt_store);
  EXPECT_FALSE(key.is_open());
  RegistryValue value;
  EXPECT_EQ(read_registry_value(store, RegistryHive::local_machine, "Software", "half", &value),
            RegistryStatus::corrupt_store);
  EXPECT_EQ(read_file(file), damaged);
}

// Something other than a file at a hive's name (a pipe no one writes to) is an error for readers and writers alike,
// reported at once: a reader never waits on it. The calls run in a child process, which a hang would not end.
TEST_F(RegistryStoreTest, APipeAtAHivesNameIsAnErrorAtOnce) {
  RegistryStore store(root_);
  // A FIFO is created at the hive's file name. Opening a FIFO for reading without O_NONBLOCK
  // blocks until a writer appears, which is the hang this test catches.
  ASSERT_EQ(::mkfifo(store.hive_file(RegistryHive::local_machine).c_str(), 0644), 0);
  const pid_t child = ::fork();
  // The child returns its verdict through _exit. The parent then needs nothing from the child's
  // memory and does not run the child's copy of the test.
  if (child == 0) {
    RegistryValue value;
    RegistryKey key;
    const bool read = read_registry_value(store, RegistryHive::local_machine, "Software", "v", &value) ==
                      RegistryStatus::io_error;
    const bool written = create_registry_key(store, RegistryHive::local_machine, "Software", RegistryView::view64,
                                             &key) == RegistryStatus::io_error;
    ::_exit(read && written ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  // waitpid polls with WNOHANG for up to five seconds, so a hung child cannot stall the test.
  const bool ended =
      testing_support::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(5));
  // A hung child is killed and reaped before the assertion. That way no stray process is left
  // behind, and TearDown can still remove the root.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "a call waited on the pipe";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A transaction changes its hives in memory and writes each once on commit; a damaged hive in it is left as it
// is while the others are changed, and a hive it did not lock is refused.
TEST_F(RegistryStoreTest, TransactionChangesEachHiveOnce) {
  RegistryStore store(root_);
  const std::string damaged_file = store.hive_file(RegistryHive::local_machine);
  const std::string damaged = "not a hive\n";
  std::ofstream(damaged_file, std::ios::binary) << damaged;
  RegistryKey tree;
  // A nested tree with a value, under Software\Zov, gives delete_tree more than one level to
  // remove.
  ASSERT_EQ(create_registry_key(store, RegistryHive::current_user, "Software\\Zov\\Tree\\A\\B", RegistryView::view32,
                                &tree),
            RegistryStatus::ok);
  ASSERT_EQ(tree.set_string("v", "1"), RegistryStatus::ok);
  const std::string user_file = store.hive_file(RegistryHive::current_user);
  const std::string user_before = read_file(user_file);
  {
    // The transaction takes local_machine and current_user only. The users hive is outside it.
    RegistryTransaction batch(store, {RegistryHive::local_machine, RegistryHive::current_user});
    RegistryValue value;
    value.text = "x";
    EXPECT_EQ(batch.set_value(RegistryHive::current_user, "Software\\Zov", RegistryView::view32, "Name", value),
              RegistryStatus::ok);
    EXPECT_EQ(batch.delete_tree(RegistryHive::current_user, "Software\\Zov", RegistryView::view32, "TREE"),
              RegistryStatus::ok);
    // The first delete, spelled "TREE", already removed the key in memory. This second delete
    // therefore finds nothing, although nothing is on disk yet.
    EXPECT_EQ(batch.delete_tree(RegistryHive::current_user, "Software\\Zov", RegistryView::view32, "Tree"),
              RegistryStatus::not_found);
    EXPECT_EQ(batch.delete_value(RegistryHive::current_user, "Software\\Zov", RegistryView::view32, "Missing"),
              RegistryStatus::not_found);
    // The damaged hive refuses changes with corrupt_store, but this does not stop the commit of
    // the other hive below.
    EXPECT_EQ(batch.set_value(RegistryHive::local_machine, "Software", RegistryView::view64, "Name", value),
              RegistryStatus::corrupt_store);
    // A hive the transaction did not take is refused with invalid_argument.
    EXPECT_EQ(batch.set_value(RegistryHive::users, "X", RegistryView::view32, "Name", value),
              RegistryStatus::invalid_argument);
    EXPECT_EQ(read_file(user_file), user_before) << "nothing is written before the commit";
    // Commit happens inside this block, so the transaction object is gone before the reads below
    // check the result.
    EXPECT_EQ(batch.commit(), RegistryStatus::ok);
  }
  RegistryValue value;
  EXPECT_EQ(read_registry_value(store, RegistryHive::current_user, "Software\\Zov", "Name", &value), RegistryStatus::ok);
  EXPECT_EQ(value.text, "x");
  RegistryKey gone;
  EXPECT_EQ(open_registry_key(store, RegistryHive::current_user, "Software\\Zov\\Tree", RegistryView::view32, &gone),
            RegistryStatus::not_found);
  EXPECT_EQ(read_file(damaged_file), damaged);
  // The refused write to users created no hive file.
  EXPECT_FALSE(fs::exists(store.hive_file(RegistryHive::users)));
}

TEST_F(RegistryStoreTest, BadArgumentsAndUnwritableStore) {
  RegistryStore store(root_);
  RegistryKey key;
  // A 256-character key name is refused as invalid_argument.
  EXPECT_EQ(create_registry_key(store, RegistryHive::users, std::string(256, 'k'), RegistryView::view32, &key),
            RegistryStatus::invalid_argument);
  RegistryKey closed;
  // A default-constructed key is closed, and a write through it is invalid_argument.
  EXPECT_EQ(closed.set_string("a", "b"), RegistryStatus::invalid_argument);

  // A store whose folder is a file cannot be written (like a hive without the rights to change it).
  std::ofstream(root_ + "/blocker") << "x";
  // The root is a regular file, so no hive can be made beneath it. Only a non-ok status is
  // required, not a particular one.
  RegistryStore blocked(root_ + "/blocker");
  EXPECT_NE(create_registry_key(blocked, RegistryHive::local_machine, "Software", RegistryView::view64, &key),
            RegistryStatus::ok);
  EXPECT_FALSE(key.is_open());
}

TEST_F(RegistryStoreTest, EnvironmentRootSelectsEveryHive) {
  // The current value is saved so the process environment is left as found for later tests.
  const char* old = std::getenv("ZOV_REGISTRY_ROOT");
  const std::string saved = old ? old : "";
  setenv("ZOV_REGISTRY_ROOT", root_.c_str(), 1);
  const RegistryStore store = RegistryStore::from_environment();
  // With the variable set, every hive file is named by its abbreviation plus ".reg", directly in
  // that root.
  EXPECT_EQ(store.hive_file(RegistryHive::local_machine), root_ + "/HKLM.reg");
  EXPECT_EQ(store.hive_file(RegistryHive::current_user), root_ + "/HKCU.reg");
  EXPECT_EQ(store.hive_file(RegistryHive::current_config), root_ + "/HKCC.reg");
  unsetenv("ZOV_REGISTRY_ROOT");
  const RegistryStore defaults = RegistryStore::from_environment();
  // Without the variable, the current_user hive sits somewhere ending in "/zov/registry/HKCU.reg",
  // so only that suffix is checked. The local_machine hive has a fixed path.
  EXPECT_NE(defaults.hive_file(RegistryHive::current_user).find("/zov/registry/HKCU.reg"), std::string::npos);
  EXPECT_EQ(defaults.hive_file(RegistryHive::local_machine), "/var/lib/zov/registry/HKLM.reg");
  // When the variable was unset at the start, the unsetenv above has already restored that state.
  if (old) setenv("ZOV_REGISTRY_ROOT", saved.c_str(), 1);
}

TEST_F(RegistryStoreTest, ConcurrentWritersInSeparateProcessesLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 40;
  RegistryStore store(root_);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each of four children writes 40 dword values under its own key in one hive, reopening the
    // key each time. A child exits 1 if any create or write failed.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        RegistryKey key;
        const std::string path = "Software\\Shared\\W" + std::to_string(writer);
        if (create_registry_key(store, RegistryHive::local_machine, path, RegistryView::view32, &key) !=
                RegistryStatus::ok ||
            key.set_dword("v" + std::to_string(i), static_cast<uint32_t>(writer * 1000 + i)) != RegistryStatus::ok) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every one of the 160 values must be readable with its exact number, so no writer's change was
  // lost.
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      RegistryValue value;
      ASSERT_EQ(read_registry_value(store, RegistryHive::local_machine, "Software\\Shared\\W" + std::to_string(writer),
                                    "v" + std::to_string(i), &value),
                RegistryStatus::ok);
      EXPECT_EQ(value.dword, static_cast<uint32_t>(writer * 1000 + i));
    }
  }
  // Only the hive and the lock file its writers claim: no temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(root_)) {
    // Any other name in the root, such as a leftover temporary file, fails here.
    EXPECT_TRUE(entry.path().filename() == "HKLM.reg" || entry.path().filename() == "HKLM.reg.lock")
        << "left behind: " << entry.path();
  }
}

// A hive's lock file can be opened by exactly those who may write the hive's folder, whatever the umask of the
// writer that made it: it takes the folder's owner and group, and read and write for owner, group or others as the
// folder lets them write.
TEST_F(RegistryStoreTest, LockFilesOpenForExactlyTheHivesWriters) {
  const passwd* nobody = ::getpwnam("nobody");
  // Changing owners needs root, so the test is skipped without root or without the user "nobody".
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  struct Case {
    mode_t folder_mode;
    mode_t lock_mode;
  };
  // Each row pairs a folder mode with the expected lock-file mode. Owner, group and others get
  // read and write only where the folder lets them write. For example, 0775 gives 0660, and the
  // sticky world-writable 01777 gives 0666.
  const Case cases[] = {{0755, 0600}, {0700, 0600}, {0775, 0660}, {0757, 0606}, {01777, 0666}};
  // A umask of 077 would clear every group and other bit. Expected modes such as 0666 therefore
  // show that the lock file's mode is set on purpose, not taken from the umask.
  const mode_t umask_before = ::umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_mode);
    const std::string folder = root_ + "/hives";
    // Each row starts from a new folder, so no lock file from the row before remains.
    fs::remove_all(folder);
    fs::create_directory(folder);
    // The folder is owned by "nobody". The lock file's expected owner and group thus differ from
    // those of the root process that creates it.
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    RegistryStore store(folder);
    RegistryKey key;
    ASSERT_EQ(create_registry_key(store, RegistryHive::local_machine, "Software\\Zov", RegistryView::view64, &key),
              RegistryStatus::ok);
    struct stat lock {};
    // lstat looks at the entry itself, so a symbolic link at the lock name would fail the S_ISREG
    // check rather than be followed.
    ASSERT_EQ(::lstat((store.hive_file(RegistryHive::local_machine) + ".lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 07777, c.lock_mode);
    EXPECT_EQ(lock.st_uid, nobody->pw_uid);
    EXPECT_EQ(lock.st_gid, nobody->pw_gid);
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace platform
