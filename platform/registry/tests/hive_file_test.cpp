// The hive file format: round trips of awkward names and data, and damaged files refused.
#include "platform/registry/hive_file.h"

#include <gtest/gtest.h>

namespace platform::hive {
namespace {

// Formatting, parsing and formatting again must give the same text. The test covers names with
// brackets, percent signs, quotes and control bytes, data with control and non-ASCII bytes, and
// the extreme dword values. Lookups ignore letter case while the stored names keep their original
// case.
TEST(HiveFile, RoundTripKeepsNamesDataCaseAndOrder) {
  Key root;
  root.set_value("", string_value("root default"));
  Key* product = create_key(root, {"Software", "Vendor", "Product [x] %20"});
  product->set_value("Path", string_value("C:\\Program Files\\Zov \"quoted\""));
  product->set_value("Lines", string_value(std::string("a\nb\r\tc\x7f\x01 \xc3\xa9 end")));
  product->set_value("=odd name\"", dword_value(0xFFFFFFFFu));
  product->set_value("Zero", dword_value(0));
  create_key(root, {"Software", "alpha"});  // an empty key must survive too
  // A control byte inside a key name must survive escaping too.
  create_key(root, {"Control\x01Key"});

  std::string text;
  ASSERT_TRUE(format_hive(root, &text));
  Key parsed;
  std::string error;
  ASSERT_TRUE(parse_hive(text, &parsed, &error)) << error << "\n" << text;
  std::string again;
  ASSERT_TRUE(format_hive(parsed, &again));
  // Equal text shows formatting is deterministic and parsing loses nothing.
  EXPECT_EQ(again, text);

  Key* found = find_key(parsed, {"SOFTWARE", "vendor", "product [X] %20"});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "Product [x] %20");
  // Four values, kept in the order they were set: "Path" came first.
  ASSERT_EQ(found->values().size(), 4u);
  EXPECT_EQ(found->values().front().first, "Path");
  EXPECT_EQ(found->find_value("PATH")->text, "C:\\Program Files\\Zov \"quoted\"");
  EXPECT_EQ(found->find_value("lines")->text, std::string("a\nb\r\tc\x7f\x01 \xc3\xa9 end"));
  EXPECT_EQ(found->find_value("=ODD NAME\"")->dword, 0xFFFFFFFFu);
  EXPECT_EQ(found->find_value("zero")->type, RegistryValueType::dword);
  EXPECT_NE(find_key(parsed, {"software", "ALPHA"}), nullptr);
  EXPECT_NE(find_key(parsed, {"control\x01key"}), nullptr);
  EXPECT_EQ(parsed.find_value("")->text, "root default");
  // Enumeration order ignores case: "alpha" before "Vendor".
  const Key* software = find_key(parsed, {"software"});
  EXPECT_EQ(software->subkeys.begin()->second->name, "alpha");
}

// An empty file is a hive with no keys; formatting it writes only the header line.
TEST(HiveFile, EmptyTextIsEmptyHive) {
  Key root;
  std::string error;
  ASSERT_TRUE(parse_hive("", &root, &error));
  EXPECT_TRUE(root.subkeys.empty());
  std::string text;
  ASSERT_TRUE(format_hive(root, &text));
  EXPECT_EQ(text, "ZOVREG 1\n");
}

TEST(HiveFile, DamagedFilesAreRefused) {
  // Six hundred levels, beyond the 512 a path may have. The trailing backslash adds only an empty
  // part.
  const std::string deep_path = [] {
    std::string path = "[";
    for (int i = 0; i < 600; ++i) path += "k\\";
    return path + "]";
  }();
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no magic line", "[Software]\n"},
      {"wrong magic", "ZOVREG 2\n"},
      {"value before any key", "ZOVREG 1\n\"a\"=sz:\"b\"\n"},
      {"unclosed key", "ZOVREG 1\n[Software\n"},
      {"bad percent escape", "ZOVREG 1\n[Soft%zzware]\n"},
      {"short percent escape", "ZOVREG 1\n[Soft%4]\n"},
      {"unterminated name", "ZOVREG 1\n[a]\n\"name=sz:\"x\"\n"},
      {"unknown type", "ZOVREG 1\n[a]\n\"n\"=bin:00\n"},
      {"short dword", "ZOVREG 1\n[a]\n\"n\"=dword:12\n"},
      {"bad dword digit", "ZOVREG 1\n[a]\n\"n\"=dword:0000000g\n"},
      {"bad escape", "ZOVREG 1\n[a]\n\"n\"=sz:\"\\q\"\n"},
      {"truncated hex escape", "ZOVREG 1\n[a]\n\"n\"=sz:\"\\x4\"\n"},
      {"trailing bytes", "ZOVREG 1\n[a]\n\"n\"=sz:\"x\"junk\n"},
      {"stray line", "ZOVREG 1\n[a]\nhello\n"},
      {"key name too long", "ZOVREG 1\n[" + std::string(256, 'k') + "]\n"},
      {"too deep", "ZOVREG 1\n" + deep_path + "\n"},
  };
  for (const Case& c : cases) {
    Key root;
    std::string error;
    // Each damaged text must fail and must also explain why through `error`.
    EXPECT_FALSE(parse_hive(c.text, &root, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(HiveFile, SplitKeyPathSkipsEmptyPartsAndEnforcesLimits) {
  std::vector<std::string> parts;
  // Leading, doubled and trailing backslashes leave empty parts, which are dropped; an empty path
  // gives no parts, meaning the hive root.
  ASSERT_TRUE(split_key_path("\\Software\\\\Vendor\\", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"Software", "Vendor"}));
  ASSERT_TRUE(split_key_path("", &parts));
  EXPECT_TRUE(parts.empty());
  // The name-length limit is inclusive: 255 characters pass and 256 fail.
  EXPECT_TRUE(split_key_path(std::string(255, 'x'), &parts));
  EXPECT_FALSE(split_key_path(std::string(256, 'x'), &parts));
}

}  // namespace
}  // namespace platform::hive
