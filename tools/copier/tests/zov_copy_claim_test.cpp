// ZovCopy's claims on its folders tried from outside: lock files that another writer or an older run left, a second
// copier at each step of a claim with a link at the lock's name, an application folder swapped under an
// administrator's run, another application folder inside an item, and the temporary files of writes a kill cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/claim_names.h"
#include "platform/files/file_claim.h"
#include "tools/copier/tests/zov_copy_fixture.h"

namespace {

using namespace zovcopytest;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

// A group that no user of the system has: the folders the tests share with it.
constexpr gid_t kSharedGroup = 4242;
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;

class ZovCopyClaimTest : public ZovCopyTest {
 protected:
  void SetUp() override {
    ZovCopyTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "runs the copier as other users";
  }

  // Lets other users reach the test's folders, and gives the application, update and system folders (with
  // everything in them but lock files) to `uid`:`gid` with folders of `folder_mode` and files of `file_mode`.
  void share(uid_t uid, gid_t gid, mode_t folder_mode, mode_t file_mode) {
    for (const std::string& folder : {root_, config_folder_, config_folder_ + "updateLog", update_}) {
      ::chmod(folder.c_str(), 0755);
    }
    ::chmod(config_.c_str(), 0644);
    ::chmod(log_.c_str(), 0666);
    for (const std::string& folder : {app_, update_, root_ + "/system"}) {
      ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
      ASSERT_EQ(::chmod(folder.c_str(), folder_mode), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".lock") continue;
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0);
        if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? folder_mode : file_mode);
      }
    }
  }

  static RunOptions as(uid_t uid, const std::string& groups) {
    RunOptions options;
    options.run_as = "--reuid=" + std::to_string(uid) + " --regid=" + std::to_string(kSharedGroup) +
                     (groups.empty() ? " --clear-groups" : " --groups=" + groups);
    return options;
  }
};

// A folder that a group of users shares (setgid, group-writable): whoever of them made the copier's lock files,
// and a root run cut before it gave them away, every other writer of the folder claims them afterwards and
// installs the update. Each row ends with lock files every writer can open.
TEST_F(ZovCopyClaimTest, EveryWriterOfASharedFolderClaimsItWhoeverClaimedItBefore) {
  const Files v1 = {{"a.dll", "a 1"}, {"plugins/p.dll", "p 1"}};
  const Files v2 = {{"a.dll", "a 2"}, {"plugins/p.dll", "p 2"}};
  const Files v3 = {{"a.dll", "a 3"}, {"plugins/p.dll", "p 3"}, {"plugins/q.dll", "q 3"}};
  const std::string group = std::to_string(kSharedGroup);
  struct Row {
    const char* what;
    std::function<void()> before;  // the run before the folder owner's, or what it left
  };
  const Row rows[] = {
      {"a member of the group installed the version before",
       [&] { EXPECT_EQ(run(config_ + ",true", as(kNobody, group)), 0) << read(log_); }},
      {"an administrator's run left its lock files 0600 before it could give them away",
       [&] {
         for (const std::string& lock : {app_ + "updateTemp.lock", update_ + "unzipTemp.lock"}) {
           write(lock, "");
           ::chmod(lock.c_str(), 0600);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_row(Layout::same_file_system, row.what);
    write_files(app_, v1);
    write_files(unzip_, v2);
    write_config(app_, update_, "a.dll;plugins;");
    write(log_, "");
    share(kDaemon, kSharedGroup, 02775, 0664);
    row.before();
    write_files(unzip_, v3);
    share(kDaemon, kSharedGroup, 02775, 0664);
    write(log_, "");
    EXPECT_EQ(run(config_ + ",true", as(kDaemon, group)), 0) << read(log_);
    EXPECT_TRUE(application_of(app_).installed == v3);
    for (const std::string& lock : {app_ + "updateTemp.lock", update_ + "unzipTemp.lock"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(lock.c_str(), &info), 0) << lock;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << lock;
      EXPECT_EQ(info.st_mode & 07777, 0660u) << lock;
      EXPECT_EQ(info.st_gid, kSharedGroup) << lock;
    }
  }
}

// An administrator's copier on an application folder whose parent another user controls: the user swaps the
// folder for a link to another application folder, back and forth, while the copier claims it. The other folder's
// lock file stays the administrator's, the very file it was: a claim gives away only a lock file it has just made.
TEST_F(ZovCopyClaimTest, AnAdministratorsClaimGivesNoOtherFoldersLockFileAway) {
  const std::string parent = root_ + "/parent/", own = parent + "own", other = root_ + "/other";
  fs::create_directories(own);
  fs::create_directories(other);
  ::chmod(root_.c_str(), 0755);
  ASSERT_EQ(::chown(parent.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  const std::string others_lock = other + "/updateTemp.lock";
  write(others_lock, "");
  ::chmod(others_lock.c_str(), 0600);
  struct stat before {};
  ASSERT_EQ(::lstat(others_lock.c_str(), &before), 0);
  // The update folder cannot be claimed (a folder at its lock file's name): each run ends right after its claim on
  // the application folder, having changed nothing else.
  fs::create_directories(update_ + "unzipTemp.lock");
  write_config(parent + "app/", update_, "a.dll;");

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string link = parent + "app", next = parent + "app.next";
    for (bool to_other = false; !stop; to_other = !to_other) {
      fs::remove(next);
      fs::create_directory_symlink(to_other ? other : own, next);
      fs::rename(next, link);
    }
  });
  int runs = 0;
  struct stat after {};
  for (; runs < 400; ++runs) {
    run(config_ + ",true");
    if (::lstat(others_lock.c_str(), &after) != 0 || after.st_uid != 0 || after.st_ino != before.st_ino) break;
  }
  stop = true;
  swapper.join();
  ASSERT_EQ(::lstat(others_lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "after " << runs << " runs";
  EXPECT_EQ(after.st_uid, 0u) << "the other folder's lock file was given away after " << runs << " runs";
}

// A link at the application folder's lock file, and two copiers on that folder from two update folders (two
// working folders of one installation): the second is held at a step of its claim (or, as earlier copiers did,
// between its look at the link and the link's removal), the first then runs and is held in the middle of its copy.
// Whatever the interleaving, the folder has one owner: a copier let go while the other is at work gives up having
// changed nothing. The file the link named stays, and a plain re-run ends clean.
TEST_F(ZovCopyClaimTest, ALinkAtTheLocksNameNeverLetsTwoCopiersOwnTheFolder) {
  Files old_version = {{"a.dll", "old a"}}, new_version = {{"a.dll", "new a"}, {"fresh.txt", "new fresh"}};
  for (int file = 0; file < 20; ++file) {
    const std::string name = "plugins/p" + std::to_string(file) + ".dll";
    new_version[name] = "new " + name;
    old_version[name] = "old " + name;
  }
  const std::string outside = root_ + "/outside.txt";
  const std::string second_update = root_ + "/second update/", second_config = config_folder_ + "second.xml";
  for (const char* held_at : {"delete:1", "claim:1", "claim:2", "claim:3"}) {
    SCOPED_TRACE(std::string("the second held before ") + held_at);
    fresh_row(Layout::same_file_system, held_at);
    fs::remove_all(second_update);
    write_files(app_, old_version);
    write_files(unzip_, new_version);
    write_files(second_update + "unzipTemp/", new_version);
    write_config(app_, update_, "a.dll;plugins;fresh.txt;");
    write_config(app_, second_update, "a.dll;plugins;fresh.txt;", second_config);
    write(outside, "not a lock");
    fs::create_symlink(outside, app_ + "updateTemp.lock");

    RunOptions second_options;
    second_options.stop_at = held_at;
    const pid_t second = start(second_config + ",true", second_options);
    int second_result = wait_for(second);
    RunOptions first_options;
    first_options.stop_at = "rename:2";
    const pid_t first = start(config_ + ",true", first_options);
    int first_result = wait_for(first);
    const Files app_while_first_is_held = entries_of(app_);
    if (second_result == kStopped) {
      let_go(second);
      second_result = wait_for(second);
    }
    if (first_result == kStopped) {
      EXPECT_EQ(second_result, 1) << "the second copier ran while the first was in the middle of its copy";
      EXPECT_TRUE(entries_of(app_) == app_while_first_is_held) << "the second copier changed the folder";
      let_go(first);
      first_result = wait_for(first);
    }
    EXPECT_TRUE(first_result == 0 || second_result == 0) << "first " << first_result << ", second " << second_result;
    EXPECT_EQ(run(config_ + ",true"), 0);
    // One copier after the other: the later one replaced the earlier one's install, which its backup then holds.
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == new_version);
    EXPECT_TRUE(result.backup == old_version || result.backup == new_version);
    EXPECT_EQ(read(outside), "not a lock");
    EXPECT_FALSE(fs::is_symlink(app_ + "updateTemp.lock"));
  }
}

// An application folder inside a folder item of another: while a copier works in the inner folder, the outer
// copier leaves the item as it is (exit 1, "Backup failed: <item>: <inner lock file>: held by another
// process"), so the inner copier finishes undisturbed; once it has ended, the outer copier claims the inner folder
// and moves it into its backup with the rest of the old version.
TEST_F(ZovCopyClaimTest, AnotherApplicationFolderInsideAnItemIsClaimedBeforeItsBackup) {
  const std::string inner = app_ + "plugins/inner/", inner_update = root_ + "/inner_update/";
  const std::string inner_config = config_folder_ + "inner_config.xml";
  const Files old_outer = {{"a.dll", "old a"}, {"plugins/p.dll", "old p"}};
  const Files new_outer = {{"a.dll", "new a"}, {"plugins/p.dll", "new p"}, {"plugins/q.dll", "new q"}};
  write_files(app_, old_outer);
  write_files(inner, {{"x.dll", "old x"}, {"y.dll", "old y"}});
  write_files(unzip_, new_outer);
  write_files(inner_update + "unzipTemp/", {{"x.dll", "new x"}, {"y.dll", "new y"}});
  write_config(app_, update_, "a.dll;plugins;");
  write_config(inner, inner_update, "x.dll;y.dll;", inner_config);

  RunOptions held;
  held.stop_at = "rename:2";
  const pid_t inner_copier = start(inner_config + ",true", held);
  ASSERT_EQ(wait_for(inner_copier), kStopped);
  const Files inner_while_held = entries_of(inner);

  EXPECT_EQ(run(config_ + ",true"), 1);
  EXPECT_NE(read(log_).find("Backup failed: " + app_ + "plugins: " + inner + "updateTemp.lock: held by another "
                            "process\n"),
            std::string::npos)
      << read(log_);
  EXPECT_TRUE(entries_of(inner) == inner_while_held) << "the inner copier's folder changed under it";
  EXPECT_EQ(read(unzip_ + "plugins/q.dll"), "new q") << "the refused item keeps its new version for a later run";

  let_go(inner_copier);
  EXPECT_EQ(wait_for(inner_copier), 0);
  EXPECT_EQ(read(inner + "x.dll"), "new x");
  EXPECT_EQ(run(config_ + ",true"), 0);
  Application result = application_of(app_);
  EXPECT_TRUE(result.installed == new_outer);
  EXPECT_EQ(result.backup["plugins/inner/x.dll"], "new x") << "the inner folder went into the backup whole";
  EXPECT_EQ(result.backup["plugins/p.dll"], "old p");
}

// The inner copier opened its lock file and is held before it locks it; the outer copier, finding the inner folder
// free, claims it and moves it into its backup with the rest of the old version. The inner copier's claim then
// lands in the folder that moved, not in the one its path names now, where a second copier of the inner folder has
// claimed meanwhile and is in the middle of its copy: the first inner copier takes the folder at its path, finds it
// held, and gives up having changed nothing.
TEST_F(ZovCopyClaimTest, AFolderMovedAwayWhileItsCopierClaimsItIsNotTheCopiersAnyMore) {
  const std::string inner = app_ + "plugins/inner/", inner_update = root_ + "/inner_update/",
                    second_update = root_ + "/second_inner_update/";
  const std::string inner_config = config_folder_ + "inner.xml", second_config = config_folder_ + "second.xml";
  write_files(app_, {{"a.dll", "old a"}, {"plugins/p.dll", "old p"}});
  write_files(inner, {{"x.dll", "old x"}});
  write(inner + "updateTemp.lock", "");  // an earlier run of the inner copier made it
  write_files(unzip_, {{"a.dll", "new a"}, {"plugins/p.dll", "new p"}});
  write_files(inner_update + "unzipTemp/", {{"x.dll", "first x"}});
  write_files(second_update + "unzipTemp/", {{"x.dll", "second x"}, {"z.dll", "second z"}});
  write_config(app_, update_, "a.dll;plugins;");
  write_config(inner, inner_update, "x.dll;", inner_config);
  write_config(inner, second_update, "x.dll;z.dll;", second_config);

  RunOptions before_its_lock;
  before_its_lock.stop_at = "lock:1";
  const pid_t first = start(inner_config + ",true", before_its_lock);
  ASSERT_EQ(wait_for(first), kStopped);
  ASSERT_EQ(run(config_ + ",true"), 0) << read(log_);
  ASSERT_EQ(read(app_ + "updateTemp/plugins/inner/x.dll"), "old x") << "the inner folder went into the backup";

  RunOptions mid_copy;
  mid_copy.stop_at = "rename:1";
  const pid_t second = start(second_config + ",true", mid_copy);
  ASSERT_EQ(wait_for(second), kStopped);
  const Files inner_while_second_is_held = entries_of(inner);
  let_go(first);
  EXPECT_EQ(wait_for(first), 1) << "the first inner copier ran while the second held the folder";
  EXPECT_NE(read(log_).find("Update failed: " + inner + "updateTemp.lock is held by another process\n"),
            std::string::npos)
      << read(log_);
  EXPECT_TRUE(entries_of(inner) == inner_while_second_is_held) << "the first inner copier changed the folder";
  let_go(second);
  EXPECT_EQ(wait_for(second), 0) << read(log_);
  EXPECT_EQ(read(inner + "x.dll"), "second x");
  EXPECT_EQ(read(inner + "z.dll"), "second z");
  EXPECT_EQ(read(inner_update + "unzipTemp/x.dll"), "first x") << "the first copier's update stays for a later run";
}

// Writes cut short in the application folder (the copier's journal, killed once its temporary file was whole; the
// temporary file of a write of another file there) and in the update folder (the updater's mark of an unpack, killed
// before it took its name): the next run removes them, the application folder holds exactly the new version, its
// backup and the copier's lock file, and the update folder nothing but its lock file.
TEST_F(ZovCopyClaimTest, WritesCutShortLeaveNothingInTheApplicationFolder) {
  const Files old_version = {{"a.dll", "old a"}, {"plugins/p.dll", "old p"}};
  const Files new_version = {{"a.dll", "new a"}, {"plugins/p.dll", "new p"}, {"fresh.txt", "new fresh"}};
  struct Row {
    const char* what;
    const char* kill_at;      // the first run's kill point; none: only planted files
    std::vector<std::string> planted;  // in the application folder
    std::vector<std::string> planted_in_update;
  };
  const Row rows[] = {
      {"the journal's write killed before it took its name", "commit:1", {}, {}},
      {"the temporary file of a cut write of a file of the folder", "", {".zov-write-update.xml~Xy34Zw"}, {}},
      {"the temporary file of a cut write of the unpack's mark", "", {}, {".zov-write-unzipTemp.unpacking~Ab12Cd"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_row(Layout::same_file_system, row.what);
    write_files(app_, old_version);
    write_files(unzip_, new_version);
    write_config(app_, update_, "a.dll;plugins;fresh.txt;");
    for (const std::string& name : row.planted) write(app_ + name, "cut");
    for (const std::string& name : row.planted_in_update) write(update_ + name, "");
    if (*row.kill_at != '\0') {
      RunOptions killed;
      killed.kill_at = row.kill_at;
      ASSERT_EQ(run(config_ + ",true", killed), -1) << "the kill point was never reached";
      bool cut = false;
      for (const auto& entry : fs::directory_iterator(app_)) {
        cut = cut || entry.path().filename().string().rfind(".zov-write-updateTemp.journal~", 0) == 0;
      }
      ASSERT_TRUE(cut) << "the killed write left no temporary file";
    }
    EXPECT_EQ(run(config_ + ",true"), 0);
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == new_version) << result.installed.size() << " files";
    EXPECT_TRUE(result.backup == old_version);
    EXPECT_TRUE(update_leftovers(update_).empty()) << update_leftovers(update_).begin()->first;
  }
}

// What a claim of the application folder takes back is only what writes under that claim left. A file the release
// installed whose name looks like a temporary file of an older version stays through the next runs; and with the
// updater's working folder in the application folder, a save of "update_config.xml" under its own claim that is
// under way while a copier claims the folder keeps its temporary file and ends whole.
TEST_F(ZovCopyClaimTest, TheApplicationFoldersClaimTakesBackOnlyItsOwnCutWrites) {
  write_files(app_, {{"a.dll", "old a"}});
  write_files(unzip_, {{"a.dll", "new a"}, {".zov-config", "the release's"}});
  write_config(app_, update_, "a.dll;.zov-config;");
  EXPECT_EQ(run(config_ + ",true"), 0) << read(log_);
  write_files(unzip_, {{"a.dll", "newer a"}});
  EXPECT_EQ(run(config_ + ",true"), 0) << read(log_);
  EXPECT_EQ(read(app_ + "a.dll"), "newer a");
  EXPECT_EQ(read(app_ + ".zov-config"), "the release's") << "a file of the release was taken for a cut write";

  const std::string in_app = app_ + "update_config.xml";
  write_config(app_, app_, "a.dll;", in_app);
  write_files(app_ + "unzipTemp/", {{"a.dll", "newest a"}});
  platform::FileClaim writers;
  ASSERT_EQ(writers.claim(platform::lock_file_of(in_app), 0ms), platform::ClaimResult::claimed);
  platform::AtomicFileWriter save(in_app);
  const std::string saved = "<?xml version=\"1.0\" ?>\n<run_config />\n";
  ASSERT_TRUE(save.open() && save.write(saved.data(), saved.size()));
  EXPECT_EQ(run(in_app + ",true"), 0) << read(log_);
  EXPECT_EQ(read(app_ + "a.dll"), "newest a");
  EXPECT_TRUE(save.commit()) << "the copier removed the temporary file of a save under way: " << save.error();
  EXPECT_EQ(read(in_app), saved);
}

// The list of moves scheduled for the next start moves and deletes files with the rights of whoever runs the copier.
// An administrator's copier whose system folder another user could change (run with a user's home folder) leaves
// that list as it is: it neither carries out nor removes its entries, logs why, and installs its update. Rows: what
// lets another user write the list.
TEST_F(ZovCopyClaimTest, AnAdministratorsRunCarriesOutNoMovesAnotherUserCouldHaveScheduled) {
  const std::string system = root_ + "/system/", list = system + "pending_operations.ini";
  const std::string secret = root_ + "/administrator/secret", taken = root_ + "/taken";
  const struct {
    const char* what;
    std::function<void()> open_up;
  } rows[] = {
      {"the system folder is another user's", [&] { ASSERT_EQ(::chown(system.c_str(), kNobody, kNobody), 0); }},
      {"the system folder is writable by other users", [&] { ASSERT_EQ(::chmod(system.c_str(), 0777), 0); }},
      {"the list is another user's", [&] { ASSERT_EQ(::chown(list.c_str(), kNobody, kNobody), 0); }},
      {"the list is writable by other users", [&] { ASSERT_EQ(::chmod(list.c_str(), 0666), 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_row(Layout::same_file_system, row.what);
    fs::remove_all(system);
    fs::create_directories(system);
    ::chmod(system.c_str(), 0755);
    write(secret, "the administrator's");
    ::chmod(fs::path(secret).parent_path().c_str(), 0700);
    write(list, "[rename]\n" + taken + "=" + secret + "\n");
    ::chmod(list.c_str(), 0644);
    row.open_up();
    write_files(app_, {{"a.dll", "old a"}});
    write_files(unzip_, {{"a.dll", "new a"}});
    write_config(app_, update_, "a.dll;");
    write(log_, "");
    EXPECT_EQ(run(config_ + ",true"), 0) << read(log_);
    EXPECT_EQ(read(app_ + "a.dll"), "new a");
    EXPECT_EQ(read(secret), "the administrator's");
    EXPECT_FALSE(fs::exists(taken)) << "another user's entry was carried out with the administrator's rights";
    EXPECT_EQ(pending(), "[rename]\n" + taken + "=" + secret + "\n");
    EXPECT_NE(read(log_).find("Pending moves left alone: another user could change the lists in " + system),
              std::string::npos)
        << read(log_);
  }
}

// An administrator's copier in a user's application and update folders, run to its end or killed in the middle:
// every folder it makes there (the backup, the work folders, a folder a new item needs) is the user's, so the
// user's own copier then finishes the update, and replaces that version with the next one, emptying them.
TEST_F(ZovCopyClaimTest, FoldersAnAdministratorsRunMakesInAUsersFoldersAreTheUsers) {
  const Files v1 = {{"a.dll", "a 1"}, {"plugins/p.dll", "p 1"}};
  const Files v2 = {{"a.dll", "a 2"}, {"plugins/p.dll", "p 2"}, {"extra/x.dll", "x 2"}};
  const Files v3 = {{"a.dll", "a 3"}, {"plugins/p.dll", "p 3"}, {"extra/x.dll", "x 3"}};
  const struct {
    Layout layout;
    const char* kill_at;  // the administrator's run; empty: it runs to its end
  } rows[] = {
      {Layout::same_file_system, ""},
      {Layout::same_file_system, "rename:3"},
      {Layout::same_file_system, "rmdir:1"},
      {Layout::other_file_system, "copy:2"},
  };
  for (const auto& row : rows) {
    const std::string what = std::string(layout_name(row.layout)) + ", " + (*row.kill_at ? row.kill_at : "whole");
    SCOPED_TRACE(what);
    if (!fresh_row(row.layout, what)) continue;
    if (!other_root_.empty()) ::chmod(other_root_.c_str(), 0755);
    write_files(app_, v1);
    write_files(unzip_, v2);
    write_config(app_, update_, "a.dll;plugins;extra/x.dll;");
    share(kNobody, kNobody, 0755, 0644);
    RunOptions administrator;
    administrator.kill_at = row.kill_at;
    run(config_ + ",true", administrator);
    RunOptions user = as(kNobody, "");
    EXPECT_EQ(run(config_ + ",true", user), 0) << read(log_);
    EXPECT_TRUE(application_of(app_).installed == v2);
    write_files(unzip_, v3);  // the user's next update, unpacked by the user
    for (const auto& entry : fs::recursive_directory_iterator(unzip_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(run(config_ + ",true", user), 0) << read(log_);
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == v3);
    EXPECT_TRUE(result.backup == v2);
  }
}

// A second name of an application's file at the lock file's name, on a full disk, where no lock file can be made to
// take its place: the claim fails ("No space left on device", exit 1) and the file keeps its content, never taken
// for a lock file in the making and emptied. With room again, the next run replaces the link and installs the update.
TEST_F(ZovCopyClaimTest, AFileLinkedAtTheLocksNameOnAFullDiskKeepsItsContent) {
  if (!mount_small_file_system(app_, 64 * 1024)) GTEST_SKIP() << "no file system can be mounted here";
  write_files(app_, {{"a.dll", "old a"}});
  ASSERT_EQ(::link((app_ + "a.dll").c_str(), (app_ + "updateTemp.lock").c_str()), 0);
  {
    std::ofstream filler(app_ + "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  write_files(unzip_, {{"a.dll", "new a"}});
  write_config(app_, update_, "a.dll;");
  EXPECT_EQ(run(config_ + ",true"), 1);
  EXPECT_NE(read(log_).find("Update failed: " + app_ + "updateTemp.lock: No space left on device"), std::string::npos)
      << read(log_);
  EXPECT_EQ(read(app_ + "a.dll"), "old a") << "the claim emptied a file linked at the lock file's name";
  fs::remove(app_ + "filler");
  EXPECT_EQ(run(config_ + ",true"), 0) << read(log_);
  EXPECT_EQ(read(app_ + "a.dll"), "new a");
  EXPECT_EQ(read(app_ + "updateTemp/a.dll"), "old a");
  EXPECT_EQ(fs::hard_link_count(app_ + "updateTemp.lock"), 1u);
}

}  // namespace
