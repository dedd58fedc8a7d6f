// Tests of the updater's moves and deletions now or at the next start (with the replay), the old-style "[rename]"
// file, and the program's own folder.
#include "updater/util/scheduled_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/file_utils.h"
#include "platform/files/pending_operations.h"
#include "platform/files/windows_version.h"
#include "testkit/support/test_folder.h"
#include "updater/util/file_misc.h"
#include "updater/util/system_utils.h"

namespace fs = std::filesystem;
using testing_util::read_lines;
using testing_util::read_text;
using testing_util::ScopedEnv;
using testing_util::TestFolder;
using testing_util::write_text;

namespace {

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Points the system folder into the test folder and answers as an NT-based system unless told otherwise.
class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() : system_dir_("ZOV_SYSTEM_DIR", root_ / "system/") { reset_windows_version_cache(); }
  ~ScheduleTest() override {
    platform::set_windows_version(nullptr);
    reset_windows_version_cache();
  }
  void answer_as_windows_98() {
    platform::WindowsVersion old_windows;
    old_windows.platform_id = 1;
    old_windows.major = 4;
    old_windows.minor = 10;
    platform::set_windows_version(&old_windows);
    reset_windows_version_cache();
  }
  std::string pending() const { return root_ / "system/pending_operations.ini"; }
  std::string wininit() const { return root_ / "system/wininit.ini"; }

  TestFolder root_;
  ScopedEnv system_dir_;
};

TEST_F(ScheduleTest, MoveOntoAnExistingTargetIsScheduledAndCarriedOutAtTheNextStart) {
  const std::string source = root_ / "new.dll", target = root_ / "app.dll", free_name = root_ / "moved.dll";
  write_text(source, "new");
  write_text(target, "old");

  EXPECT_EQ(move_file_or_schedule(source.c_str(), target.c_str()), kFileScheduled);
  EXPECT_EQ(read_text(target), "old");  // never replaced now
  EXPECT_EQ(read_lines(pending()), (std::vector<std::string>{"[rename]", target + "=" + source}));

  const std::string second = root_ / "gone.txt";
  write_text(second, "x");
  fs::create_directories(root_ / "busy_folder");  // a folder cannot be deleted as a file
  EXPECT_EQ(delete_file_or_schedule((root_ / "busy_folder").c_str()), kFileScheduled);
  EXPECT_EQ(read_lines(pending()).size(), 3u);  // one "[rename]" line for both entries

  const platform::ReplayReport report = platform::replay_pending_operations();
  EXPECT_EQ(report.done, 2);
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(exists(source));
  EXPECT_FALSE(exists(root_ / "busy_folder"));
  EXPECT_FALSE(exists(pending()));  // all settled

  EXPECT_EQ(move_file_or_schedule(second.c_str(), free_name.c_str()), kFileDoneNow);
  EXPECT_EQ(read_text(free_name), "x");
}

TEST_F(ScheduleTest, DeleteAndMoveResults) {
  const std::string file = root_ / "f.txt";
  write_text(file, "x");
  EXPECT_EQ(delete_file_or_schedule(file.c_str()), kFileDoneNow);
  EXPECT_EQ(delete_file_or_schedule(file.c_str()), kFileFailed);  // missing: nothing scheduled
  EXPECT_EQ(move_file_or_schedule(file.c_str(), (root_ / "g.txt").c_str()), kFileFailed);
  EXPECT_FALSE(exists(pending()));

  const std::string long_name = root_.path() + "/" + std::string(300, 'n');
  EXPECT_EQ(move_file_or_schedule(long_name.c_str(), file.c_str()), kFileFailed);
  EXPECT_FALSE(copy_file(long_name.c_str(), file.c_str(), false));
  EXPECT_FALSE(make_folder(long_name.c_str()));
}

TEST_F(ScheduleTest, OldSystemsWriteTheRenameSectionOnce) {
  answer_as_windows_98();
  EXPECT_FALSE(is_windows_nt());
  const std::string a = root_ / "a.txt", b = root_ / "b.txt", c = root_ / "c.txt";
  write_text(a, "a");
  write_text(b, "b");
  write_text(c, "c");

  EXPECT_EQ(move_file_or_schedule(a.c_str(), b.c_str()), kFileScheduled);
  EXPECT_TRUE(wininit_delete(c.c_str()));
  EXPECT_EQ(read_lines(wininit()), (std::vector<std::string>{"[rename]", b + "=" + a, "NUL=" + c}));

  // The new name must exist for its short form: a target folder that is missing gives 1 and writes nothing.
  EXPECT_EQ(move_file_or_schedule(a.c_str(), (root_ / "nofolder/x.txt").c_str()), kFileFailed);
  EXPECT_EQ(read_lines(wininit()).size(), 3u);

  // An existing section in other case is found; a later section does not stop the entry going to the end.
  write_text(wininit(), "[RENAME]\n[other]\nkey=value\n");
  EXPECT_TRUE(wininit_rename(a.c_str(), b.c_str()));
  EXPECT_EQ(read_lines(wininit()), (std::vector<std::string>{"[RENAME]", "[other]", "key=value", b + "=" + a}));

  write_text(wininit(), "[rename]\n" + b + "=" + a + "\nNUL=" + c + "\n");
  platform::replay_pending_operations();
  EXPECT_EQ(read_text(b), "a");
  EXPECT_FALSE(exists(c));
  EXPECT_FALSE(exists(wininit()));
}

TEST(FileMisc, ModuleFolder) {
  char folder[kMaxPath];
  ASSERT_TRUE(module_folder(folder, sizeof folder));
  const std::string expected = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(std::string(folder), expected);
  char tiny[4];
  EXPECT_FALSE(module_folder(tiny, sizeof tiny));  // does not fit: fails instead of a cut path

  char path[kMaxPath];
  ASSERT_TRUE(module_file_path(nullptr, path, sizeof path));
  EXPECT_EQ(std::string(path), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
