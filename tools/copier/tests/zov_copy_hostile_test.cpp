// ZovCopy against what happens around it: a second copier on the same folder, nested items and "./" forms, links
// where its own folders belong, content deeper than 259 bytes, and a kill at each point of a replay of scheduled
// moves. Every row ends with the whole new version in the application folder, the whole old one in its backup,
// and nothing outside them touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/copier/tests/zov_copy_fixture.h"

namespace {

using namespace zovcopytest;
using Files = std::map<std::string, std::string>;

class ZovCopyHostileTest : public ZovCopyTest {
 protected:
  // The end of one clean run: exactly the new version installed, exactly the replaced old one in the backup,
  // nothing left in the update folder.
  void expect_one_clean_run(const Files& old_version, const Files& new_version) {
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == new_version) << describe(result.installed, new_version);
    EXPECT_TRUE(result.backup == old_version) << describe(result.backup, old_version);
    const Files left = update_leftovers(update_);
    EXPECT_TRUE(left.empty()) << "left in the update folder: " << left.begin()->first;
  }

  static std::string describe(const Files& got, const Files& expected) {
    std::string text = std::to_string(got.size()) + " files, expected " + std::to_string(expected.size()) + ":";
    for (const auto& [name, content] : expected) {
      const auto found = got.find(name);
      if (found == got.end()) {
        text += " missing " + name + ";";
      } else if (found->second != content) {
        text += " " + name + " is \"" + found->second.substr(0, 40) + "\";";
      }
    }
    for (const auto& [name, content] : got)
      if (expected.count(name) == 0) text += " extra " + name + ";";
    return text;
  }
};

// Two copiers on one application folder, the unzip folder on another file system: the second is started while
// the first is held before it writes its journal, or in the middle of copying a folder. The second waits for the
// first's claim, gives up and ends with exit code 1 having changed nothing; the first then finishes, and a plain
// re-run (as an updater that restarts would make) changes nothing more: the backup keeps the old version. The
// same holds for a second copier on another application folder whose update shares the first one's update
// folder: the unzip folder has one owner too, and the other application keeps its files as they are.
TEST_F(ZovCopyHostileTest, TwoCopiersOnOneFolderHaveOneOwner) {
  Files old_version = {{"a.dll", "old a"}}, new_version = {{"a.dll", "new a"}, {"fresh.txt", "new fresh"}};
  for (int file = 0; file < 300; ++file) {
    const std::string name = "plugins/p" + std::to_string(file) + ".dll";
    new_version[name] = "new " + name;
    if (file < 20) old_version[name] = "old " + name;
  }
  struct Case {
    const char* what;
    const char* hold_first_at;
    bool other_application;  // the second copier installs into another application folder from the same update
  };
  const Case cases[] = {
      {"second started before the journal exists", "write:1", false},
      {"second started while the first copies a folder", "copy:150", false},
      {"other application, second started before the journal exists", "write:1", true},
      {"other application, second started while the first copies a folder", "copy:150", true},
  };
  const std::string other_app = root_ + "/other app/";
  const std::string other_config = config_folder_ + "other_config.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fresh_row(Layout::other_file_system, c.what)) return;
    fs::remove_all(other_app);
    write_files(app_, old_version);
    write_files(other_app, old_version);
    write_files(unzip_, new_version);
    write_config(app_, update_, "a.dll;plugins;fresh.txt;");
    write_config(other_app, update_, "a.dll;plugins;fresh.txt;", other_config);
    write(log_, "");

    RunOptions held;
    held.stop_at = c.hold_first_at;
    const pid_t first = start(config_ + ",true", held);
    ASSERT_EQ(wait_for(first), kStopped) << "the first copier never reached " << c.hold_first_at;
    const Files app_before = entries_of(app_), update_before = entries_of(update_);

    EXPECT_EQ(run((c.other_application ? other_config : config_) + ",true"), 1) << "the second copier";
    EXPECT_TRUE(entries_of(app_) == app_before) << "the second copier changed the application folder";
    EXPECT_TRUE(entries_of(update_) == update_before) << "the second copier changed the update folder";
    EXPECT_TRUE(application_of(other_app).installed == old_version)
        << "the second copier changed the other application";
    const std::string held_lock = c.other_application ? update_ + "unzipTemp.lock" : app_ + "updateTemp.lock";
    EXPECT_NE(read(log_).find("Update failed: " + held_lock + " is held by another process\n"), std::string::npos)
        << read(log_);

    let_go(first);
    EXPECT_EQ(wait_for(first), 0) << "the first copier";
    EXPECT_EQ(run(config_ + ",true"), 0) << "the re-run";
    expect_one_clean_run(old_version, new_version);
    const Application other = application_of(other_app);
    EXPECT_TRUE(other.installed == old_version && other.backup.empty()) << "the other application changed";
  }
}

// Moves scheduled for the next start belong to the folder they change: a start that only replays them (the
// copier with an empty command line, as every start of the updater does too) leaves those of a folder that a
// copier holds for later, and the copier that holds it carries them out itself at its next run.
TEST_F(ZovCopyHostileTest, ScheduledMovesOfAHeldFolderWaitForItsOwner) {
  write(app_ + "a.dll", "old a");
  write(unzip_ + "a.dll", "new a");
  write(app_ + "z.dll", "old z");
  write(unzip_ + "z.dll", "new z");
  write(app_ + "updateTemp", "in the way");  // a.dll's backup cannot be made now: its moves are scheduled
  write_config(app_, update_, "a.dll;z.dll;");
  // Held before z.dll is staged (a.dll: staged, backup tried, put back, then both moves scheduled).
  RunOptions held;
  held.stop_at = "rename:4";
  const pid_t first = start(config_ + ",true", held);
  ASSERT_EQ(wait_for(first), kStopped);
  ASSERT_NE(pending().find(app_ + "a.dll=" + unzip_ + "a.dll"), std::string::npos) << pending();
  fs::remove(app_ + "updateTemp");
  fs::create_directories(app_ + "updateTemp");
  const Files app_before = entries_of(app_), update_before = entries_of(update_);
  const std::string pending_before = pending();

  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(entries_of(app_) == app_before) << "the replay changed the held application folder";
  EXPECT_TRUE(entries_of(update_) == update_before) << "the replay changed the held folder's update";
  EXPECT_EQ(pending(), pending_before);

  let_go(first);
  EXPECT_EQ(wait_for(first), 2) << "a.dll waits for the next start";
  EXPECT_EQ(run(config_ + ",true"), 0) << "the next run carries out the moves of its own folder";
  expect_one_clean_run({{"a.dll", "old a"}, {"z.dll", "old z"}}, {{"a.dll", "new a"}, {"z.dll", "new z"}});
  EXPECT_EQ(pending().find("a.dll"), std::string::npos) << pending();
}

// The list of moves scheduled for the next start is locked by whoever reads or changes it. A copier held while it
// carries out those moves keeps it locked; a start that carries out scheduled moves, and a copier of another
// application, wait for it a bounded time only, then go on without it (changing nothing of the held folder) or
// give up before they change anything.
TEST_F(ZovCopyHostileTest, AHeldListOfScheduledMovesHoldsNoStartForEver) {
  write(app_ + "a.dll", "old a");
  write(unzip_ + "a.dll", "new a");
  write(app_ + "updateTemp", "in the way");  // the first run can only schedule a.dll
  write_config(app_, update_, "a.dll;");
  ASSERT_EQ(run(config_ + ",true"), 2);
  fs::remove(app_ + "updateTemp");
  RunOptions held;
  held.stop_at = "rename:1";  // the next run, while it carries out a.dll's first scheduled move
  const pid_t first = start(config_ + ",true", held);
  ASSERT_EQ(wait_for(first), kStopped);
  const Files app_before = entries_of(app_);
  const std::string pending_before = pending();

  const std::string other_app = root_ + "/other app/", other_update = root_ + "/other update/";
  const std::string other_config = config_folder_ + "other_config.xml";
  write_files(other_app, {{"b.dll", "old b"}});
  write_files(other_update + "unzipTemp/", {{"b.dll", "new b"}});
  write_config(other_app, other_update, "b.dll;", other_config);
  struct Case {
    const char* what;
    std::string argument;
    int exit_code;
  };
  const Case cases[] = {
      {"a start that carries out scheduled moves", "", 0},
      {"a copier of another application", other_config + ",true", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(log_, "");
    EXPECT_EQ(wait_at_most(start(c.argument), std::chrono::seconds(30)), c.exit_code);
    EXPECT_TRUE(entries_of(app_) == app_before) << "the held folder changed";
    EXPECT_EQ(pending(), pending_before);
  }
  EXPECT_EQ(read(other_app + "b.dll"), "old b");
  EXPECT_NE(read(log_).find("Update failed: the moves scheduled for the next start cannot be read\n"),
            std::string::npos)
      << read(log_);

  let_go(first);
  EXPECT_EQ(wait_for(first), 0);
  expect_one_clean_run({{"a.dll", "old a"}}, {{"a.dll", "new a"}});
  EXPECT_EQ(run(other_config + ",true"), 0) << "the other application, once the list is free";
  EXPECT_EQ(read(other_app + "b.dll"), "new b");
}

// An item and another inside it, in one list or one in the journal of an interrupted run and the other in the
// configuration: the run never lets them overlap, and ends with the whole new folder installed, the whole old one
// backed up and nothing left in the update folder; a plain re-run then changes nothing. Some rows kill the run of
// the folder too, once the folder (with the inner item taken in) has moved into the backup, before the next run.
TEST_F(ZovCopyHostileTest, NestedItemsAreMergedIntoTheirFolder) {
  const Files old_version = {{"plugins/a.dll", "old a"}, {"plugins/b.dll", "old b"}, {"plugins/old.dll", "old only"}};
  const Files new_version = {{"plugins/a.dll", "new a"}, {"plugins/b.dll", "new b"}, {"plugins/c.dll", "new c"}};
  struct Case {
    const char* what;
    Layout layout;
    const char* interrupted_items;  // a run of these killed at `kill_at` first; empty: none
    const char* kill_at;
    const char* items;
    const char* kill_folder_run_at;  // the run of `items` killed there first; empty: not killed
  };
  const Case cases[] = {
      {"the inner item first", Layout::same_file_system, "", "", "plugins/a.dll;plugins;", ""},
      {"the folder first", Layout::same_file_system, "", "", "plugins;plugins/a.dll;", ""},
      {"./ forms", Layout::same_file_system, "", "", "./plugins/a.dll;./plugins/;plugins\\a.dll;", ""},
      {"journal: inner item staged", Layout::same_file_system, "plugins/a.dll;", "rename:2", "plugins;", ""},
      {"journal: inner item backed up", Layout::same_file_system, "plugins/a.dll;", "rename:3", "plugins;", ""},
      {"journal: inner item placed", Layout::same_file_system, "plugins/a.dll;", "delete:1", "plugins;", ""},
      {"journal: inner item copied", Layout::other_file_system, "plugins/a.dll;", "rename:3", "plugins;", ""},
      {"journal: inner item backed up", Layout::other_file_system, "plugins/a.dll;", "rename:4", "plugins;", ""},
      {"journal: inner item placed", Layout::other_file_system, "plugins/a.dll;", "delete:1", "plugins;", ""},
      {"journal: inner item placed, folder backed up", Layout::same_file_system, "plugins/a.dll;", "delete:1",
       "plugins;", "rename:5"},
      {"journal: inner item placed, folder backed up", Layout::other_file_system, "plugins/a.dll;", "delete:1",
       "plugins;", "rename:6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + layout_name(c.layout));
    if (!fresh_row(c.layout, c.what)) continue;
    write_files(app_, old_version);
    write_files(unzip_, new_version);
    RunOptions killed;
    if (*c.interrupted_items != '\0') {
      write_config(app_, update_, c.interrupted_items);
      killed.kill_at = c.kill_at;
      ASSERT_EQ(run(config_ + ",true", killed), -1) << "the kill point was never reached";
      ASSERT_TRUE(fs::exists(app_ + "updateTemp.journal"));
    }
    write_config(app_, update_, c.items);
    if (*c.kill_folder_run_at != '\0') {
      killed.kill_at = c.kill_folder_run_at;
      ASSERT_EQ(run(config_ + ",true", killed), -1) << "the kill point of the folder's run was never reached";
      ASSERT_FALSE(fs::exists(app_ + "plugins")) << "the folder is not in the backup yet";
    }
    EXPECT_EQ(run(config_ + ",true"), 0);
    expect_one_clean_run(old_version, new_version);
    EXPECT_EQ(run(config_ + ",true"), 0) << "the re-run";
    expect_one_clean_run(old_version, new_version);
  }
}

// "./" and "\" forms of the copier's own names are its own names: refused, and nothing of the package takes
// their place.
TEST_F(ZovCopyHostileTest, OwnNamesInAnyFormAreRefused) {
  struct Case {
    const char* item;
    const char* packaged;  // what the package holds under that name (relative to the unzip folder)
  };
  const Case cases[] = {
      {"./updateTemp.journal", "updateTemp.journal"}, {"./updateTemp", "updateTemp/a.dll"},
      {"./updateTemp.work", "updateTemp.work/new/a.dll"}, {"./updateTemp.lock", "updateTemp.lock"},
      {".\\updateTemp\\", "updateTemp/a.dll"}, {"updateTemp.release", "updateTemp.release"},
      {"./updateTemp.release.sig", "updateTemp.release.sig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    fresh_row(Layout::same_file_system, c.item);
    write(log_, "");
    write(app_ + "a.dll", "old a");
    write(unzip_ + "a.dll", "new a");
    write(unzip_ + c.packaged, "packaged");
    write_config(app_, update_, std::string(c.item) + ";a.dll;");
    EXPECT_EQ(run(config_ + ",true"), 1) << "a refused item is an update not wholly installed";
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == (Files{{"a.dll", "new a"}})) << describe(result.installed, {{"a.dll", "new a"}});
    EXPECT_TRUE(result.backup == (Files{{"a.dll", "old a"}})) << describe(result.backup, {{"a.dll", "old a"}});
    EXPECT_EQ(read(unzip_ + c.packaged), "packaged");
    EXPECT_NE(read(log_).find(std::string("Skip unsafe item: ") + c.item + "\n"), std::string::npos) << read(log_);
  }
}

// The update folder may lie in the application folder (the updater's working folder is the configuration's
// folder). An item whose target is the unzip folder, holds it or is one of the copier's names there would move the
// update itself: it is refused, and the other items are installed from the unzip folder as usual.
TEST_F(ZovCopyHostileTest, ItemsHoldingTheUpdateFolderAreRefused) {
  struct Case {
    const char* update_folder;  // relative to the application folder
    const char* item;
  };
  const Case cases[] = {{"", "unzipTemp"},
                        {"", "unzipTemp.done"},
                        {"", "./unzipTemp.lock"},
                        {"", "unzipTemp.unpacking"},
                        {"Temp/", "Temp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " with the update folder at app/" + c.update_folder);
    fresh_row(Layout::same_file_system, c.item);
    update_ = app_ + c.update_folder;
    unzip_ = update_ + "unzipTemp/";
    write(log_, "");
    write(app_ + "a.dll", "old a");
    write(unzip_ + "a.dll", "new a");
    const std::string packaged = unzip_ + c.item + "/x";
    write(packaged, "packaged");
    write_config(app_, update_, std::string(c.item) + ";a.dll;");

    EXPECT_EQ(run(config_ + ",true"), 1) << "a refused item is an update not wholly installed";
    EXPECT_EQ(read(app_ + "a.dll"), "new a");
    EXPECT_EQ(read(app_ + "updateTemp/a.dll"), "old a");
    EXPECT_EQ(read(packaged), "packaged");
    EXPECT_NE(read(log_).find(std::string("Skip unsafe item: ") + c.item + "\n"), std::string::npos) << read(log_);
  }
}

// A link where one of the copier's own folders or files belongs, or on the way to an item inside one of its own
// folders, pointing outside: it is removed, never followed, and what it points to stays exactly as it was.
TEST_F(ZovCopyHostileTest, LinksAtOwnNamesAreRemovedNeverFollowed) {
  const Files old_version = {{"a.dll", "old a"}, {"plugins/p.dll", "old p"}, {"sub/s.dll", "old s"}};
  const Files new_version = {
      {"a.dll", "new a"}, {"plugins/p.dll", "new p"}, {"plugins/q.dll", "new q"}, {"sub/s.dll", "new s"}};
  struct Case {
    const char* what;
    bool in_update_folder;  // the name is in the update folder (else in the application folder)
    const char* name;
    bool to_file;  // the link names outside/precious.txt (else the folder outside/)
    bool resumed;  // a journal of an interrupted run of the same items is there
    Layout layout;
  };
  const Case cases[] = {
      {"backup folder", false, "updateTemp", false, false, Layout::same_file_system},
      {"backup folder, resumed", false, "updateTemp", false, true, Layout::same_file_system},
      {"work folder, resumed", false, "updateTemp.work", false, true, Layout::same_file_system},
      {"done folder, resumed", true, "unzipTemp.done", false, true, Layout::other_file_system},
      {"journal", false, "updateTemp.journal", true, false, Layout::same_file_system},
      {"lock file", false, "updateTemp.lock", true, false, Layout::same_file_system},
      {"update folder's lock file", true, "unzipTemp.lock", true, false, Layout::other_file_system},
      {"staged copies, resumed", false, "updateTemp.work/new", false, true, Layout::same_file_system},
      {"replaced versions, resumed", false, "updateTemp.work/old", false, true, Layout::same_file_system},
      {"partial copies, resumed", false, "updateTemp.work/part", false, true, Layout::other_file_system},
      {"a folder in the backup, resumed", false, "updateTemp/sub", false, true, Layout::same_file_system},
      {"a folder in the done folder, resumed", true, "unzipTemp.done/sub", false, true, Layout::other_file_system},
  };
  const std::string outside = root_ + "/outside/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    if (!fresh_row(c.layout, c.what)) continue;
    // Files outside under the items' names, where a link on the way would lead.
    write_files(
        outside,
        {{"precious.txt", "precious"}, {"a.dll", "outside a"}, {"s.dll", "outside s"}, {"sub/keep.txt", "keep"}});
    const Files outside_before = entries_of(outside);
    write_files(app_, old_version);
    write_files(unzip_, new_version);
    write_config(app_, update_, "a.dll;plugins;sub/s.dll;");
    if (c.resumed) write(app_ + "updateTemp.journal", "ZOVCOPY 1\nitem a.dll\nitem plugins\nitem sub/s.dll\n");
    const std::string link = (c.in_update_folder ? update_ : app_) + c.name;
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(c.to_file ? outside + "precious.txt" : outside, link);

    EXPECT_EQ(run(config_ + ",true"), 0);
    EXPECT_TRUE(entries_of(outside) == outside_before) << "the link was followed";
    EXPECT_FALSE(fs::is_symlink(link)) << "the link is still there";
    expect_one_clean_run(old_version, new_version);
  }
}

// A link inside the unzip folder on the way to an item: the item would be taken from wherever the link points,
// and the copy's source deleted there. The item is not installed (its old version stays, the run fails) and
// nothing outside changes; the other items are installed.
TEST_F(ZovCopyHostileTest, ItemsReachedThroughALinkInTheUnzipFolderAreRefused) {
  const std::string outside = root_ + "/outside/";
  for (const Layout layout : {Layout::same_file_system, Layout::other_file_system}) {
    SCOPED_TRACE(layout_name(layout));
    fs::remove_all(outside);
    if (!fresh_row(layout, layout_name(layout))) continue;
    write_files(outside, {{"s.dll", "outside s"}});
    const Files outside_before = entries_of(outside);
    write_files(app_, {{"a.dll", "old a"}, {"sub/s.dll", "old s"}});
    write_files(unzip_, {{"a.dll", "new a"}});
    fs::create_symlink(outside, unzip_ + "sub");
    write_config(app_, update_, "a.dll;sub/s.dll;");
    write(log_, "");

    EXPECT_EQ(run(config_ + ",true"), 1);
    EXPECT_TRUE(entries_of(outside) == outside_before) << "the link was followed";
    const Application result = application_of(app_);
    EXPECT_TRUE(result.installed == (Files{{"a.dll", "new a"}, {"sub/s.dll", "old s"}}))
        << describe(result.installed, {{"a.dll", "new a"}, {"sub/s.dll", "old s"}});
    EXPECT_NE(read(log_).find("Copy file failed: " + unzip_ + "sub/s.dll: " + unzip_ + "sub is a symbolic link\n"),
              std::string::npos)
        << read(log_);
  }
}

// A folder item whose deepest file has a 250-byte installed path has paths of more than 259 bytes in the
// backup and work folders. Four updates in a row each install the new version and back up the one before.
TEST_F(ZovCopyHostileTest, DeepContentInstallsFourTimesInARow) {
  std::string deep = "plugins/";
  while ((app_ + deep).size() < 240) deep += "deeper/";
  deep += std::string(250 - (app_ + deep).size(), 'f');
  ASSERT_EQ((app_ + deep).size(), 250u);
  const auto version = [&](int number) {
    const std::string text = "version " + std::to_string(number);
    return Files{{deep, text}, {"plugins/small.dll", text}, {"a.dll", text}};
  };
  write_files(app_, version(0));
  for (int update = 1; update <= 4; ++update) {
    SCOPED_TRACE("update " + std::to_string(update));
    write_files(unzip_, version(update));
    write_config(app_, update_, "a.dll;plugins;");
    EXPECT_EQ(run(config_ + ",true"), 0);
    expect_one_clean_run(version(update - 1), version(update));
  }
}

// Writes `content` to the file `folder` + `parts` joined by "/", making the folders on the way, each by its name
// in the folder above: the whole path may be longer than the system takes at once.
void write_deep(const std::string& folder, const std::vector<std::string>& parts, const std::string& content) {
  int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
    ::mkdirat(at, parts[i].c_str(), 0777);
    const int inner = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = inner;
  }
  const int file = at >= 0 ? ::openat(at, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  ASSERT_GE(file, 0) << "cannot write " << parts.back();
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  ::close(at);
}

// The content of the file `folder` + `parts` joined by "/", read as write_deep writes it; "(missing)" when it is not
// there.
std::string read_deep(const std::string& folder, const std::vector<std::string>& parts) {
  int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
    const int inner = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = inner;
  }
  const int file = at >= 0 ? ::openat(at, parts.back().c_str(), O_RDONLY) : -1;
  if (at >= 0) ::close(at);
  if (file < 0) return "(missing)";
  std::string content(256, '\0');
  const ssize_t got = ::read(file, content.data(), content.size());
  ::close(file);
  content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return content;
}

// A folder item holding a file whose installed path is 4090 bytes: its backup path is longer than the 4096 bytes
// the system takes at once, so the backup of one update can only be removed by names relative to its folders. Four
// updates in a row each install the new version and back up the one before.
TEST_F(ZovCopyHostileTest, ContentNearTheSystemPathLimitInstallsFourTimesInARow) {
  struct RemoveDeepTrees {  // deeper than std::filesystem goes, which the tear-down uses
    std::string folders;
    ~RemoveDeepTrees() { std::system(("rm -rf " + folders).c_str()); }
  } remove_deep_trees{"'" + app_ + "' '" + update_ + "'"};
  std::vector<std::string> parts = {"plugins"};
  std::size_t length = app_.size() + parts[0].size();
  while (length + 1 + 200 + 1 + 10 < 4090) {
    parts.push_back(std::string(200, 'd'));
    length += 201;
  }
  parts.push_back(std::string(4090 - length - 1, 'f'));
  std::vector<std::string> backup_parts = parts;
  backup_parts.insert(backup_parts.begin(), "updateTemp");
  write_deep(app_, parts, "version 0");
  for (int update = 1; update <= 4; ++update) {
    SCOPED_TRACE("update " + std::to_string(update));
    write_deep(unzip_, parts, "version " + std::to_string(update));
    write_config(app_, update_, "plugins;");
    EXPECT_EQ(run(config_ + ",true"), 0);
    EXPECT_EQ(read_deep(app_, parts), "version " + std::to_string(update));
    EXPECT_EQ(read_deep(app_, backup_parts), "version " + std::to_string(update - 1));
    EXPECT_EQ(read_deep(unzip_, parts), "(missing)");
  }
}

// A file whose old version cannot be moved aside waits for the next start with both its moves, the backup first,
// each scheduled once: a backup move alone would leave the application without the file, and a move scheduled
// twice would carry the new version over the old one's backup. Rows: a source path longer than the 259 bytes the
// file utilities take, a second run while the moves still wait, and a backup folder that cannot be made (no room
// for one more folder). Once the cause is gone, the next start installs the file, making the backup folder.
TEST_F(ZovCopyHostileTest, AFileLeftToTheNextStartIsScheduledOnceWithItsBackup) {
  const std::string item = "plugin_" + std::string(80, 'x') + ".dll";
  struct Case {
    const char* what;
    bool long_update_path;  // the update folder's path makes the source path longer than 259 bytes
    int runs;               // runs of the copier while the backup cannot be made
    long inodes;  // the application folder's file system has room for this many files and folders, too few for a
                  // backup folder; 0: a file stands where the backup folder belongs
  };
  const Case cases[] = {
      {"source path past 259 bytes", true, 1, 0},
      {"a second run while the moves wait", false, 2, 0},
      {"no room for the backup folder", false, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fresh_row_with_room(c.what, c.inodes)) continue;
    if (c.long_update_path) {
      update_ = root_ + "/" + std::string(150, 'u') + "/";
      unzip_ = update_ + "unzipTemp/";
      ASSERT_GT((unzip_ + item).size(), 259u);
    }
    write(app_ + item, "old");
    write(unzip_ + item, "new");
    if (c.inodes == 0) write(app_ + "updateTemp", "in the way");
    write_config(app_, update_, item + ";");
    for (int run_number = 1; run_number <= c.runs; ++run_number) {
      EXPECT_EQ(run(config_ + ",true"), 2) << "run " << run_number;
    }
    const std::string scheduled = pending();
    const std::string backup_move = app_ + "updateTemp/" + item + "=" + app_ + item + "\n";
    const std::string new_move = app_ + item + "=" + unzip_ + item + "\n";
    const auto backup_entry = scheduled.find(backup_move), new_entry = scheduled.find(new_move);
    EXPECT_TRUE(backup_entry != std::string::npos && new_entry != std::string::npos && backup_entry < new_entry)
        << "both moves, the backup first: " << scheduled;
    EXPECT_EQ(scheduled.find(backup_move, backup_entry + 1), std::string::npos) << "scheduled twice: " << scheduled;
    EXPECT_EQ(scheduled.find(new_move, new_entry + 1), std::string::npos) << "scheduled twice: " << scheduled;

    if (c.inodes > 0) {
      ASSERT_TRUE(resize_file_system(app_, 1 << 20, 1000));
    } else {
      fs::remove(app_ + "updateTemp");
    }
    EXPECT_EQ(run(""), 0) << "the next start";
    expect_one_clean_run({{item, "old"}}, {{item, "new"}});
    EXPECT_EQ(pending().find(item), std::string::npos) << pending();
    unmount_row(c.inodes);
    fs::remove_all(update_);
  }
}

// A file whose backup could not be made is scheduled for the next start: its backup first, then its new version.
// A start that replays those two moves is killed at each of its points, then the next start replays what is
// left: the new version ends in the application folder and the old one in the backup, never one over the other.
TEST_F(ZovCopyHostileTest, AKillAtEachPointOfAReplayLosesNothing) {
  const KillRow cases[] = {
      {Layout::same_file_system, "rename:1"},  {Layout::same_file_system, "write:1"},
      {Layout::same_file_system, "rename:2"},  {Layout::same_file_system, "delete:1"},
      {Layout::other_file_system, "rename:2"}, {Layout::other_file_system, "copy:1"},
      {Layout::other_file_system, "delete:1"},
  };
  for (const KillRow& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.layout)) + ", killed before " + c.kill_at);
    fs::remove_all(root_ + "/system");
    fs::create_directories(root_ + "/system");
    if (!fresh_row(c.layout, c.kill_at)) continue;
    write(app_ + "a.dll", "old a");
    write(unzip_ + "a.dll", "new a");
    write(app_ + "updateTemp", "in the way");  // no backup can be made now
    write_config(app_, update_, "a.dll;");
    ASSERT_EQ(run(config_ + ",true"), 2);
    ASSERT_NE(pending().find(app_ + "a.dll=" + unzip_ + "a.dll"), std::string::npos) << pending();
    fs::remove(app_ + "updateTemp");
    fs::create_directories(app_ + "updateTemp");

    RunOptions killed;
    killed.kill_at = c.kill_at;
    EXPECT_EQ(run("", killed), -1) << "the kill point was never reached";
    EXPECT_EQ(run(""), 0);
    expect_one_clean_run({{"a.dll", "old a"}}, {{"a.dll", "new a"}});
    EXPECT_EQ(pending().find("a.dll"), std::string::npos) << pending();
  }
}

}  // namespace
