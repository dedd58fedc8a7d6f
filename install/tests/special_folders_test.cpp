// Tests of SpecialFolders with $HOME and the XDG variables pointing into a temporary folder.
#include "install/special_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testkit/support/test_folder.h"

namespace fs = std::filesystem;
using testing_util::ScopedEnv;
using testing_util::TestFolder;
using testing_util::write_text;

namespace {

class SpecialFoldersTest : public ::testing::Test {
 protected:
  SpecialFoldersTest()
      : home_("HOME", root_ / "home"),
        config_("XDG_CONFIG_HOME", root_ / "config"),
        data_("XDG_DATA_HOME", root_ / "data"),
        documents_("XDG_DOCUMENTS_DIR", nullptr),
        videos_("XDG_VIDEOS_DIR", nullptr),
        pictures_("XDG_PICTURES_DIR", nullptr) {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
  }
  TestFolder root_;
  ScopedEnv home_, config_, data_, documents_, videos_, pictures_;
};

TEST_F(SpecialFoldersTest, UserDirsFileNamesTheFoldersAndTheProductFolderIsCreated) {
  fs::create_directories(root_ / "films");
  write_text(root_ / "config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
             "XDG_VIDEOS_DIR=\"" +
                 root_ / "films" +
                 "\"\n"
                 "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  SpecialFolders folders;
  const std::string product = folders.documentsProductFolder();
  EXPECT_EQ(product, root_ / "home/Dokumente/Sornet9/");
  EXPECT_TRUE(fs::is_directory(product));
  EXPECT_EQ(folders.documents, root_ / "home/Dokumente");
  EXPECT_EQ(folders.videos, root_ / "films");
  EXPECT_EQ(folders.pictures, folders.documents);  // "Bilder" does not exist: Documents instead
  EXPECT_EQ(folders.videosFolder(), root_ / "films");

  // The lookup is made once: later changes of the environment are not seen by this object.
  ScopedEnv other_home("HOME", root_ / "elsewhere");
  EXPECT_EQ(folders.documentsProductFolder(), product);
  EXPECT_EQ(folders.appDataProductFolder(), root_ / "data/Sornet9/");
  EXPECT_TRUE(fs::is_directory(root_ / "data/Sornet9"));
}

TEST_F(SpecialFoldersTest, HomeFallbacksWithoutXdgSettings) {
  ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  fs::create_directories(root_ / "home/Pictures");
  SpecialFolders folders;
  EXPECT_EQ(folders.documentsProductFolder(), root_ / "home/Documents/Sornet9/");
  EXPECT_EQ(folders.videos, root_ / "home/Documents");  // no Videos folder
  EXPECT_EQ(folders.pictures, root_ / "home/Pictures");
  EXPECT_EQ(folders.app_data, root_ / "home/.local/share");
}

TEST_F(SpecialFoldersTest, EnvironmentVariablesWhenTheFileDoesNotNameAFolder) {
  fs::create_directories(root_ / "docs_from_env");
  ScopedEnv documents("XDG_DOCUMENTS_DIR", root_ / "docs_from_env");
  SpecialFolders folders;
  EXPECT_EQ(folders.documentsProductFolder(), root_ / "docs_from_env/Sornet9/");
  EXPECT_EQ(folders.longPath("a\\b"), "a/b");
}

// Without a Documents folder (here: the home folder cannot hold one) the product folder is a folder of this user
// alone in the temporary folder, never the system's root; one that another party planted there is not taken.
TEST_F(SpecialFoldersTest, UnknownDocumentsGiveAPrivateFolderInTheTemporaryFolder) {
  write_text(root_ / "blocker", "a file where the home folder should be");
  ScopedEnv home("HOME", root_ / "blocker/home");
  ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  fs::create_directories(root_ / "tmp");
  ScopedEnv tmp("TMPDIR", root_ / "tmp");
  const std::string expected = root_ / ("tmp/Sornet9-" + std::to_string(::getuid()) + "/");

  SpecialFolders folders;
  EXPECT_EQ(folders.documentsProductFolder(), expected);
  EXPECT_TRUE(folders.documents.empty());
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove(expected);
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", expected.substr(0, expected.size() - 1));
  EXPECT_EQ(SpecialFolders().documentsProductFolder(), "");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

}  // namespace
