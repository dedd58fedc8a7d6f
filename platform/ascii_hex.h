// Hexadecimal digits, read and written, for every reader and writer of hex texts (registry escapes, digests, keys,
// names).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// "0".."9", "a".."f" and "A".."F" give 0..15; every other byte gives -1, so a reader can refuse it.
constexpr int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hex digit of the low four bits of `value`: "0".."9", then "a".."f", or "A".."F" with `capitals`.
constexpr char ascii_hex_digit(unsigned value, bool capitals = false) {
  const unsigned digit = value & 15u;
  return static_cast<char>(digit < 10 ? '0' + digit : (capitals ? 'A' : 'a') + (digit - 10));
}

// Appends the two hex digits of `byte` to `out`, the high half first.
inline void append_ascii_hex(std::string& out, unsigned char byte, bool capitals = false) {
  out += ascii_hex_digit(byte >> 4, capitals);
  out += ascii_hex_digit(byte, capitals);
}

// Two hex digits for each of the `count` bytes at `bytes`, the high half first.
inline std::string ascii_hex_text(const unsigned char* bytes, std::size_t count, bool capitals = false) {
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) append_ascii_hex(text, bytes[i], capitals);
  return text;
}

}  // namespace platform
