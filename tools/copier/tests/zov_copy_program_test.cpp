// ZovCopy run as a real program on temporary application, update and configuration folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The update's unzip folder either beside the application (one file system, moves are renames) or on another
// file system (moves are copies).
enum class Layout { same_file_system, other_file_system };

const char* layout_name(Layout layout) {
  return layout == Layout::same_file_system ? "same file system" : "other file system";
}

// Where the tests keep their folders: tmpfs (/dev/shm) when it is a file system of its own, which keeps the
// thousands of small files cheap, with /tmp as the other file system; otherwise /tmp alone.
struct TestFolders {
  std::string main;   // always there
  std::string other;  // on another file system than `main`; empty when the machine has none
};

TestFolders test_folders() {
  struct stat tmp_info {};
  struct stat shm_info {};
  if (::stat("/tmp", &tmp_info) != 0 || ::stat("/dev/shm", &shm_info) != 0 || tmp_info.st_dev == shm_info.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    return {"/tmp", ""};
  }
  return {"/dev/shm", "/tmp"};
}

// How one copier run is started besides its argument.
struct RunOptions {
  std::string folder;              // current folder; empty: root/cwd
  std::string kill_at;             // "<kind>:<n>" for the kill hook; empty: none
  long file_size_limit_bytes = 0;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0: none
};

class ZovCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_folders().main + "/zov-copy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ + "/app/";
    config_folder_ = root_ + "/config/";
    config_ = config_folder_ + "update_config.xml";
    log_ = config_folder_ + "updateLog/update.log";
    home_ = root_ + "/home";
    for (const std::string& folder : {app_, config_folder_ + "updateLog", home_ + "/Documents",
                                      root_ + "/system", root_ + "/cwd"}) {
      fs::create_directories(folder);
    }
    use_layout(Layout::same_file_system);
    write(log_, "");
  }
  void TearDown() override {
    for (const std::string& path : immutable_) std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
    if (!other_root_.empty()) fs::remove_all(other_root_);
    fs::remove_all(root_);
  }

  // Puts the update folder on the file system the layout asks for. False when the machine has no second one.
  bool use_layout(Layout layout) {
    update_ = root_ + "/update/";
    if (layout == Layout::other_file_system) {
      if (other_root_.empty()) {
        const std::string base = test_folders().other;
        if (base.empty()) return false;
        std::string pattern = base + "/zov-copy-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        other_root_ = pattern;
      }
      update_ = other_root_ + "/update/";
    }
    unzip_ = update_ + "unzipTemp/";
    fs::create_directories(unzip_);
    return true;
  }

  // Sets the immutable attribute on `path` (undone at tear-down). False when the file system refuses it.
  bool make_immutable(const std::string& path) {
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0) return false;
    immutable_.push_back(path);
    return true;
  }
  void make_mutable(const std::string& path) {
    std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
  }

  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Writes each file of `files` (path relative to `folder` -> content), creating each folder once.
  static void write_files(const std::string& folder, const std::map<std::string, std::string>& files) {
    std::set<fs::path> made;
    for (const auto& [name, content] : files) {
      const fs::path parent = fs::path(folder + name).parent_path();
      if (made.insert(parent).second) fs::create_directories(parent);
      std::ofstream(folder + name, std::ios::binary) << content;
    }
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void write_config(const std::string& app_path, const std::string& temp_path, const std::string& file_names,
                    const std::string& path = "") const {
    write(path.empty() ? config_ : path,
          "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\"" + app_path +
              "\" update_temp_path=\"" + temp_path + "\" generate_log=\"true\" />\n  <copy_config file_names=\"" +
              file_names + "\" />\n</run_config>\n");
  }

  // Runs the copier with one argument (none when empty); returns its exit code, -1 when it did not exit.
  int run(const std::string& argument, const RunOptions& options = {}) const {
    std::string command = "cd '" + (options.folder.empty() ? root_ + "/cwd" : options.folder) + "' && ";
    if (options.file_size_limit_bytes > 0) {
      command += "trap '' XFSZ && ulimit -f " + std::to_string(options.file_size_limit_bytes / 512) + " && ";
    }
    command += "exec env HOME='" + home_ + "' XDG_CONFIG_HOME='" + home_ + "/.config' ZOV_SYSTEM_DIR='" + root_ +
               "/system/' ";
    if (!options.kill_at.empty()) command += "ZOV_TEST_KILL_AT='" + options.kill_at + "' ";
    command += "'" ZOV_COPY "'";
    if (!argument.empty()) command += " '" + argument + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int run_in(const std::string& argument, const std::string& folder) const {
    RunOptions options;
    options.folder = folder;
    return run(argument, options);
  }

  std::string pending() const {
    const std::string file = root_ + "/system/pending_operations.ini";
    return fs::exists(file) ? read(file) : "";
  }

  std::string root_, app_, update_, unzip_, config_folder_, config_, log_, home_;
  std::string other_root_;                // the test's folder on the other file system, if used
  std::vector<std::string> immutable_;    // paths made immutable
};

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

TEST_F(ZovCopyTest, ItemsOutsideTheirFoldersAreSkipped) {
  write(update_ + "outside.txt", "reachable through ..");
  write(unzip_ + "abs.txt", "absolute");
  write(unzip_ + "ok.txt", "fine");
  write_config(app_, update_, "../outside.txt;sub/../../outside.txt;/abs.txt;ok.txt;");
  ASSERT_EQ(run(config_), 1) << "a refused item is an update not wholly installed";
  EXPECT_EQ(read(update_ + "outside.txt"), "reachable through ..");
  EXPECT_FALSE(fs::exists(root_ + "/outside.txt"));
  EXPECT_FALSE(fs::exists(app_ + "abs.txt"));
  EXPECT_EQ(read(app_ + "ok.txt"), "fine");
  EXPECT_NE(read(log_).find("Skip unsafe item: ../outside.txt\n"), std::string::npos);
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
    bool immutable_folder;  // chattr +i on the application's plugins folder
    long file_size_limit;   // stands in for a full disk
    const char* log_line;   // start of the line that says what failed
  };
  const std::string big(2 << 20, 'b');
  const Case cases[] = {
      {"full disk", Layout::other_file_system, false, 1 << 20, "Copy folder failed: "},
      {"immutable folder", Layout::same_file_system, true, 0, "Backup failed: "},
      {"immutable folder", Layout::other_file_system, true, 0, "Backup failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + layout_name(c.layout));
    fs::remove_all(app_);
    fs::remove_all(update_);
    if (!use_layout(c.layout)) {
      std::cout << "[ skipped  ] " << c.what << ": no second file system on this machine\n";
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
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("Copy folder: " + unzip_ + "plugins/\n"), std::string::npos) << log;

    make_mutable(app_ + "plugins");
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

// Every regular file below `folder` by its path relative to `folder`, with its content.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  char buffer[256];  // the files of these tests are a few bytes
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string& content = files[fs::relative(entry.path(), folder).string()];
    std::FILE* file = std::fopen(entry.path().c_str(), "rb");
    if (file == nullptr) continue;
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
  }
  return files;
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

  struct Case {
    Layout layout;
    const char* kill_at;
  };
  // With the items in the order a.dll, plugins, fresh.txt the points fall, across file systems, into the copy of
  // the plugins folder, after its backup, before it is placed, into the deletion of the copied source, and before
  // the removal of the journal; on one file system, before the backup and before the placing of the folder.
  const Case cases[] = {
      {Layout::other_file_system, "copy:5000"},   {Layout::other_file_system, "rename:9"},
      {Layout::other_file_system, "rename:10"},   {Layout::other_file_system, "delete:5000"},
      {Layout::other_file_system, "delete:10003"}, {Layout::same_file_system, "rename:5"},
      {Layout::same_file_system, "rename:6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.layout)) + ", killed before " + c.kill_at);
    fs::remove_all(app_);
    fs::remove_all(update_);
    if (!use_layout(c.layout)) {
      std::cout << "[ skipped  ] " << c.kill_at << ": no second file system on this machine\n";
      continue;
    }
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
    std::map<std::string, std::string> installed = tree_of(app_);
    std::map<std::string, std::string> backup;
    for (auto it = installed.begin(); it != installed.end();) {
      if (it->first.rfind("updateTemp/", 0) == 0) {
        backup[it->first.substr(11)] = it->second;
        it = installed.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_TRUE(installed == new_version) << installed.size() << " files installed of " << new_version.size();
    EXPECT_TRUE(backup == old_version) << backup.size() << " files backed up of " << old_version.size();
    EXPECT_TRUE(tree_of(update_).empty()) << "left in the update folder";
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
