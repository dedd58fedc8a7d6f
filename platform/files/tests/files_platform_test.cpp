// Tests of the file stand-ins: wildcard searches, moves that never replace, the pending-operations file and its
// replay, atomic replacement, and program start with redirected output.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "platform/files/process_start.h"
#include "platform/files/sync_batch.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder removed with its content when the test ends, also when it fails.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zov_files_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FilesPlatform, WildcardMatchesAsTheSystemSearchDoes) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true}, {"*.*", "a.b.c", true},   {"*.*", ".", true},       {"*.txt", "a.txt", true},
      {"*.txt", "a.txt2", false}, {"a?c", "abc", true}, {"a?c", "ac", false},     {"file.txt*.*", "file.txt", true},
      {"file.txt*.*", "file.txt.bak", true},            {"File*", "file", true},  // letters match without case, as the system's search
      {"*.DLL", "a.dll", true}, {"*.dll", "A.DLL", true}, {"\xC4*", "\xE4", false},
      {"*", "", true},         {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(platform::wildcard_match(row.pattern, row.name), row.match) << row.pattern << " ~ " << row.name;

  Scratch dir;
  fs::create_directory(dir / "b_folder");
  write(dir / "c.txt", "");
  write(dir / "a.txt", "");
  fs::create_directory_symlink(dir.path, dir / "d_link");
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::find_matches(dir / "*.*", entries));
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name + (entry.is_folder ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"./", "../", "a.txt", "b_folder/", "c.txt", "d_link"}));
  EXPECT_FALSE(platform::find_matches(dir / "*.none", entries));
  EXPECT_FALSE(platform::find_matches(dir / "missing/*.*", entries));
}

TEST(FilesPlatform, MovesNeverReplaceUnlessAsked) {
  Scratch dir;
  write(dir / "a", "a");
  write(dir / "b", "b");
  EXPECT_FALSE(platform::move_no_replace(dir / "a", dir / "b"));
  EXPECT_EQ(read(dir / "b"), "b");
  EXPECT_TRUE(platform::move_replace(dir / "a", dir / "b"));
  EXPECT_EQ(read(dir / "b"), "a");
  EXPECT_FALSE(fs::exists(dir / "a"));

  // Across file systems (when /dev/shm is another one) a file is copied and its source deleted.
  struct stat tmp_info {}, shm_info {};
  if (::stat(dir.path.c_str(), &tmp_info) != 0 || ::stat("/dev/shm", &shm_info) != 0 ||
      tmp_info.st_dev == shm_info.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  const std::string other = "/dev/shm/zov_files_move_" + std::to_string(::getpid());
  EXPECT_TRUE(platform::move_no_replace(dir / "b", other));
  EXPECT_EQ(read(other), "a");
  EXPECT_FALSE(fs::exists(dir / "b"));
  write(dir / "c", "c");
  EXPECT_FALSE(platform::move_no_replace(dir / "c", other));  // the target exists: nothing is copied
  EXPECT_EQ(read(other), "a");
  fs::remove(other);
}

// Every operation reports a failure as a status with the system's error number, and one that goes through several
// folders or entries names the one it failed at, as the copier's messages show it.
TEST(FilesPlatform, FailuresCarryTheirStatusErrorAndPlace) {
  Scratch dir;
  write(dir / "file", "x");
  write(dir / "other", "y");
  fs::create_directories(dir / "tree/sub");
  write(dir / "tree/sub/copied", "z");  // listed before the link
  fs::create_symlink(dir / "missing_target", dir / "tree/sub/dangling");
  std::vector<platform::FolderEntry> entries;
  const struct {
    const char* what;
    platform::FileResult result;
    platform::FileStatus status;
    int error;
    std::string path;
  } rows[] = {
      {"a folder path through a file", platform::create_folder_path(dir / "file/inner/deeper"),
       platform::FileStatus::not_found, ENOTDIR, dir / "file/inner"},
      {"a folder that is there", platform::create_folder(dir / "tree"), platform::FileStatus::exists, EEXIST, ""},
      {"a rename onto a taken name", platform::rename_no_replace(dir / "file", dir / "other"),
       platform::FileStatus::exists, EEXIST, ""},
      {"a move from nothing", platform::move_replace(dir / "none", dir / "moved"), platform::FileStatus::not_found,
       ENOENT, ""},
      {"a tree copy that meets a dangling link", platform::copy_tree(dir / "tree", dir / "copy"),
       platform::FileStatus::not_found, ENOENT, dir / "tree/sub/dangling"},
      {"a listing of a file", platform::list_folder(dir / "file", entries),
       platform::FileStatus::not_found, ENOTDIR, ""},
      {"nothing to remove", platform::remove_tree(dir / "none"), platform::FileStatus::ok, 0, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.result.status(), row.status) << row.what;
    EXPECT_EQ(row.result.error(), row.error) << row.what;
    EXPECT_EQ(row.result.path(), row.path) << row.what;
    EXPECT_EQ(row.result.ok(), row.status == platform::FileStatus::ok) << row.what;
  }
  EXPECT_EQ(rows[0].result.text(), dir / "file/inner" + ": " + std::strerror(ENOTDIR));
  EXPECT_EQ(rows[2].result.text(), std::strerror(EEXIST));
  EXPECT_EQ(read(dir / "copy/sub/copied"), "z");  // what was copied before the failure stays
}

class PendingTest : public ::testing::Test {
 protected:
  PendingTest() {
    if (const char* old = std::getenv("ZOV_SYSTEM_DIR")) old_ = old;
    ::setenv("ZOV_SYSTEM_DIR", (dir_ / "system").c_str(), 1);
  }
  ~PendingTest() override {
    if (old_.empty()) ::unsetenv("ZOV_SYSTEM_DIR");
    else ::setenv("ZOV_SYSTEM_DIR", old_.c_str(), 1);
  }
  std::string pending() const { return dir_ / "system/pending_operations.ini"; }
  Scratch dir_;
  std::string old_;
};

TEST_F(PendingTest, SchedulingRefusesEntriesThatCouldNotBeReadBack) {
  write(dir_ / "file", "x");
  EXPECT_EQ(platform::system_folder(), dir_ / "system/");
  const struct {
    std::string existing, target;
  } refused[] = {
      {dir_ / "missing", dir_ / "t"},   {"relative/file", dir_ / "t"},    {dir_ / "file", "relative"},
      {dir_ / "file", dir_ / "a=b"},   {dir_ / "file", dir_ / "a\nb"},
  };
  for (const auto& row : refused) EXPECT_FALSE(platform::schedule_at_restart(row.existing, row.target)) << row.target;
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(platform::schedule_at_restart(dir_ / "file", ""));
  EXPECT_EQ(read(pending()), "[rename]\nNUL=" + dir_ / "file" + "\n");
}

TEST_F(PendingTest, ReplayKeepsWhatFailsAndDropsWhatIsGone) {
  write(dir_ / "src", "new");
  write(dir_ / "stays", "s");
  fs::create_directories(dir_ / "system");
  write(pending(), "; a note\n[rename]\n" + dir_ / "dst" + "=" + dir_ / "src\n" + dir_.path + "/no/folder/x=" + dir_ /
                       "stays\nNUL=" + dir_ / "already_gone\n");
  const platform::ReplayReport report = platform::replay_pending_operations();
  EXPECT_EQ(report.done, 1);
  EXPECT_EQ(report.dropped, 1);
  EXPECT_EQ(report.kept, 1);
  EXPECT_EQ(read(dir_ / "dst"), "new");
  EXPECT_EQ(read(pending()), "; a note\n[rename]\n" + dir_.path + "/no/folder/x=" + dir_ / "stays\n");

  fs::create_directories(dir_ / "no/folder");
  EXPECT_EQ(platform::replay_pending_operations().done, 1);
  EXPECT_EQ(read(dir_ / "no/folder/x"), "s");
  EXPECT_TRUE(fs::exists(pending()));  // the note is not an entry: the file stays with it
}

// A backup move that fails keeps the new version's move over the same file waiting too; each move leaves the
// list as soon as it is done, and one repeated after a cut (its source gone, its target in place) is done again.
TEST_F(PendingTest, MovesOfOneFileKeepTheirOrderAndLeaveTheListOneByOne) {
  write(dir_ / "app.dll", "old");
  write(dir_ / "new.dll", "new");
  write(dir_ / "other_src", "other");
  fs::create_directories(dir_ / "system");
  const std::string backup_entry = dir_ / "backup/app.dll" + "=" + dir_ / "app.dll";
  const std::string new_entry = dir_ / "app.dll" + "=" + dir_ / "new.dll";
  const std::string other_entry = dir_ / "other_dst" + "=" + dir_ / "other_src";
  write(pending(), "[rename]\n" + backup_entry + "\n" + new_entry + "\n" + other_entry + "\n");

  platform::ReplayReport report = platform::replay_pending_operations();  // no backup folder yet
  EXPECT_EQ(report.done, 1);
  EXPECT_EQ(report.kept, 2);
  EXPECT_EQ(read(dir_ / "app.dll"), "old") << "the new version moved over an old one that has no backup";
  EXPECT_EQ(read(dir_ / "other_dst"), "other");
  EXPECT_EQ(read(pending()), "[rename]\n" + backup_entry + "\n" + new_entry + "\n");

  fs::create_directories(dir_ / "backup");
  report = platform::replay_pending_operations();
  EXPECT_EQ(report.done, 2);
  EXPECT_EQ(read(dir_ / "backup/app.dll"), "old");
  EXPECT_EQ(read(dir_ / "app.dll"), "new");
  EXPECT_FALSE(fs::exists(pending()));

  write(pending(), "[rename]\n" + new_entry + "\n");  // carried out, then cut before it left the list
  report = platform::replay_pending_operations();
  EXPECT_EQ(report.done, 1);
  EXPECT_EQ(report.kept, 0);
  EXPECT_EQ(read(dir_ / "app.dll"), "new");
  EXPECT_FALSE(fs::exists(pending()));
}

// A copy writes only into a regular file that is not its own source, and a target it refuses is left alone.
TEST(FilesPlatform, CopiesRefuseTargetsThatAreNotOtherRegularFiles) {
  Scratch dir;
  write(dir / "source", "content");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "source", dir / "link_to_source");
  const struct {
    std::string target;
    int error;
  } rows[] = {{"/dev/null", EINVAL}, {dir / "pipe", ENXIO}, {dir / "source", EINVAL}, {dir / "link_to_source", EINVAL},
              {dir / "missing/target", ENOENT}};
  for (const auto& row : rows) {
    const platform::FileResult copied = platform::copy_file(dir / "source", row.target, false);
    EXPECT_FALSE(copied) << row.target;
    EXPECT_EQ(copied.error(), row.error) << row.target;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(read(dir / "source"), "content");
  const platform::FileResult copied = platform::copy_file(dir / "source", dir / "copy", true);
  EXPECT_TRUE(copied);
  EXPECT_EQ(copied.error(), 0);
  const platform::FileResult again = platform::copy_file(dir / "source", dir / "copy", true);
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(read(dir / "copy"), "content");
}

TEST(FilesPlatform, AtomicWriteKeepsPermissionsAndFailsCleanly) {
  Scratch dir;
  const std::string path = dir / "settings.xml";
  write(path, "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(platform::write_file_atomically(path, "new content"));
  EXPECT_EQ(read(path), "new content");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(platform::write_file_atomically(dir / "missing/settings.xml", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // The administrator replacing a user's file leaves it the user's.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) return;
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_TRUE(platform::write_file_atomically(path, "the user's"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  EXPECT_EQ(info.st_gid, nobody->pw_gid);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A vector as the block of a read.
platform::ReadBlock block_of(std::vector<std::uint8_t>* block) {
  return [block](std::size_t length) {
    block->resize(length);
    return block->data();
  };
}

// Files of a batch are in place, whole, as soon as they are committed, and are counted until the batch syncs; the
// batch is full at its bound of files or bytes, and a failed write counts for nothing.
TEST(FilesPlatform, FilesOfASyncBatchAreInPlaceAtOnceAndCountedUntilItSyncs) {
  Scratch dir;
  platform::SyncBatch batch;
  write(dir / "replaced", "old");
  ASSERT_TRUE(platform::write_file_atomically(dir / "replaced", "new", 3, &batch));
  ASSERT_TRUE(platform::write_file_atomically(dir / "empty", nullptr, 0, &batch));
  EXPECT_EQ(read(dir / "replaced"), "new");
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_FALSE(platform::write_file_atomically(dir / "missing/file", "x", 1, &batch));
  EXPECT_EQ(batch.files(), 2u);
  EXPECT_EQ(batch.bytes(), 3u);
  EXPECT_TRUE(batch.sync());
  EXPECT_EQ(batch.files(), 0u);
  EXPECT_TRUE(batch.sync()) << "a batch with nothing in it";

  for (std::size_t i = 0; i + 1 < platform::SyncBatch::kFullFiles; ++i) {
    ASSERT_TRUE(platform::write_file_atomically(dir / std::to_string(i), "", 0, &batch));
  }
  EXPECT_FALSE(batch.full());
  ASSERT_TRUE(platform::write_file_atomically(dir / "last", "", 0, &batch));
  EXPECT_TRUE(batch.full());
  EXPECT_TRUE(batch.sync());
  const std::string large(platform::SyncBatch::kFullBytes, 'x');
  ASSERT_TRUE(platform::write_file_atomically(dir / "large", large.data(), large.size(), &batch));
  EXPECT_TRUE(batch.full());
  EXPECT_TRUE(batch.sync());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(platform::SyncBatch::kFullFiles + 3));
}

TEST(FilesPlatform, WholeFileReadsRefuseWhatIsNotASaneRegularFile) {
  Scratch dir;
  write(dir / "small", "12345");
  write(dir / "empty", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link_to_folder");
  fs::create_symlink("/dev/zero", dir / "link_to_zero");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::size_t limit;
    platform::FileStatus status;
    int error;  // the system's error number behind a failure
  } rows[] = {
      {dir / "small", 5, platform::FileStatus::ok, 0},
      {dir / "small", 4, platform::FileStatus::too_large, EFBIG},
      {dir / "empty", 0, platform::FileStatus::ok, 0},
      {dir / "folder", 1 << 20, platform::FileStatus::not_a_file, EISDIR},
      {dir / "link_to_folder", 1 << 20, platform::FileStatus::not_a_file, EISDIR},
      {dir / "pipe", 1 << 20, platform::FileStatus::not_a_file, EINVAL},  // nobody writes it: never waited on
      {dir / "link_to_zero", 1 << 20, platform::FileStatus::not_a_file, EINVAL},
      {dir / "missing", 1 << 20, platform::FileStatus::not_found, ENOENT},
      {dir / "small/inside", 1 << 20, platform::FileStatus::not_found, ENOTDIR},
      {"", 1 << 20, platform::FileStatus::not_found, ENOENT},
  };
  for (const auto& row : rows) {
    const std::string expected = row.status == platform::FileStatus::ok ? read(row.path) : "";
    std::string content = "stale";
    const platform::FileResult read_text = platform::read_whole_file(row.path, row.limit, &content);
    EXPECT_EQ(read_text.status(), row.status) << row.path;
    EXPECT_EQ(content, expected) << row.path;
    EXPECT_EQ(read_text.error(), row.error) << row.path;
    // The same read into a block of the caller's.
    std::vector<std::uint8_t> block(3, 0xAA);
    std::size_t size = 99;
    EXPECT_EQ(platform::read_whole_file(row.path, row.limit, block_of(&block), &size), row.status) << row.path;
    if (row.status == platform::FileStatus::ok) {
      EXPECT_EQ(std::string(block.begin(), block.end()), expected) << row.path;
    }
    EXPECT_EQ(size, expected.size()) << row.path;
  }
}

// The checks a library's open is guarded with answer as the open itself would, never wait on a pipe, and leave the
// files as they found them: a file the write check had to create is gone again, one that was there keeps its bytes.
TEST(FilesPlatform, OpenChecksAnswerAsAnOpenWouldAndLeaveNoTrace) {
  Scratch dir;
  write(dir / "small", "12345");
  write(dir / "empty", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink("/dev/zero", dir / "link_to_zero");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    platform::FileStatus read_status, write_status;
    std::uint64_t size;  // what the read check tells
  } rows[] = {
      {dir / "small", platform::FileStatus::ok, platform::FileStatus::ok, 5},
      {dir / "empty", platform::FileStatus::ok, platform::FileStatus::ok, 0},
      {dir / "new", platform::FileStatus::not_found, platform::FileStatus::ok, 0},
      {dir / "folder", platform::FileStatus::not_a_file, platform::FileStatus::not_a_file, 0},
      {dir / "pipe", platform::FileStatus::not_a_file, platform::FileStatus::not_a_file, 0},  // nobody at either end
      {dir / "link_to_zero", platform::FileStatus::not_a_file, platform::FileStatus::ok, 0},
      {dir / "missing/inside", platform::FileStatus::not_found, platform::FileStatus::not_found, 0},
      {dir / "small/inside", platform::FileStatus::not_found, platform::FileStatus::not_found, 0},
  };
  for (const auto& row : rows) {
    const bool existed = fs::exists(fs::symlink_status(row.path));
    const std::string before = existed && fs::is_regular_file(row.path) ? read(row.path) : "";
    std::uint64_t size = 99;
    EXPECT_EQ(platform::check_readable_file(row.path, &size).status(), row.read_status) << row.path;
    EXPECT_EQ(size, row.size) << row.path;
    EXPECT_EQ(platform::check_writable_file(row.path).status(), row.write_status) << row.path;
    EXPECT_EQ(fs::exists(fs::symlink_status(row.path)), existed) << row.path;
    if (existed && fs::is_regular_file(row.path)) {
      EXPECT_EQ(read(row.path), before) << row.path;
    }
  }
}

// Kernel files tell a size that is not their content's: /proc 0, sysfs attributes a page. Both are read to their end,
// within the bound, and the block is trimmed to what they hold.
TEST(FilesPlatform, WholeFileReadsTakeKernelFilesAsTheyAre) {
  std::vector<std::string> paths = {"/proc/sys/kernel/osrelease"};
  std::error_code error;
  for (fs::directory_iterator it("/sys/bus/pci/devices", error), end; !error && it != end; it.increment(error)) {
    paths.push_back((it->path() / "class").string());
    paths.push_back((it->path() / "vendor").string());
  }
  for (const std::string& path : paths) {
    const std::string expected = read(path);
    if (expected.empty()) continue;  // not on this machine
    std::string content;
    EXPECT_EQ(platform::read_whole_file(path, 4096, &content), platform::FileStatus::ok) << path;
    EXPECT_EQ(content, expected) << path;
    std::vector<std::uint8_t> block;
    std::size_t size = 0;
    EXPECT_EQ(platform::read_whole_file(path, 4096, block_of(&block), &size), platform::FileStatus::ok) << path;
    EXPECT_EQ(std::string(block.begin(), block.end()), expected) << path;
    EXPECT_EQ(platform::read_whole_file(path, expected.size() - 1, &content), platform::FileStatus::too_large) << path;
    EXPECT_EQ(content, "");
  }
}

TEST(FilesPlatform, ChildProcessOutputAndExit) {
  Scratch dir;
  platform::ChildProcess child;
  platform::SpawnOptions options;
  options.program = "sh";
  options.arguments = {"-c", "pwd; echo err >&2; exit 3"};
  options.working_folder = dir.path;
  options.stdout_path = dir / "out.txt";
  ASSERT_TRUE(child.start(options));
  EXPECT_EQ(child.wait(platform::kWaitForever), platform::ChildWait::exited);
  EXPECT_EQ(child.exit_code(), 3);
  EXPECT_EQ(read(dir / "out.txt"), fs::canonical(dir.path).string() + "\n");

  platform::ChildProcess sleeper;
  ASSERT_TRUE(sleeper.start({"sleep", {"30"}, {}, {}, {}}));
  EXPECT_EQ(sleeper.wait(50), platform::ChildWait::timed_out);
  EXPECT_TRUE(sleeper.terminate());
  EXPECT_EQ(sleeper.exit_code(), 128 + 9);

  platform::ChildProcess missing;
  EXPECT_FALSE(missing.start({dir / "nothing", {}, {}, {}, {}}));
  EXPECT_FALSE(missing.start({"sh", {}, dir / "no_folder", {}, {}}));
}

TEST(FilesPlatform, ChildProcessCapturedLinesSeparateErrorsAndKillOnDrop) {
  Scratch dir;
  pid_t orphan = -1;
  {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.program = "sh";
    options.arguments = {"-c", "echo one; echo two; echo oops >&2; sleep 30"};
    options.stderr_path = dir / "err.txt";
    options.capture_stdout = true;
    options.kill_on_drop = true;
    ASSERT_TRUE(child.start(options));
    EXPECT_EQ(child.read_line(5000), "one");
    EXPECT_EQ(child.read_line(5000), "two");
    EXPECT_EQ(child.read_line(100), "");  // nothing more within the time
    orphan = child.pid();
    EXPECT_GT(orphan, 0);
  }
  // Dropped while it still ran: it was killed and collected, so no process of that id is left.
  EXPECT_NE(::kill(orphan, 0), 0);
  EXPECT_EQ(read(dir / "err.txt"), "oops\n");
}

}  // namespace
