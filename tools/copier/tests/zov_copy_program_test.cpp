// ZovCopy run as a real program on temporary application, update and configuration folders.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

#include "tools/copier/tests/zov_copy_fixture.h"

namespace {

using namespace zovcopytest;

TEST_F(ZovCopyTest, ReplacesItemsWithBackups) {
  write(app_ + "a.dll", "old a");
  write(unzip_ + "a.dll", "new a");
  write(unzip_ + "new.txt", "new file");
  write(app_ + "plugins/old.dll", "old only");
  write(app_ + "plugins/keep.dll", "old keep");
  write(unzip_ + "plugins/keep.dll", "new keep");
  write(unzip_ + "plugins/sub/added.dll", "added");
  write(app_ + "missing.dll", "untouched");
  write(app_ + "sub/nested.dll", "old nested");
  write(unzip_ + "sub/nested.dll", "new nested");
  write(unzip_ + "fresh/deep.dll", "deep");
  write(app_ + "updateTemp/stale.txt", "from the last update");
  write_config(app_, update_, "a.dll;new.txt;plugins;missing.dll;sub/nested.dll;fresh/deep.dll;");

  ASSERT_EQ(run(config_ + ",true"), 0);

  const std::string backup = app_ + "updateTemp/";
  EXPECT_EQ(read(app_ + "a.dll"), "new a");
  EXPECT_EQ(read(backup + "a.dll"), "old a");
  EXPECT_EQ(read(app_ + "new.txt"), "new file");
  EXPECT_FALSE(fs::exists(backup + "new.txt"));
  // The old folder goes whole into the backup; the new one takes its place.
  EXPECT_EQ(read(app_ + "plugins/keep.dll"), "new keep");
  EXPECT_EQ(read(app_ + "plugins/sub/added.dll"), "added");
  EXPECT_FALSE(fs::exists(app_ + "plugins/old.dll"));
  EXPECT_EQ(read(backup + "plugins/old.dll"), "old only");
  EXPECT_EQ(read(backup + "plugins/keep.dll"), "old keep");
  EXPECT_FALSE(fs::exists(unzip_ + "plugins"));
  // A missing source leaves its target alone.
  EXPECT_EQ(read(app_ + "missing.dll"), "untouched");
  EXPECT_FALSE(fs::exists(backup + "missing.dll"));
  // Items inside folders: backed up into the same folders, and new folders made in the application.
  EXPECT_EQ(read(app_ + "sub/nested.dll"), "new nested");
  EXPECT_EQ(read(backup + "sub/nested.dll"), "old nested");
  EXPECT_EQ(read(app_ + "fresh/deep.dll"), "deep");
  // The previous backup is gone; everything was done at once.
  EXPECT_FALSE(fs::exists(backup + "stale.txt"));
  EXPECT_EQ(pending(), "");
  for (const auto& entry : fs::recursive_directory_iterator(unzip_)) {
    EXPECT_TRUE(entry.is_directory()) << "left in the unzip folder: " << entry.path();
  }

  const std::string log = read(log_);
  EXPECT_NE(log.find("UpdateCopy ("), std::string::npos) << log;
  EXPECT_NE(log.find("Run param is: " + config_ + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Copy file: " + unzip_ + "a.dll\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Copy folder: " + unzip_ + "plugins/\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("missing.dll"), std::string::npos) << log;
}

// A configuration may list a great many items: each is sorted into the run by its path, not by a look at every
// item before it (60,000 items and then 600,000 inside the last of them, a 5.9 MB list, took minutes). The run
// ends well within a minute, with the one item that has a new version installed.
TEST_F(ZovCopyTest, ManyItemsAreSortedIntoTheRunInOnePass) {
  write(app_ + "z/old.txt", "old");
  write(unzip_ + "z/new.txt", "new");
  std::string names;
  for (int i = 0; i < 60000; ++i) names += "a" + std::to_string(i) + ";";
  names += "z;";
  for (int i = 0; i < 600000; ++i) names += "z/" + std::to_string(i) + ";";
  write_config(app_, update_, names);
  const pid_t pid = start(config_ + ",false");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_at_most(pid, std::chrono::minutes(1)), 0) << "the run did not end within a minute";
  EXPECT_EQ(read(app_ + "z/new.txt"), "new");
  EXPECT_FALSE(fs::exists(app_ + "z/old.txt"));
  EXPECT_EQ(read(app_ + "updateTemp/z/old.txt"), "old");
}

TEST_F(ZovCopyTest, ItemsOutsideTheirFoldersAreSkipped) {
  write(update_ + "outside.txt", "reachable through ..");
  write(unzip_ + "abs.txt", "absolute");
  write(unzip_ + "ok.txt", "fine");
  write_config(app_, update_, "../outside.txt;sub/../../outside.txt;/abs.txt;line&#10;Update complete;ok.txt;");
  ASSERT_EQ(run(config_), 1) << "a refused item is an update not wholly installed";
  EXPECT_EQ(read(update_ + "outside.txt"), "reachable through ..");
  EXPECT_FALSE(fs::exists(root_ + "/outside.txt"));
  EXPECT_FALSE(fs::exists(app_ + "abs.txt"));
  EXPECT_EQ(read(app_ + "ok.txt"), "fine");
  EXPECT_NE(read(log_).find("Skip unsafe item: ../outside.txt\n"), std::string::npos);
  // A control character of a refused item is shown, not written: the item's log line stays one line.
  EXPECT_NE(read(log_).find("Skip unsafe item: line\\x0aUpdate complete\n"), std::string::npos) << read(log_);
}

TEST_F(ZovCopyTest, EmptyFoldersInTheConfigurationStopTheRun) {
  // Relative to the current folder these would be the backup and unzip folders.
  const std::string cwd = root_ + "/cwd/";
  write(cwd + "updateTemp/keep.txt", "must stay");
  write(cwd + "unzipTemp/a.dll", "must stay");
  struct Case {
    const char* what;
    std::string app_path;
    std::string temp_path;
  };
  const Case cases[] = {{"no app_path", "", update_}, {"no update_temp_path", app_, ""}, {"neither", "", ""}};
  for (const Case& c : cases) {
    write(log_, "");
    write_config(c.app_path, c.temp_path, "a.dll;");
    EXPECT_EQ(run(config_), 1) << c.what;
    EXPECT_EQ(read(cwd + "updateTemp/keep.txt"), "must stay") << c.what;
    EXPECT_EQ(read(cwd + "unzipTemp/a.dll"), "must stay") << c.what;
    EXPECT_FALSE(fs::exists(cwd + "a.dll")) << c.what;
    EXPECT_NE(read(log_).find("No app_path or update_temp_path in config.\n"), std::string::npos) << c.what;
  }
}

TEST_F(ZovCopyTest, LoggingSwitchAndExitCodes) {
  struct Case {
    const char* what;
    std::string suffix;       // appended to the configuration path
    bool config_exists;
    bool log_exists;
    bool expect_lines;
    const char* expect_text;  // a line that must be in the log when lines are expected
    int exit_code;
  };
  const Case cases[] = {
      {"no flag", "", true, true, true, "Copy file: ", 0},
      {"true", ",true", true, true, true, "Update complete\n", 0},
      {"false", ",false", true, true, false, "", 0},
      {"True", ",True", true, true, false, "", 0},
      {"other word", ",yes", true, true, false, "", 0},
      {"no log file", ",true", true, false, false, "", 0},
      {"unreadable configuration", ",true", false, true, true, "Load config file failed.\n", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_folder_);
    fs::create_directories(config_folder_ + "updateLog");
    if (c.log_exists) write(log_, "");
    if (c.config_exists) write_config(app_, update_, "x.txt;");
    write(unzip_ + "x.txt", c.what);
    EXPECT_EQ(run(config_ + c.suffix), c.exit_code) << c.what;
    if (c.config_exists) {
      EXPECT_EQ(read(app_ + "x.txt"), c.what) << "copied whatever the logging: " << c.what;
    }
    EXPECT_EQ(fs::exists(log_), c.log_exists) << "the copier never makes the log file: " << c.what;
    const std::string log = c.log_exists ? read(log_) : "";
    if (c.expect_lines) {
      EXPECT_NE(log.find(c.expect_text), std::string::npos) << c.what << "\n" << log;
    } else {
      EXPECT_EQ(log, "") << c.what;
    }
  }
}

TEST_F(ZovCopyTest, EmptyCommandLineAndRelativeConfiguration) {
  // Empty: the per-user log folder is used, and the copier ends with 0 doing nothing else.
  const std::string user_log = home_ + "/Documents/Sornet9/Temp/updateLog/update.log";
  write(user_log, "");
  write_config(app_, update_, "x.txt;");
  write(unzip_ + "x.txt", "x");
  EXPECT_EQ(run(""), 0);
  const std::string log = read(user_log);
  EXPECT_NE(log.find("UpdateCopy ("), std::string::npos) << log;
  EXPECT_NE(log.find("Run param is: \n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(app_ + "x.txt"));

  // A path without a folder: the log file is relative to the current folder.
  const std::string cwd = root_ + "/cwd/";
  write_config(app_, update_, "x.txt;", cwd + "update_config.xml");
  write(cwd + "updateLog/update.log", "");
  EXPECT_EQ(run_in("update_config.xml,true", cwd), 0);
  EXPECT_EQ(read(app_ + "x.txt"), "x");
  EXPECT_NE(read(cwd + "updateLog/update.log").find("Run param is: update_config.xml\n"), std::string::npos);
}

// A folder item that cannot be installed now (a full disk, an immutable folder) is left as it was: its old version
// stays in the application folder, its new version in the unzip folder, and the run reports failure. Once the
// cause is gone a re-run installs it.
TEST_F(ZovCopyTest, FailedFolderItemsStayWholeAndARerunCompletesThem) {
  struct Case {
    const char* what;
    Layout layout;
    bool immutable_folder;     // chattr +i on the application's plugins folder
    long file_size_limit;      // stands in for a full disk
    long small_file_system;    // bytes of a file system of its own for the application folder; 0: none
    const char* log_line;      // start of the line that says what failed
    const char* reason;        // the cause that line gives ("" any)
  };
  const std::string big(2 << 20, 'b');
  const Case cases[] = {
      {"file size limit", Layout::other_file_system, false, 1 << 20, 0, "Copy folder failed: ", "File too large"},
      {"immutable folder", Layout::same_file_system, true, 0, 0, "Backup failed: ", ""},
      {"immutable folder", Layout::other_file_system, true, 0, 0, "Backup failed: ", ""},
      {"full disk", Layout::same_file_system, false, 0, 1 << 20, "Copy folder failed: ", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + layout_name(c.layout));
    if (!fresh_row(c.layout, c.what)) continue;
    if (c.small_file_system > 0 && !mount_small_file_system(app_, c.small_file_system)) {
      std::cout << "[ skipped  ] " << c.what << ": no file system can be mounted here\n";
      continue;
    }
    write(log_, "");
    write(app_ + "a.dll", "old a");
    write(unzip_ + "a.dll", "new a");
    write(app_ + "plugins/a.dll", "old plugin a");
    write(app_ + "plugins/old.dll", "old only");
    write(unzip_ + "plugins/a.dll", "new plugin a");
    write(unzip_ + "plugins/b.dll", "new plugin b");
    write(unzip_ + "plugins/big.bin", big);
    write_config(app_, update_, "a.dll;plugins;");
    if (c.immutable_folder && !make_immutable(app_ + "plugins")) {
      std::cout << "[ skipped  ] " << c.what << ": the file system refuses chattr +i\n";
      continue;
    }
    RunOptions limited;
    limited.file_size_limit_bytes = c.file_size_limit;

    EXPECT_EQ(run(config_ + ",true", limited), 1);
    EXPECT_EQ(read(app_ + "plugins/a.dll"), "old plugin a");
    EXPECT_EQ(read(app_ + "plugins/old.dll"), "old only");
    EXPECT_FALSE(fs::exists(app_ + "plugins/b.dll"));
    EXPECT_FALSE(fs::exists(app_ + "plugins/big.bin"));
    EXPECT_EQ(read(unzip_ + "plugins/a.dll"), "new plugin a");
    EXPECT_EQ(read(unzip_ + "plugins/b.dll"), "new plugin b");
    EXPECT_TRUE(read(unzip_ + "plugins/big.bin") == big) << "big.bin changed in the unzip folder";
    EXPECT_EQ(read(app_ + "a.dll"), "new a") << "the other items are installed";
    const std::string log = read(log_);
    const auto line = log.find(c.log_line);
    EXPECT_NE(line, std::string::npos) << log;
    if (*c.reason != '\0') {
      EXPECT_NE(log.find(std::string(": ") + c.reason + "\n", line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Copy folder: " + unzip_ + "plugins/\n"), std::string::npos) << log;

    make_mutable(app_ + "plugins");
    if (c.small_file_system > 0) {
      ASSERT_TRUE(resize_file_system(app_, 16 << 20));
    }
    EXPECT_EQ(run(config_ + ",true"), 0);
    EXPECT_EQ(read(app_ + "plugins/a.dll"), "new plugin a");
    EXPECT_EQ(read(app_ + "plugins/b.dll"), "new plugin b");
    EXPECT_TRUE(read(app_ + "plugins/big.bin") == big) << "big.bin not installed whole";
    EXPECT_FALSE(fs::exists(app_ + "plugins/old.dll"));
    EXPECT_EQ(read(app_ + "updateTemp/plugins/a.dll"), "old plugin a");
    EXPECT_EQ(read(app_ + "updateTemp/plugins/old.dll"), "old only");
    EXPECT_FALSE(fs::exists(unzip_ + "plugins"));
  }
}

// A run that the application folder stops before any item is installed: nothing changes, and the log says which
// path stopped it and why, as the system reports it.
TEST_F(ZovCopyTest, FoldersThatStopARunAreReportedWithTheirCause) {
  struct Case {
    const char* what;
    long inodes;          // files and folders the application's file system holds at most; 0: its own disk
    bool read_only;       // the application's file system is read-only
    bool folder_at_lock;  // a folder where the lock file belongs
    int exit_code;
    std::string line_start;  // the log line that says why
    std::string line_end;
  };
  const Case cases[] = {
      {"read-only application folder", 64, true, false, 1,
       "Update failed: " + app_ + "updateTemp.lock: ", "Read-only file system"},
      {"a folder where the lock file belongs", 0, false, true, 1,
       "Update failed: " + app_ + "updateTemp.lock: ", "Is a directory"},
      {"no room for the work folder", 5, false, false, 1, "Copy file failed: " + app_ + "updateTemp.work/",
       "No space left on device"},
      {"no room for the backup folder", 8, false, false, 2,
       "Backup failed: " + app_ + "a.dll: " + app_ + "updateTemp: ", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fresh_row_with_room(c.what, c.inodes)) continue;
    write(log_, "");
    write(app_ + "a.dll", "old a");
    write(unzip_ + "a.dll", "new a");
    if (c.folder_at_lock) fs::create_directories(app_ + "updateTemp.lock");
    if (c.read_only) {
      ASSERT_TRUE(set_read_only(app_, true));
    }
    write_config(app_, update_, "a.dll;");

    EXPECT_EQ(run(config_ + ",true"), c.exit_code);
    EXPECT_EQ(read(app_ + "a.dll"), "old a");
    EXPECT_EQ(read(unzip_ + "a.dll"), "new a");
    const std::string log = read(log_);
    const auto start = log.find(c.line_start);
    const std::string line = start == std::string::npos ? "" : log.substr(start, log.find('\n', start) - start);
    EXPECT_TRUE(start != std::string::npos && line.size() >= c.line_end.size() &&
                line.compare(line.size() - c.line_end.size(), c.line_end.size(), c.line_end) == 0)
        << log;
    unmount_row(c.inodes);
  }
}

// kill -9 at points in every phase of a run (copying the new files, moving items aside and in, recording
// progress, deleting what was copied), then a re-run: while the copier is dead every file of the application
// exists whole in its old or its new version somewhere, and the re-run ends with exactly the new version in the
// application folder and exactly the old one in the backup folder.
TEST_F(ZovCopyTest, KillAndRerunLosesNothing) {
  constexpr int kFolders = 10;
  constexpr int kNewFiles = 1000;  // per folder: a 10,000-file folder item
  constexpr int kOldFiles = 20;    // per folder: the installed version is smaller
  std::map<std::string, std::string> old_version, new_version;  // item-relative path -> content
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kNewFiles; ++file) {
      const std::string name = "plugins/s" + std::to_string(folder) + "/f" + std::to_string(file);
      new_version[name] = "new " + name;
      if (file < kOldFiles) old_version[name] = "old " + name;
    }
  }
  old_version["plugins/old_only.dll"] = "old plugins/old_only.dll";
  old_version["a.dll"] = "old a.dll";
  new_version["a.dll"] = "new a.dll";
  new_version["fresh.txt"] = "new fresh.txt";

  // With the items in the order a.dll, plugins, fresh.txt the points fall, across file systems, into the copy of
  // the plugins folder, after its backup, before it is placed, into the deletion of the copied source, and before
  // the removal of the journal; on one file system, before the backup and before the placing of the folder.
  const KillRow cases[] = {
      {Layout::other_file_system, "copy:5000"},   {Layout::other_file_system, "rename:9"},
      {Layout::other_file_system, "rename:10"},   {Layout::other_file_system, "delete:5000"},
      {Layout::other_file_system, "delete:10003"}, {Layout::same_file_system, "rename:5"},
      {Layout::same_file_system, "rename:6"},
  };
  for (const KillRow& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.layout)) + ", killed before " + c.kill_at);
    if (!fresh_row(c.layout, c.kill_at)) continue;
    write_files(app_, old_version);
    write_files(unzip_, new_version);
    write_config(app_, update_, "a.dll;plugins;fresh.txt;");
    RunOptions killed;
    killed.kill_at = c.kill_at;
    EXPECT_EQ(run(config_ + ",true", killed), -1) << "the kill point was never reached";

    // Whatever the copier left, each file is somewhere whole in its old or its new version.
    std::set<std::string> whole;
    for (const std::string& folder : {root_, update_}) {
      for (const auto& [path, content] : tree_of(folder)) whole.insert(content);
    }
    for (const auto& [name, content] : new_version) {
      const auto old = old_version.find(name);
      EXPECT_TRUE(whole.count(content) || (old != old_version.end() && whole.count(old->second)))
          << name << " exists nowhere";
    }
    for (const auto& [name, content] : old_version) {
      if (new_version.count(name) == 0) {
        EXPECT_TRUE(whole.count(content)) << name << " exists nowhere";
      }
    }

    EXPECT_EQ(run(config_ + ",true"), 0);
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == new_version)
        << result.installed.size() << " files installed of " << new_version.size();
    EXPECT_TRUE(result.backup == old_version) << result.backup.size() << " files backed up of " << old_version.size();
    EXPECT_TRUE(update_leftovers(update_).empty()) << "left in the update folder";
  }
}

TEST_F(ZovCopyTest, BlockedMovesWaitForTheNextStart) {
  // A file where the backup folder belongs: no backup can be made now.
  write(app_ + "updateTemp", "in the way");
  write(app_ + "a.dll", "old a");
  write(unzip_ + "a.dll", "new a");
  write(app_ + "plugins/old.dll", "old only");
  write(app_ + "plugins/keep.dll", "old keep");
  write(unzip_ + "plugins/keep.dll", "new keep");
  write_config(app_, update_, "a.dll;plugins;");

  ASSERT_EQ(run(config_ + ",true"), 1);
  // The file waits for the next start: its backup and then the new file are scheduled, in that order.
  EXPECT_EQ(read(app_ + "a.dll"), "old a");
  const std::string scheduled = pending();
  const auto backup_entry = scheduled.find(app_ + "updateTemp/a.dll=" + app_ + "a.dll");
  const auto new_entry = scheduled.find(app_ + "a.dll=" + unzip_ + "a.dll");
  ASSERT_NE(backup_entry, std::string::npos) << scheduled;
  ASSERT_NE(new_entry, std::string::npos) << scheduled;
  EXPECT_LT(backup_entry, new_entry);
  // The folder is never scheduled (the new content would go into the backup at the next start) nor updated
  // without its backup: it stays as it was, its new version waits in the unzip folder, and the run has failed.
  EXPECT_EQ(scheduled.find("plugins"), std::string::npos) << scheduled;
  EXPECT_EQ(read(app_ + "plugins/keep.dll"), "old keep");
  EXPECT_EQ(read(app_ + "plugins/old.dll"), "old only");
  EXPECT_EQ(read(unzip_ + "plugins/keep.dll"), "new keep");
  const std::string log = read(log_);
  EXPECT_NE(log.find("Backup failed: " + app_ + "plugins: "), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduled for the next start: " + app_ + "a.dll\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Update incomplete: 1 failed, 0 unfinished, 1 scheduled\n"), std::string::npos) << log;

  // The next start (here with an empty command line) carries out what was scheduled.
  fs::remove(app_ + "updateTemp");
  fs::create_directories(app_ + "updateTemp");
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(read(app_ + "a.dll"), "new a");
  EXPECT_EQ(read(app_ + "updateTemp/a.dll"), "old a");
  EXPECT_EQ(pending().find("a.dll"), std::string::npos) << pending();
  // A run of the copier then installs the folder.
  EXPECT_EQ(run(config_ + ",true"), 0);
  EXPECT_EQ(read(app_ + "plugins/keep.dll"), "new keep");
  EXPECT_FALSE(fs::exists(app_ + "plugins/old.dll"));
  EXPECT_EQ(read(app_ + "updateTemp/plugins/old.dll"), "old only");
}

}  // namespace
