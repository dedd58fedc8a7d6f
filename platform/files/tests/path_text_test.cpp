// Tests of the path text rules.
#include "platform/files/path_text.h"

#include <gtest/gtest.h>

namespace {

using platform::with_final_separator;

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

}  // namespace
