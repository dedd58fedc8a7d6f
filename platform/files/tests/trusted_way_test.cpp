// Tests of the walk along a trusted way: what it makes of links, "..", relative paths and what is not a folder.
// Folders and links of other users are tried through the task list runner, which runs as another user too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/trusted_way.h"

namespace fs = std::filesystem;

namespace {

TEST(TrustedWay, LinksDotsAndRelativePathsAreWalkedAsTheKernelWould) {
  char pattern[] = "/tmp/zov-way-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  struct Cleanup {
    std::string path;
    fs::path previous = fs::current_path();
    ~Cleanup() {
      fs::current_path(previous);
      fs::remove_all(path);
    }
  } cleanup{base};
  fs::create_directories(base + "/own/inner");
  fs::create_directories(base + "/shared");
  ::chmod((base + "/shared").c_str(), 0770);  // its group may write it
  std::ofstream(base + "/file") << "x";
  fs::create_symlink("own/inner", base + "/relative-link");
  fs::create_symlink(base + "/loop-b", base + "/loop-a");
  fs::create_symlink(base + "/loop-a", base + "/loop-b");
  fs::current_path(base + "/own");

  const struct {
    std::string path;
    platform::TrustedWay result;
    std::string inner;  // the folder reached, when ok; else the start of the problem
  } cases[] = {
      {base + "/own/inner", platform::TrustedWay::ok, base + "/own/inner"},
      {base + "/relative-link/", platform::TrustedWay::ok, base + "/own/inner"},
      {"inner", platform::TrustedWay::ok, base + "/own/inner"},
      {"../own/./inner", platform::TrustedWay::ok, base + "/own/inner"},
      {base + "/shared/../own", platform::TrustedWay::untrusted, base + "/shared: writable by other users"},
      {base + "/loop-a", platform::TrustedWay::failed, base + "/loop-"},
      {base + "/file/inner", platform::TrustedWay::missing, base + "/file: "},
      {base + "/none/inner", platform::TrustedWay::missing, base + "/none: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    std::string problem;
    EXPECT_EQ(platform::open_folder_on_trusted_way(c.path, &fd, &problem), c.result) << problem;
    if (c.result != platform::TrustedWay::ok) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(problem.rfind(c.inner, 0), 0u) << problem;
      continue;
    }
    ASSERT_GE(fd, 0);
    struct stat reached {};
    struct stat expected {};
    EXPECT_EQ(::fstat(fd, &reached), 0);
    EXPECT_EQ(::stat(c.inner.c_str(), &expected), 0);
    EXPECT_EQ(reached.st_ino, expected.st_ino);
    ::close(fd);
  }
}

}  // namespace
