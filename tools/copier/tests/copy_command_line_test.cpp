// The copier's command line split, the item normal form and the own names.
#include "tools/copier/copy_command_line.h"
#include "tools/copier/copy_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row is parsed whole. Only the text after the last "," is read as the flag, and only an
// exact "true" keeps logging on, so "True" and "true " turn it off. The log folder is the path up
// to and including its last "/" or "\", and it is empty when the path has none.
TEST(CopyCommandLine, SplitsPathFlagAndLogFolder) {
  struct Case {
    const char* text;
    const char* config_path;
    bool logging;
    const char* log_folder;
  };
  const Case cases[] = {
      {"/opt/zov/Temp/update_config.xml", "/opt/zov/Temp/update_config.xml", true, "/opt/zov/Temp/"},
      {"/opt/zov/Temp/update_config.xml,true", "/opt/zov/Temp/update_config.xml", true, "/opt/zov/Temp/"},
      {"/opt/zov/Temp/update_config.xml,false", "/opt/zov/Temp/update_config.xml", false, "/opt/zov/Temp/"},
      {"/opt/zov/Temp/update_config.xml,True", "/opt/zov/Temp/update_config.xml", false, "/opt/zov/Temp/"},
      {"/opt/zov/Temp/update_config.xml,true ", "/opt/zov/Temp/update_config.xml", false, "/opt/zov/Temp/"},
      {"/a,b/update_config.xml,true", "/a,b/update_config.xml", true, "/a,b/"},  // the last "," counts
      {"C:\\Zov\\Temp/sub\\update_config.xml", "C:\\Zov\\Temp/sub\\update_config.xml", true, "C:\\Zov\\Temp/sub\\"},
      {"update_config.xml,true", "update_config.xml", true, ""},
      {"", "", true, ""},
  };
  for (const Case& c : cases) {
    const CopyCommandLine parsed = parse_copy_command_line(c.text);
    // Streaming the input text after each check makes a failing row name the command line it came
    // from.
    EXPECT_EQ(parsed.config_path, c.config_path) << c.text;
    EXPECT_EQ(parsed.logging, c.logging) << c.text;
    EXPECT_EQ(parsed.log_folder, c.log_folder) << c.text;
  }
}

TEST(CopyItems, ItemsStayInsideTheirFolderInOneNormalForm) {
  const struct {
    const char* item;
    const char* normal;
  } safe[] = {
      {"a.dll", "a.dll"},         {"sub/b.dll", "sub/b.dll"}, {"sub\\b.dll", "sub/b.dll"},
      {"sub/deeper/", "sub/deeper"}, {"a..b", "a..b"},        {"..a", "..a"},
      {"./a", "a"},               {"a/./b", "a/b"},         {"./sub\\.\\c/", "sub/c"},
      {"./updateTemp.journal", "updateTemp.journal"},
  };
  // normal_copy_item keeps own names such as "updateTemp.journal"; refusing them is left to
  // is_own_name.
  for (const auto& row : safe) {
    // value_or turns a refused item into a readable mismatch instead of an exception from an empty
    // optional.
    EXPECT_EQ(normal_copy_item(row.item).value_or("(refused)"), row.normal) << row.item;
  }
  // These are refused for several reasons: they are empty or reduce to nothing (".", "./"), hold a
  // ".." part, are rooted or carry a drive ("C:\a", "c:a"), or hold a control character, ";" or an
  // empty part.
  for (const char* unsafe : {"", "..", "../a", "sub/../../a", "sub\\..\\a", "a/..", "/etc/passwd", "\\a", "C:\\a",
                             "c:a", "a\nb", "tab\there", "bell\x07", "sub//a", "a;b", ".", "./", "./.", "a//"}) {
    EXPECT_FALSE(normal_copy_item(unsafe).has_value()) << unsafe;
  }
}

TEST(CopyItems, OwnNamesAreNeverItems) {
  // An own name matches whole parts from the front only, so "updateTemp/a.dll" is one but
  // "updateTempX" and "a/updateTemp" are not.
  for (const char* own : {"updateTemp", "updateTemp/a.dll", "updateTemp.work", "updateTemp.work/new/a.dll",
                          "updateTemp.journal", "updateTemp.lock"}) {
    EXPECT_TRUE(is_own_name(own)) << own;
  }
  for (const char* other : {"updateTempX", "a/updateTemp", "updateTemp.log", "unzipTemp.done"}) {
    EXPECT_FALSE(is_own_name(other)) << other;
  }
}

// Items of an interrupted run stay, each before the items it lies in, and an item takes in the items of the
// interrupted run inside it that come before it (directly, or inside one it takes in), in whatever order the journal
// lists them.
TEST(CopyItems, ItemsOfAnInterruptedRunAreTakenInByTheItemsAroundThem) {
  using Items = std::vector<std::string>;
  // In the third row the journal gives "bin" first, so "bin/sub" goes before it and
  // "bin/sub/x.dll" before "bin/sub". Only "bin/sub" is then listed in "bin"'s nested items, since
  // "x.dll" is reached through it.
  const struct {
    Items journal;
    Items nested_in_sub;  // of "bin/sub"
    Items nested_in_bin;  // of "bin"
  } rows[] = {
      {{"bin/sub/x.dll", "bin/sub", "bin"}, {"bin/sub/x.dll"}, {"bin/sub/x.dll", "bin/sub"}},
      {{"bin", "bin/sub/x.dll", "bin/sub"}, {"bin/sub/x.dll"}, {"bin/sub/x.dll", "bin/sub"}},
      {{"bin", "bin/sub", "bin/sub/x.dll"}, {"bin/sub/x.dll"}, {"bin/sub"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.journal[0] + ", " + row.journal[1] + ", " + row.journal[2]);
    int refused = 0;
    // The listed "bin/sub/y.dll" lies inside the journal's "bin" and the listed "bin" equals it.
    // Both merge away, so the run keeps the journal's three items.
    const std::vector<RunItem> run = run_items(row.journal, {"bin/sub/y.dll", "bin"}, {}, &refused);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[0].name, "bin/sub/x.dll");
    EXPECT_TRUE(run[0].nested.empty());
    EXPECT_EQ(run[1].name, "bin/sub");
    EXPECT_EQ(run[1].nested, row.nested_in_sub);
    EXPECT_EQ(run[2].name, "bin");
    EXPECT_EQ(run[2].nested, row.nested_in_bin);
    EXPECT_EQ(refused, 0);
  }
}

}  // namespace
