// ASCII case folding for names the system compares without regard to case: only "A".."Z" and "a".."z" change.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "A".."Z" to "a".."z"; every other byte, those of 0x80 and above included, is returned unchanged, whatever the
// process's locale says.
constexpr char ascii_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "a".."z" to "A".."Z"; every other byte is returned unchanged.
constexpr char ascii_to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when both texts have the same length and equal bytes after ascii_to_lower.
constexpr bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
  }
  return true;
}

// A copy of `text` with ascii_to_lower applied to every byte.
inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

}  // namespace platform
