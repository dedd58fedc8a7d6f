// Tests of the path text rules: the final separator added and taken away, and the split of a path.
#include "platform/files/path_text.h"

#include <gtest/gtest.h>

namespace {

using platform::has_final_separator;
using platform::with_final_separator;
using platform::without_final_separator;

TEST(PathText, FinalSeparator) {
  const struct {
    const char* folder;
    const char* expected;
  } cases[] = {
      {"", ""},  // the current folder stays the current folder, never the root
      {"/opt/zov", "/opt/zov/"},
      {"/opt/zov/", "/opt/zov/"},
      {"C:\\Prog\\", "C:\\Prog\\"},  // either separator counts as final
      {"work", "work/"},
      {"/", "/"},
  };
  for (const auto& row : cases) EXPECT_EQ(with_final_separator(row.folder), row.expected) << row.folder;
}

TEST(PathText, FinalSeparatorTakenAway) {
  const struct {
    const char* path;
    const char* expected;
    bool had_one;
  } cases[] = {
      {"", "", false},
      {"/", "/", true},  // the root stays the root
      {"//", "/", true},
      {"/opt/zov/", "/opt/zov", true},
      {"/opt/zov//", "/opt/zov", true},
      {"C:\\Prog\\", "C:\\Prog", true},  // either separator counts as final
      {"work/\\", "work", true},
      {"work", "work", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(without_final_separator(row.path), row.expected) << row.path;
    EXPECT_EQ(has_final_separator(row.path), row.had_one) << row.path;
  }
}

TEST(PathText, SplitAtTheLastSlash) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
    bool names_a_file;
  } cases[] = {
      {"/opt/zov/a.txt", "/opt/zov", "a.txt", true},
      {"/a.txt", "/", "a.txt", true},
      {"a.txt", ".", "a.txt", true},
      {"dir\\a.txt", ".", "dir\\a.txt", true},  // "\" is part of a system path's name
      {"/opt/zov/", "/opt/zov", "", false},
      {"/opt/..", "/opt", "..", false},
  };
  for (const auto& row : cases) {
    std::string folder, name;
    EXPECT_EQ(platform::split_file_path(row.path, &folder, &name), row.names_a_file) << row.path;
    EXPECT_EQ(folder, row.folder) << row.path;
    EXPECT_EQ(name, row.name) << row.path;
  }
}

}  // namespace
