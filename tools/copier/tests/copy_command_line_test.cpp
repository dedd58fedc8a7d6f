// The copier's command line split and the item check.
#include "tools/copier/copy_command_line.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(parsed.config_path, c.config_path) << c.text;
    EXPECT_EQ(parsed.logging, c.logging) << c.text;
    EXPECT_EQ(parsed.log_folder, c.log_folder) << c.text;
  }
}

TEST(CopyCommandLine, ItemsStayInsideTheirFolder) {
  for (const char* safe : {"a.dll", "sub/b.dll", "sub\\b.dll", "sub/deeper/", "a..b", "..a", "./a"}) {
    EXPECT_TRUE(is_safe_copy_item(safe)) << safe;
  }
  for (const char* unsafe : {"", "..", "../a", "sub/../../a", "sub\\..\\a", "a/..", "/etc/passwd", "\\a", "C:\\a",
                             "c:a", "a\nb", "tab\there", "bell\x07", "sub//a", "a;b"}) {
    EXPECT_FALSE(is_safe_copy_item(unsafe)) << unsafe;
  }
}

}  // namespace
