// ZovCopy run as a real program on temporary application, update and configuration folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ZovCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zov-copy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    app_ = root_ + "/app/";
    update_ = root_ + "/update/";
    unzip_ = update_ + "unzipTemp/";
    config_folder_ = root_ + "/config/";
    config_ = config_folder_ + "update_config.xml";
    log_ = config_folder_ + "updateLog/update.log";
    home_ = root_ + "/home";
    for (const std::string& folder : {app_, unzip_, config_folder_ + "updateLog", home_ + "/Documents",
                                      root_ + "/system", root_ + "/cwd"}) {
      fs::create_directories(folder);
    }
    write(log_, "");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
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

  // Runs the copier with one argument (none when empty) in `folder`; returns its exit code.
  int run(const std::string& argument, const std::string& folder = "") const {
    std::string command = "cd '" + (folder.empty() ? root_ + "/cwd" : folder) + "' && env HOME='" + home_ +
                          "' XDG_CONFIG_HOME='" + home_ + "/.config' ZOV_SYSTEM_DIR='" + root_ + "/system/' '" +
                          ZOV_COPY "'";
    if (!argument.empty()) command += " '" + argument + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string pending() const {
    const std::string file = root_ + "/system/pending_operations.ini";
    return fs::exists(file) ? read(file) : "";
  }

  std::string root_, app_, update_, unzip_, config_folder_, config_, log_, home_;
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

  ASSERT_EQ(run(config_ + ",true"), 1);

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
  ASSERT_EQ(run(config_), 1);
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
  };
  const Case cases[] = {
      {"no flag", "", true, true, true, "Copy file: "},
      {"true", ",true", true, true, true, "Copy file: "},
      {"false", ",false", true, true, false, ""},
      {"True", ",True", true, true, false, ""},
      {"other word", ",yes", true, true, false, ""},
      {"no log file", ",true", true, false, false, ""},
      {"unreadable configuration", ",true", false, true, true, "Load config file failed.\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_folder_);
    fs::create_directories(config_folder_ + "updateLog");
    if (c.log_exists) write(log_, "");
    if (c.config_exists) write_config(app_, update_, "x.txt;");
    write(unzip_ + "x.txt", c.what);
    EXPECT_EQ(run(config_ + c.suffix), 1) << c.what;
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
  EXPECT_EQ(run("update_config.xml,true", cwd), 1);
  EXPECT_EQ(read(app_ + "x.txt"), "x");
  EXPECT_NE(read(cwd + "updateLog/update.log").find("Run param is: update_config.xml\n"), std::string::npos);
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
  // The folder is never scheduled (the new content would go into the backup at the next start): it is updated
  // in place now.
  EXPECT_EQ(scheduled.find("plugins"), std::string::npos) << scheduled;
  EXPECT_EQ(read(app_ + "plugins/keep.dll"), "new keep");
  EXPECT_NE(read(log_).find("Backup folder failed: " + app_ + "plugins\n"), std::string::npos);

  // The next start (here with an empty command line) carries out what was scheduled.
  fs::remove(app_ + "updateTemp");
  fs::create_directories(app_ + "updateTemp");
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(read(app_ + "a.dll"), "new a");
  EXPECT_EQ(read(app_ + "updateTemp/a.dll"), "old a");
  EXPECT_EQ(pending().find("a.dll"), std::string::npos) << pending();
  EXPECT_EQ(read(app_ + "plugins/keep.dll"), "new keep");
}

}  // namespace
