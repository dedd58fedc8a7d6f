// String utilities of the updater: pure byte work over caller-supplied buffers.
#include "updater/util/string_utils.h"

#include <cstring>

#include "platform/ascii_case.h"
#include "platform/ascii_hex.h"

bool is_blank_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end is cut first by moving the terminator, then the rest is shifted left together with its
// terminator. For "  ab \n" the length becomes 4 and the start 2, so the 3 bytes "ab" plus the
// terminator are moved. An all-blank text becomes empty.
void trim_in_place(char* text) {
  if (!text) return;
  std::size_t length = std::strlen(text);
  while (length > 0 && is_blank_char(static_cast<unsigned char>(text[length - 1]))) --length;
  text[length] = '\0';
  std::size_t start = 0;
  while (start < length && is_blank_char(static_cast<unsigned char>(text[start]))) ++start;
  if (start > 0) std::memmove(text, text + start, length - start + 1);
}

unsigned char ascii_upper(unsigned char c) {
  return static_cast<unsigned char>(platform::ascii_to_upper(static_cast<char>(c)));
}
unsigned char ascii_lower(unsigned char c) {
  return static_cast<unsigned char>(platform::ascii_to_lower(static_cast<char>(c)));
}

bool is_lead_byte_range(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

namespace {

// A byte in 0x81..0xFE takes the next byte with it. When such a lead byte is the last one, the
// loop stops and leaves it unchanged. For the bytes 0x82, "a", "b", the "a" is kept as it is and
// only "b" changes.
template <unsigned char (*Change)(unsigned char)>
void change_case(char* text) {
  if (!text) return;
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_lead_byte_range(c)) {
      if (text[i + 1] == '\0') return;
      ++i;  // the trail byte stays as it is, even when it looks like an ASCII letter
      continue;
    }
    text[i] = static_cast<char>(Change(c));
  }
}

}  // namespace

void upper_in_place(char* text) { change_case<ascii_upper>(text); }
void lower_in_place(char* text) { change_case<ascii_lower>(text); }

// Two nulls compare equal, one null never does. The loop stops at the first difference or at a
// terminator both texts share, so ("Rename", "RENAME", 10) is true, and an n of 0 is always true.
bool ascii_equal_ignore_case(const char* a, const char* b, std::size_t n) {
  if (!a || !b) return a == b;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = ascii_lower(static_cast<unsigned char>(a[i]));
    const auto y = ascii_lower(static_cast<unsigned char>(b[i]));
    if (x != y) return false;
    if (x == '\0') return true;
  }
  return true;
}

// An n beyond the length is cut down to it, which empties the text; the move includes the
// terminator.
void erase_prefix(char* text, std::size_t n) {
  if (!text || n == 0) return;
  const std::size_t length = std::strlen(text);
  if (n > length) n = length;
  std::memmove(text, text + n, length - n + 1);
}

bool is_file_name_char(unsigned char c) {
  if (c == 0 || c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("$%'-_@{}()~!#&. ", c) != nullptr;
}

// Each byte maps to exactly one byte, so the result keeps the source's length until the optional
// trim shortens it.
void sanitize_file_name(const char* source, char* destination, int trim) {
  if (!source || !destination) return;
  const std::size_t length = std::strlen(source);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    destination[i] = is_file_name_char(c) ? source[i] : ' ';
  }
  destination[length] = '\0';
  if (trim) trim_in_place(destination);
}

void sanitize_path(const char* source, char* destination) {
  if (!source || !destination) return;
  const std::size_t length = std::strlen(source);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = source[i];
    // A ":" survives only at index 1, as in a drive prefix: "C:/a" is kept as it is, while "ab:c"
    // becomes "ab_c".
    const bool kept = is_file_name_char(static_cast<unsigned char>(c)) || c == '/' || c == '\\' || (c == ':' && i == 1);
    destination[i] = kept ? c : '_';
  }
  destination[length] = '\0';
}

namespace {

std::size_t replace_char(char* text, char from, char to) {
  if (!text) return 0;
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i)
    if (text[i] == from) text[i] = to;
  // The index stops at the terminator, so it equals the text's length.
  return i;
}

}  // namespace

std::size_t to_forward_slashes(char* text) { return replace_char(text, '\\', '/'); }
std::size_t to_backward_slashes(char* text) { return replace_char(text, '/', '\\'); }

int32_t folder_part(const char* path, char* output, std::size_t size) {
  if (!path) return 0;
  // The separator is picked over the whole path, not per position: "C:\a/b\c.txt" holds a "/", so
  // its folder part is "C:\a/", of length 5.
  const char separator = std::strchr(path, '/') ? '/' : '\\';
  const char* last = std::strrchr(path, separator);
  const std::size_t length = last ? static_cast<std::size_t>(last - path) + 1 : 0;
  // Output is written only when the length plus the terminator fits, and clearing all size bytes
  // leaves it terminated.
  if (length < size && output) {
    std::memset(output, 0, size);
    std::memcpy(output, path, length);
  }
  return static_cast<int32_t>(length);
}

// Above 9 the value is shifted into letters: 10 + 55 is 65, which is "A"; 16 gives "G", since
// nothing limits the input.
char hex_digit(unsigned value) { return static_cast<char>(value <= 9 ? '0' + value : value + 55); }

int hex_value(char c) { return platform::ascii_hex_value(c); }

void hex_encode(const uint8_t* bytes, char* text, std::size_t n) {
  if (!text) return;
  if (!bytes) {
    text[0] = '\0';
    return;
  }
  // The high half of each byte goes first, then the low half; the terminator goes at index 2n, so
  // text needs 2n + 1 bytes.
  for (std::size_t i = 0; i < n; ++i) {
    text[2 * i] = platform::ascii_hex_digit(bytes[i] >> 4, true);
    text[2 * i + 1] = platform::ascii_hex_digit(bytes[i], true);
  }
  text[2 * n] = '\0';
}

void hex_decode(const char* text, uint8_t* bytes, std::size_t n) {
  if (!bytes) return;
  if (!text) {
    std::memset(bytes, 0, n);
    return;
  }
  // A single byte is read from one digit only: "A" gives 10, and so does "AB".
  if (n == 1) {
    bytes[0] = static_cast<uint8_t>(hex_value(text[0]));
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
}

void hex_decode_padded(const char* text, uint8_t* bytes, std::size_t n) {
  if (!bytes) return;
  if (!text) {
    std::memset(bytes, 0, n);
    return;
  }
  const std::size_t digits = 2 * n;
  std::size_t length = 0;
  while (length < digits && text[length] != '\0') ++length;
  // Digits missing from a short text are taken as leading zeros. With n = 2 and "ABC", one digit
  // is missing, so the bytes are 0x0A and 0xBC. Counting stops at 2n, so a longer text uses only
  // its first 2n digits.
  const std::size_t missing = digits - length;
  auto digit = [&](std::size_t index) { return index < missing ? 0 : hex_value(text[index - missing]); };
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(digit(2 * i) * 16 + digit(2 * i + 1));
}

const uint8_t* find_bytes(const uint8_t* block, const char* pattern, std::size_t block_length) {
  if (!block || !pattern) return nullptr;
  const std::size_t length = std::strlen(pattern);
  if (block_length < length) return nullptr;
  // The pattern's terminator is not compared, so the block may hold zero bytes; an empty pattern
  // matches at position 0.
  for (std::size_t pos = 0; pos + length <= block_length; ++pos)
    if (std::memcmp(block + pos, pattern, length) == 0) return block + pos;
  return nullptr;
}
