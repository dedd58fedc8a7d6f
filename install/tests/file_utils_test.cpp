// Tests of the file utilities on real folders: creating, walking, copying, deleting, link loops, and slash
// normalisation.
#include "install/file_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/support/test_folder.h"

namespace fs = std::filesystem;
using testing_util::read_text;
using testing_util::TestFolder;
using testing_util::write_text;

namespace {

bool is_folder(const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(FileUtils, MakeFoldersCreatesOnlyNamesBeforeASeparator) {
  const struct {
    const char* path;
    std::vector<const char*> created;
    std::vector<const char*> absent;
  } cases[] = {
      {"a/b", {"a"}, {"a/b"}},
      {"a/b/", {"a", "a/b"}, {}},
      {"c\\x/y/", {"c\\x", "c\\x/y"}, {"c"}},  // cut at "/" first: "c\x" is one name here
      {"d\\e", {"d"}, {"d\\e"}},               // no "/" after the root: cut at "\", the last name is not created
  };
  for (const auto& row : cases) {
    TestFolder root;
    EXPECT_TRUE(make_folders((root / row.path).c_str())) << row.path;
    for (const char* name : row.created) EXPECT_TRUE(is_folder(root / name)) << row.path << " -> " << name;
    for (const char* name : row.absent) EXPECT_FALSE(exists(root / name)) << row.path << " -> " << name;
  }
  EXPECT_TRUE(make_folders("no_separator"));
  EXPECT_FALSE(exists("no_separator"));

  TestFolder root;
  std::string long_path = root.path() + "/";
  while (long_path.size() <= kMaxPath) long_path += "abcdefghi/";
  long_path = long_path.substr(0, kMaxPath + 1);
  EXPECT_FALSE(make_folders(long_path.c_str()));
  EXPECT_FALSE(exists(root / "abcdefghi"));
}

TEST(FileUtils, FolderExistsAndFirstMatch) {
  TestFolder root;
  write_text(root / "file.txt", "x");
  const struct {
    std::string path;
    bool folder;
  } cases[] = {
      {root.path(), true},
      {root.path() + "/", true},
      {root / "file.txt", false},
      {root / "missing", false},
      {"C:", false},
      {"C", false},
      {"/" + std::string(300, 'a'), false},
  };
  for (const auto& row : cases) EXPECT_EQ(folder_exists(row.path.c_str()), row.folder) << row.path;
  EXPECT_FALSE(folder_exists(nullptr));

  EXPECT_EQ(first_match_is_folder((root.path() + "/").c_str()), 1);  // "." comes first
  EXPECT_EQ(first_match_is_folder((root / "file.txt").c_str()), 0);
  EXPECT_EQ(first_match_is_folder((root / "nothing").c_str()), -1);
  EXPECT_TRUE(path_exists((root / "file.txt").c_str()));
  EXPECT_FALSE(path_exists((root / "nothing").c_str()));
}

// A tree with a read-only file, a file in a sub-folder and an empty sub-folder.
void make_tree(const std::string& tree) {
  fs::create_directories(tree + "/sub/empty");
  write_text(tree + "/top.txt", "top");
  write_text(tree + "/sub/inner.txt", "inner");
  write_text(tree + "/readonly.txt", "ro");
  fs::permissions(tree + "/readonly.txt", fs::perms::owner_read);
}

TEST(FileUtils, DeleteFolderTreeModes) {
  const struct {
    int mode;
    std::vector<const char*> kept;
    std::vector<const char*> gone;
  } cases[] = {
      {0, {}, {"", "top.txt", "sub"}},
      {1, {"", "sub", "sub/empty"}, {"top.txt", "readonly.txt", "sub/inner.txt"}},
      {2, {"", "sub", "top.txt", "readonly.txt", "sub/inner.txt"}, {"sub/empty"}},
  };
  for (const auto& row : cases) {
    TestFolder root;
    const std::string tree = root / "tree";
    make_tree(tree);
    EXPECT_TRUE(delete_folder_tree((tree + "/").c_str(), row.mode)) << "mode " << row.mode;
    for (const char* name : row.kept) EXPECT_TRUE(exists(tree + "/" + name)) << row.mode << " keeps " << name;
    for (const char* name : row.gone) EXPECT_FALSE(exists(tree + "/" + name)) << row.mode << " deletes " << name;
  }
  TestFolder root;
  EXPECT_FALSE(delete_folder_tree((root / "missing/").c_str(), 0));
}

TEST(FileUtils, CopyFolderTreeOverAnExistingTree) {
  TestFolder root;
  const std::string source = root / "src", target = root / "dst";
  fs::create_directories(source + "/sub/deeper");
  fs::create_directories(target);
  write_text(source + "/a.txt", "new a");
  write_text(source + "/sub/b.txt", "b");
  write_text(source + "/sub/deeper/c.txt", "c");
  write_text(target + "/a.txt", "old a");
  write_text(target + "/other.txt", "kept");

  EXPECT_TRUE(copy_folder_tree((source + "/").c_str(), (target + "/").c_str(), 0));
  EXPECT_EQ(read_text(target + "/a.txt"), "new a");
  EXPECT_EQ(read_text(target + "/sub/b.txt"), "b");
  EXPECT_EQ(read_text(target + "/sub/deeper/c.txt"), "c");
  EXPECT_EQ(read_text(target + "/other.txt"), "kept");

  // Flat: the files are copied, the sub-folder cannot be and makes the result false.
  const std::string flat = root / "flat";
  fs::create_directories(flat);
  EXPECT_FALSE(copy_folder_tree((source + "/").c_str(), (flat + "/").c_str(), 1));
  EXPECT_EQ(read_text(flat + "/a.txt"), "new a");
  EXPECT_FALSE(exists(flat + "/sub"));

  // A failing entry early in the walk is not hidden by a later sub-folder that copies fine.
  const std::string blocked = root / "blocked";
  fs::create_directories(blocked + "/a.txt");  // a folder where the file should go
  EXPECT_FALSE(copy_folder_tree((source + "/").c_str(), (blocked + "/").c_str(), 0));
  EXPECT_EQ(read_text(blocked + "/sub/deeper/c.txt"), "c");
}

TEST(FileUtils, WalksNeverFollowSymbolicLinks) {
  TestFolder root;
  const std::string tree = root / "tree", outside = root / "outside";
  fs::create_directories(tree + "/sub");
  fs::create_directories(outside);
  write_text(tree + "/f.txt", "f");
  write_text(outside + "/keep.txt", "keep");
  fs::create_directory_symlink(tree, tree + "/loop");           // a loop back to the tree itself
  fs::create_directory_symlink("..", tree + "/sub/up");         // a relative loop
  fs::create_directory_symlink(outside, tree + "/to_outside");  // a way out of the tree

  const std::string copy = root / "copy";
  fs::create_directories(copy);
  EXPECT_FALSE(copy_folder_tree((tree + "/").c_str(), (copy + "/").c_str(), 0));  // links to folders fail
  EXPECT_EQ(read_text(copy + "/f.txt"), "f");
  EXPECT_FALSE(exists(copy + "/loop/f.txt"));

  EXPECT_TRUE(delete_folder_tree((tree + "/").c_str(), 0));
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(read_text(outside + "/keep.txt"), "keep");

  // The folder named is itself a link: in every mode, nothing of what it leads to goes; the modes that delete files
  // delete the link.
  fs::create_directories(outside + "/empty");
  for (const int32_t mode : {kDeleteFolderTree, kDeleteFilesOnly, kDeleteEmptyFolders}) {
    SCOPED_TRACE(mode);
    const std::string link = root / "link";
    fs::remove(link);
    fs::create_directory_symlink(outside, link);
    EXPECT_TRUE(delete_folder_tree((link + "/").c_str(), mode));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), mode == kDeleteEmptyFolders);
    EXPECT_EQ(read_text(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(outside + "/empty"));
  }
}

TEST(FileUtils, NormalizePathSlashes) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"C:\\a\\b", "C:/a/b"},
      {"\xC3\xA9\\x", "\xC3\xA9/x"},                // UTF-8: a backslash is never part of a character
      {"docs\\\xE2\x82\xAC", "docs/\xE2\x82\xAC"},  // and no final byte is lost
  };
  for (const auto& row : cases) {
    std::string text = row.input;
    EXPECT_EQ(normalize_path_slashes(text.data()), 0);
    EXPECT_STREQ(text.c_str(), row.expected);
  }
}

}  // namespace
