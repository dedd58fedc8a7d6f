// Tests of the string utilities: trimming, case, sanitising, slashes, folder part, hex and the byte search.
#include "updater/util/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

// Trim removes blanks, tabs, CR and LF only at both ends: an input of nothing but those ends as
// "", and a run of blanks inside stays as it is.
TEST(StringUtils, TrimKeepsInnerBlanks) {
  const TextCase cases[] = {
      {" \ta b\r\n", "a b"}, {" \t\r\n", ""}, {"", ""}, {"x", "x"}, {"  in  side  ", "in  side"},
  };
  for (const auto& row : cases) {
    // The copy gives the in-place call a writable buffer; c_str() is read back, so the check stops
    // at the terminator the call wrote, not at the string's old size.
    std::string buffer = row.input;
    trim_in_place(buffer.data());
    EXPECT_STREQ(buffer.c_str(), row.expected) << "input [" << row.input << "]";
  }
}

// Each literal is split after its \x escape because an escape takes every hex digit that follows:
// "\x82ab" would be one out-of-range escape, not three bytes.
TEST(StringUtils, CaseChangesSkipDoubleByteCharacters) {
  // A lead byte (0x81..0xFE) takes the next byte with it unchanged, even an ASCII letter; 0x80 and 0xFF do not.
  const TextCase upper[] = {
      {"abc-Z", "ABC-Z"},
      {"\x82"
       "a"
       "b",
       "\x82"
       "a"
       "B"},
      {"\x80"
       "a",
       "\x80"
       "A"},
      {"\xFF"
       "a",
       "\xFF"
       "A"},
      {"a\x81", "A\x81"},
  };
  // The last row ends on a lead byte with no byte after it; the result shows that byte kept and
  // the text still ending there.
  for (const auto& row : upper) {
    std::string buffer = row.input;
    upper_in_place(buffer.data());
    EXPECT_EQ(buffer, row.expected);
  }
  std::string lower =
      "AB\x82Z"
      "C";
  // In "AB\x82ZC" the Z after lead byte 0x82 stays upper case while the C after the pair is
  // lowered, so the pair is skipped as one character.
  lower_in_place(lower.data());
  EXPECT_EQ(lower,
            "ab\x82Z"
            "c");
  // At most n characters are compared: the first 8 of "[ReNaMe] x" match in any case, "[renam]"
  // differs at index 6, and with n 10 "abc" and "ABC" still match because both end first.
  EXPECT_TRUE(ascii_equal_ignore_case("[ReNaMe] x", "[rename]", 8));
  EXPECT_FALSE(ascii_equal_ignore_case("[renam]", "[rename]", 8));
  EXPECT_TRUE(ascii_equal_ignore_case("abc", "ABC", 10));
}

// Characters a file name cannot hold, both slashes among them, become blanks; bytes above 0x7F
// pass unchanged.
TEST(StringUtils, SanitizeFileNamesAndPaths) {
  const TextCase names[] = {
      {"a:b*c", "a b c"},
      {"ok name (1).txt", "ok name (1).txt"},
      {"x\xC3\xA9y", "x\xC3\xA9y"},
      {"a/b\\c", "a b c"},
  };
  for (const auto& row : names) {
    std::vector<char> out(std::strlen(row.input) + 1);
    sanitize_file_name(row.input, out.data(), 0);
    EXPECT_STREQ(out.data(), row.expected);
  }
  std::vector<char> trimmed(8);
  // With 1 as the last argument the blanks made at both ends are trimmed: "?ab*" gives "ab".
  sanitize_file_name("?ab*", trimmed.data(), 1);
  EXPECT_STREQ(trimmed.data(), "ab");

  // In a path only a colon at index 1 survives, as in "a:b:c" and "C:\\"; a colon elsewhere, as in
  // ":ab", and the other forbidden characters become '_', while separators stay.
  const TextCase paths[] = {
      {"C:\\x?y", "C:\\x_y"},
      {"a:b:c", "a:b_c"},
      {":ab", "_ab"},
      {"/home/u/f<1>", "/home/u/f_1_"},
  };
  for (const auto& row : paths) {
    std::vector<char> out(std::strlen(row.input) + 1);
    sanitize_path(row.input, out.data());
    EXPECT_STREQ(out.data(), row.expected);
  }
}

TEST(StringUtils, SlashesAndFolderPart) {
  std::string text = "C:\\a\\b/c";
  // Both calls return the text's length, 8 here, and change nothing but the separators.
  EXPECT_EQ(to_forward_slashes(text.data()), 8u);
  EXPECT_EQ(text, "C:/a/b/c");
  EXPECT_EQ(to_backward_slashes(text.data()), 8u);
  EXPECT_EQ(text, "C:\\a\\b\\c");

  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/app/ZovCopy", "/opt/app/"},
      {"/opt/app/", "/opt/app/"},
      {"C:\\a\\b.exe", "C:\\a\\"},
      {"C:\\a/b\\c", "C:\\a/"},  // any "/" makes "/" the separator
      {"bare", ""},
  };
  for (const auto& row : cases) {
    char out[32];
    // The 'x' filling shows that folder_part writes its own terminator, also for the empty answer
    // of "bare".
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(folder_part(row.path, out, sizeof out), static_cast<int32_t>(std::strlen(row.folder)));
    EXPECT_STREQ(out, row.folder);
  }
  char small[4] = "abc";
  EXPECT_EQ(folder_part("/opt/app/x", small, sizeof small), 9);  // does not fit: length returned, nothing written
  EXPECT_STREQ(small, "abc");
}

TEST(StringUtils, HexEncodingAndDecoding) {
  const uint8_t bytes[] = {0x0F, 0xA0};
  char text[5];
  // Two upper-case digits per byte plus a terminator: 2 bytes need 5 chars. A null input gives "".
  hex_encode(bytes, text, 2);
  EXPECT_STREQ(text, "0FA0");
  hex_encode(nullptr, text, 2);
  EXPECT_STREQ(text, "");

  const struct {
    const char* text;
    std::size_t n;
    bool padded;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"0fa0", 2, false, {0x0F, 0xA0}}, {"7", 1, false, {0x07}},           {"FFfe", 2, false, {0xFF, 0xFE}},
      {"abc", 2, true, {0x0A, 0xBC}},   {"abcdef", 2, true, {0xAB, 0xCD}}, {"", 2, true, {0x00, 0x00}},
      {"1", 2, true, {0x00, 0x01}},
  };
  for (const auto& row : cases) {
    std::vector<uint8_t> out(row.n, 0x55);
    if (row.padded)
      hex_decode_padded(row.text, out.data(), row.n);
    else
      hex_decode(row.text, out.data(), row.n);
    EXPECT_EQ(out, row.expected) << row.text;
  }
  std::vector<uint8_t> zeros(3, 0x55);
  // A null text sets all n bytes to zero, replacing the 0x55 pattern.
  hex_decode(nullptr, zeros.data(), 3);
  EXPECT_EQ(zeros, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(hex_digit(15), 'F');
  // '/', ':', 'g' and 'G' sit just outside the digit and letter ranges; a byte above 0x7F is -1 as
  // well.
  for (const auto& [digit, value] : {std::pair{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1},
                                      {'/', -1}, {':', -1}, {'\xE9', -1}}) {
    EXPECT_EQ(hex_value(digit), value) << digit;
  }
}

TEST(StringUtils, FindBytes) {
  const uint8_t block[] = {'x', 'P', 'K', 0x03, 0x04, 'e', 'n', 'd'};
  // The pattern is matched up to its terminator, so "PK\x03\x04" can be found but a zero byte
  // cannot be searched for; a match must lie wholly within the given length.
  EXPECT_EQ(find_bytes(block, "PK\x03\x04", sizeof block), block + 1);
  EXPECT_EQ(find_bytes(block, "end", sizeof block), block + 5);  // ends at the last byte
  EXPECT_EQ(find_bytes(block, "end", 7), nullptr);               // the last byte is outside the length
  EXPECT_EQ(find_bytes(block, "xPKx", sizeof block), nullptr);
  // An empty pattern matches at the first byte.
  EXPECT_EQ(find_bytes(block, "", sizeof block), block);
  EXPECT_EQ(find_bytes(block, "xPK", 2), nullptr);  // block shorter than the pattern
}

TEST(StringUtils, ErasePrefix) {
  std::string text = "http=proxy:8080";
  // The first 5 characters, "http=", go and the rest moves to the front with its terminator.
  erase_prefix(text.data(), 5);
  EXPECT_STREQ(text.c_str(), "proxy:8080");
}

}  // namespace
