// Path checks for names that come from outside: archive entry names and package list entries.
#include "updater/package/entry_path.h"

bool safe_relative_path(const std::string& name, std::string& out) {
  const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
  const std::optional<std::string> path =
      checked_relative_path(folder ? name.substr(0, name.size() - 1) : name, DotNames::refused);
  if (!path) return false;
  out = folder ? *path + "/" : *path;
  return true;
}
