// The plain-name rule.
#include "install/plain_name.h"

namespace {

constexpr std::size_t kMaxNameLength = 255;  // the longest name a folder entry can have

bool is_plain_byte(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return false;  // a line break in a name would split log lines and lists
  // ";" is refused because it separates names in the configuration's file list.
  return c != '/' && c != '\\' && c != ':' && c != ';';
}

}  // namespace

bool is_plain_file_name(const std::string& name) {
  // Only the exact names "." and ".." are refused; "..a" and "a.." pass.
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  for (const char c : name) {
    if (!is_plain_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::string> checked_relative_path(const std::string& path, DotNames dots) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  std::string normal;
  std::size_t start = 0;
  // Using "<=" visits the name after a final separator, so "a/" and "a//b" yield an empty name,
  // which is refused. For example, "a\b" splits into "a" and "b" and becomes "a/b".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    // A dropped "." adds no "/", so "./a/./b" becomes "a/b".
    if (name == "." && dots == DotNames::dropped) {
      start = end + 1;
      continue;
    }
    if (!is_plain_file_name(name)) return std::nullopt;
    if (!normal.empty()) normal += '/';
    normal += name;
    start = end + 1;
  }
  // A path of only dropped "." names, such as "./.", leaves normal empty and is refused.
  if (normal.empty()) return std::nullopt;
  return normal;
}
