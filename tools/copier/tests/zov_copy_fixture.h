// The fixture of the ZovCopy program tests: temporary application, update and configuration folders, the real
// ZovCopy started on them (run to its end, or held at a chosen file change and let go), and views of the result.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "testkit/support/eventually.h"

namespace zovcopytest {

namespace fs = std::filesystem;

// The update's unzip folder either beside the application (one file system, moves are renames) or on another
// file system (moves are copies).
enum class Layout { same_file_system, other_file_system };

inline const char* layout_name(Layout layout) {
  return layout == Layout::same_file_system ? "same file system" : "other file system";
}

// Where the tests keep their folders: tmpfs (/dev/shm) when it is a file system of its own, which keeps the
// thousands of small files cheap, with /tmp as the other file system; otherwise /tmp alone.
struct TestFolders {
  std::string main;   // always there
  std::string other;  // on another file system than `main`; empty when the machine has none
};

inline TestFolders test_folders() {
  struct stat tmp_info {};
  struct stat shm_info {};
  if (::stat("/tmp", &tmp_info) != 0 || ::stat("/dev/shm", &shm_info) != 0 || tmp_info.st_dev == shm_info.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    return {"/tmp", ""};
  }
  return {"/dev/shm", "/tmp"};
}

// Every regular file below `folder` by its path relative to `folder`, with its content.
inline std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  char buffer[4096];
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

// Every entry below `folder` (folders too, links as links), each with its content when it is a file, so that a
// folder made or a link replaced there shows as well as a file changed. A lock file a claimant is making (and
// removes again) is none of them.
inline std::map<std::string, std::string> entries_of(const std::string& folder) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(folder))) return entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->path().filename().string().rfind(".zov-claim-", 0) == 0) continue;
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      entries[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return entries;
}

// What the update folder `update` holds besides the copier's lock file there: new versions not yet installed and
// anything else a run left behind.
inline std::map<std::string, std::string> update_leftovers(const std::string& update) {
  std::map<std::string, std::string> files = tree_of(update);
  files.erase("unzipTemp.lock");
  return files;
}

// An application folder as a user sees it: the installed files and, apart, the backup of the replaced ones
// (paths relative to the backup folder). The copier's lock file is neither.
struct Application {
  std::map<std::string, std::string> installed, backup;
};

inline Application application_of(const std::string& app) {
  Application result;
  for (auto& [path, content] : tree_of(app)) {
    if (path == "updateTemp.lock") continue;
    if (path.rfind("updateTemp/", 0) == 0) {
      result.backup[path.substr(11)] = std::move(content);
    } else {
      result.installed[path] = std::move(content);
    }
  }
  return result;
}

// One row of a table of kill points: where the update folder lies, and the change to be killed before
// ("<kind>:<n>", as ZOV_TEST_KILL_AT takes it).
struct KillRow {
  Layout layout;
  const char* kill_at;
};

// How one copier run is started besides its argument.
struct RunOptions {
  std::string folder;              // current folder; empty: root/cwd
  std::string kill_at;             // "<kind>:<n>" for the kill hook; empty: none
  std::string stop_at;             // "<kind>:<n>" for the stop hook; empty: none
  long file_size_limit_bytes = 0;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0: none
  std::string run_as;              // setpriv's options for another user ("--reuid=1 --regid=1 --clear-groups"),
                                   // who runs with the umask 002 of a group that shares folders; empty: this user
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
    for (const pid_t pid : started_) {  // a copier a failed test left held at a stop point
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const std::string& path : immutable_) std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
    for (const std::string& path : mounts_) std::system(("umount '" + path + "' 2>/dev/null").c_str());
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

  // Starts a row of a table afresh: empty application and update folders, the update folder on the file system
  // `layout` asks for. False, with a "skipped" line naming `row`, when the machine has no second file system.
  bool fresh_row(Layout layout, const std::string& row) {
    fs::remove_all(app_);
    fs::remove_all(update_);
    if (use_layout(layout)) return true;
    std::cout << "[ skipped  ] " << row << ": no second file system on this machine\n";
    return false;
  }

  // Starts a row of a table afresh on one file system with no moves scheduled; when `inodes` is not 0, the
  // application folder is a file system of its own with room for that many files and folders (unmount_row undoes
  // it). False, with a "skipped" line naming `row`, when it cannot be mounted.
  bool fresh_row_with_room(const std::string& row, long inodes) {
    fs::remove_all(root_ + "/system");
    fs::create_directories(root_ + "/system");
    fresh_row(Layout::same_file_system, row);
    if (inodes == 0 || mount_small_file_system(app_, 1 << 20, inodes)) return true;
    std::cout << "[ skipped  ] " << row << ": no file system can be mounted here\n";
    return false;
  }
  void unmount_row(long inodes) {
    if (inodes == 0) return;
    std::system(("umount '" + app_ + "' 2>/dev/null").c_str());
    mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), app_), mounts_.end());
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

  // Mounts a tmpfs of `bytes` (and, when `inodes` is not 0, that many files and folders at most, its root
  // included) on the folder `path` (unmounted at tear-down). False where mounting is not allowed.
  bool mount_small_file_system(const std::string& path, long bytes, long inodes = 0) {
    fs::create_directories(path);
    const std::string command = "mount -t tmpfs -o size=" + std::to_string(bytes) +
                                (inodes > 0 ? ",nr_inodes=" + std::to_string(inodes) : std::string()) +
                                " zov-copy-test '" + path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    mounts_.push_back(path);
    return true;
  }

  // Gives a file system that mount_small_file_system mounted a new size (and, when `inodes` is not 0, room for that
  // many files and folders).
  static bool resize_file_system(const std::string& path, long bytes, long inodes = 0) {
    const std::string command = "mount -o remount,size=" + std::to_string(bytes) +
                                (inodes > 0 ? ",nr_inodes=" + std::to_string(inodes) : std::string()) + " '" + path +
                                "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  // Makes a file system that mount_small_file_system mounted read-only, or writable again.
  static bool set_read_only(const std::string& path, bool read_only) {
    const std::string command =
        std::string("mount -o remount,") + (read_only ? "ro" : "rw") + " '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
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

  // Starts the copier with one argument (none when empty); returns its process id (-1 when it cannot start).
  pid_t start(const std::string& argument, const RunOptions& options = {}) {
    std::string command = "cd '" + (options.folder.empty() ? root_ + "/cwd" : options.folder) + "' && ";
    if (options.file_size_limit_bytes > 0) {
      command += "trap '' XFSZ && ulimit -f " + std::to_string(options.file_size_limit_bytes / 512) + " && ";
    }
    if (!options.run_as.empty()) command += "umask 002 && ";
    command += "exec " + (options.run_as.empty() ? std::string() : "setpriv " + options.run_as + " ") + "env HOME='" +
               home_ + "' XDG_CONFIG_HOME='" + home_ + "/.config' ZOV_SYSTEM_DIR='" + root_ + "/system/' ";
    if (!options.kill_at.empty()) command += "ZOV_TEST_KILL_AT='" + options.kill_at + "' ";
    if (!options.stop_at.empty()) command += "ZOV_TEST_STOP_AT='" + options.stop_at + "' ";
    command += "'" ZOV_COPY "'";
    if (!argument.empty()) command += " '" + argument + "'";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A group of its own: a copier held at its stop point is then never in a process group the kernel finds
      // orphaned, which it would hang up (the test's own group is, when whatever started the tests has ended).
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) started_.insert(pid);
    return pid;
  }

  // Waits until the copier `pid` ends or stops at its stop point. Returns its exit code; -1 when a signal ended
  // it; kStopped when it is held at the stop point.
  static constexpr int kStopped = -2;
  int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFSTOPPED(status)) return kStopped;
    started_.erase(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits up to `timeout` for the copier `pid` to end. Returns its exit code, -1 when a signal ended it, and
  // kStillRunning (after ending it) when it was still running then.
  static constexpr int kStillRunning = -3;
  int wait_at_most(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    if (!testing_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      started_.erase(pid);
      return kStillRunning;
    }
    started_.erase(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Lets a copier held at its stop point go on.
  static void let_go(pid_t pid) { ::kill(pid, SIGCONT); }

  // Runs the copier to its end; returns its exit code, -1 when it did not exit.
  int run(const std::string& argument, const RunOptions& options = {}) {
    const pid_t pid = start(argument, options);
    return pid < 0 ? -1 : wait_for(pid);
  }
  int run_in(const std::string& argument, const std::string& folder) {
    RunOptions options;
    options.folder = folder;
    return run(argument, options);
  }

  std::string pending() const {
    const std::string file = root_ + "/system/pending_operations.ini";
    return fs::exists(file) ? read(file) : "";
  }

  std::string root_, app_, update_, unzip_, config_folder_, config_, log_, home_;
  std::string other_root_;              // the test's folder on the other file system, if used
  std::vector<std::string> immutable_;  // paths made immutable
  std::vector<std::string> mounts_;     // file systems mounted for the test
  std::set<pid_t> started_;             // copiers started and not yet seen to end
};

}  // namespace zovcopytest
