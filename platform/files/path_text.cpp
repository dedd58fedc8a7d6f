// The path text rules: pure string work.
#include "platform/files/path_text.h"

namespace platform {

std::string with_final_separator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

bool split_file_path(const std::string& path, std::string* folder, std::string* name) {
  const auto slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name->empty() && *name != "." && *name != "..";
}

}  // namespace platform
