// The path text rules: pure string work.
#include "platform/files/path_text.h"

namespace platform {

namespace {

bool is_final_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool has_final_separator(const std::string& text) { return !text.empty() && is_final_separator(text.back()); }

std::string with_final_separator(const std::string& folder) {
  // A text already ending in "\" keeps it and gets no "/" as well, so "C:\dir\" is returned
  // unchanged.
  if (folder.empty() || has_final_separator(folder)) return folder;
  return folder + "/";
}

std::string without_final_separator(std::string path) {
  while (path.size() > 1 && is_final_separator(path.back())) path.pop_back();
  return path;
}

bool split_file_path(const std::string& path, std::string* folder, std::string* name) {
  // Only "/" splits: "a\b" gives folder "." and name "a\b".
  const auto slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/tmp/" gives folder "/tmp" and an empty name, so it returns false.
  return !name->empty() && *name != "." && *name != "..";
}

}  // namespace platform
