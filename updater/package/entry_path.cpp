// Path checks for names that come from outside: archive entry names and package list entries.
#include "updater/package/entry_path.h"

#include "platform/files/path_text.h"

bool safe_relative_path(const std::string& name, std::string& out) {
  const bool folder = platform::has_final_separator(name);
  const std::optional<std::string> path =
      checked_relative_path(folder ? name.substr(0, name.size() - 1) : name, DotNames::refused);
  if (!path) return false;
  out = folder ? *path + "/" : *path;
  return true;
}
