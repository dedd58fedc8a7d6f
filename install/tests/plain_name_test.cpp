// The plain-name rule: what may be joined to a folder or stand in a list of names.
#include "install/plain_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlainName, NamesThatStayInsideTheirFolder) {
  for (const char* name : {"update.xml", "core.dll.zovup", "2.0.1", "Kavrin_setup.exe", "bild ä.png", "..a", "a.."}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
  EXPECT_TRUE(is_plain_file_name(std::string(255, 'a')));
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "/abs", "../core.uppkg", "x/../..", "C:core.uppkg",
                           "tab\there", "line\nbreak", "del\x7f", "a;b"}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
  EXPECT_FALSE(is_plain_file_name(std::string(256, 'a')));
  EXPECT_FALSE(is_plain_file_name(std::string("a\0b", 3)));
}
