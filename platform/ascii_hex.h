// The value of a hexadecimal digit, for every reader of hex texts (registry escapes, digests, keys).
#pragma once

namespace platform {

// "0".."9", "a".."f" and "A".."F" give 0..15; every other byte gives -1, so a reader can refuse it.
constexpr int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace platform
