// The plain-name rule.
#include "updater/util/plain_name.h"

namespace {

constexpr std::size_t kMaxNameLength = 255;  // the longest name a folder entry can have

bool is_plain_byte(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return false;  // a line break in a name would split log lines and lists
  return c != '/' && c != '\\' && c != ':' && c != ';';
}

}  // namespace

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  for (const char c : name) {
    if (!is_plain_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
