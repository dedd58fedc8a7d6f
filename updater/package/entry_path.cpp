// Path checks for names that come from outside: archive entry names and package list entries.
#include "updater/package/entry_path.h"

bool safe_relative_path(const std::string& name, std::string& out) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() == '/') return false;
  const bool folder = path.back() == '/';
  const std::string body = folder ? path.substr(0, path.size() - 1) : path;
  if (body.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('/', start);
    const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!is_plain_file_name(part)) return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out = path;
  return true;
}
