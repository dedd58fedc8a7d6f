// File utilities shared by the updater and the copier, over the platform layer's file operations.
#include "install/file_utils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

namespace {

// True when the text fits a path buffer (kMaxPath) with its terminator.
bool fits(const std::string& path) { return path.size() < kMaxPath; }
// A null pointer counts as not fitting, so callers may pass unchecked pointers.
bool fits(const char* path) { return path && std::strlen(path) < kMaxPath; }

// An existing folder counts as success, so make_folders and copy_folder_tree can re-create folders
// made earlier without failing.
bool make_one_folder(const std::string& path) {
  const platform::FileResult made = platform::create_folder(path);
  return made.ok() || made == platform::FileStatus::exists;
}

}  // namespace

bool fits_path_buffer(const char* path) { return fits(path); }

// fits is checked first, so a null path returns false before any std::string is built from it.
bool make_folder(const char* path) { return fits(path) && make_one_folder(path); }

bool make_folders(const char* path) {
  if (!path || std::strlen(path) > kMaxPath) return false;
  const std::string text = path;
  bool result = true;
  std::size_t position = 0;
  // Each pass looks for the next "/"; only when none remains does it look for "\". So "c\x/y/"
  // keeps "c\x" as one name, while "d\e" cuts at "\" and creates only "d".
  while (position < text.size()) {
    std::size_t separator = text.find('/', position);
    if (separator == std::string::npos) separator = text.find('\\', position);
    if (separator == std::string::npos) break;
    // separator > 0 skips the empty prefix of an absolute path such as "/a/". result is
    // overwritten rather than combined, so the last folder tried decides the return value.
    if (separator > 0) result = make_one_folder(text.substr(0, separator));
    position = separator + 1;
  }
  return result;
}

bool folder_exists(const char* path) {
  if (!path) return false;
  const std::size_t length = std::strlen(path);
  if (length < 2 || length >= kMaxPath) return false;
  if (length == 2) return false;  // only a bare drive such as "C:" has two characters; there are no drives here
  // Dropping the final separator makes "dir/" and "dir" give the same answer.
  return platform::path_kind(platform::without_final_separator(path)) == platform::PathKind::folder;
}

bool path_exists(const char* path) { return fits(path) && platform::path_kind(path) != platform::PathKind::missing; }

int32_t first_match_is_folder(const char* path) {
  if (!path) return -1;
  // "*.*" is appended to the path as given. So "root/" matches entries inside the folder, where
  // "." comes first and gives 1, while "root/file.txt" matches the file itself and gives 0.
  const std::string pattern = std::string(path) + "*.*";
  if (!fits(pattern)) return -1;
  std::vector<platform::FolderEntry> matches;
  if (!platform::find_matches(pattern, matches)) return -1;
  return matches.front().is_folder ? 1 : 0;
}

bool copy_folder_tree(const char* source, const char* target, int32_t flat) {
  if (!source || !target || !fits(std::string(source) + "*.*")) return false;
  std::vector<platform::FolderEntry> entries;
  if (!platform::list_folder(source, entries)) return false;
  bool result = true;
  for (const auto& entry : entries) {
    // Paths are joined by plain concatenation, so source and target must end with "/".
    const std::string from = source + entry.name;
    const std::string to = target + entry.name;
    if (entry.is_folder && flat == 0) {
      const std::string from_folder = from + "/";
      const std::string to_folder = to + "/";
      // A sub-folder that cannot be created, or whose path does not fit, fails only its own
      // sub-tree; the walk goes on with the next entry.
      if (!fits(from_folder) || !fits(to_folder) || !make_one_folder(to_folder)) {
        result = false;
        continue;
      }
      result = copy_folder_tree(from_folder.c_str(), to_folder.c_str(), 0) && result;
    } else {
      result = fits(from) && fits(to) && platform::copy_file(from, to, false) && result;
    }
  }
  return result;
}

bool delete_folder_tree(const char* folder, int32_t mode) {
  if (!folder || !fits(std::string(folder) + "*.*")) return false;
  // A link at the folder's own name is deleted as a file too: listing through it would delete what it leads to.
  const std::string name = platform::without_final_separator(folder);
  if (platform::is_symbolic_link(name)) {
    // Mode 2 only removes folders, so it leaves a link untouched and returns true; modes 0 and 1
    // delete the link itself.
    return (mode != 0 && mode != 1) || platform::delete_file(name) == platform::DeleteResult::deleted;
  }
  std::vector<platform::FolderEntry> entries;
  if (!platform::list_folder(folder, entries)) return false;
  bool result = true;
  for (const auto& entry : entries) {
    const std::string path = folder + entry.name;
    if (entry.is_folder) {
      const std::string sub = path + "/";
      // Sub-folders are walked in every mode, so mode 1 reaches files at any depth and mode 2
      // removes the deepest empty folders first.
      result = fits(sub) && delete_folder_tree(sub.c_str(), mode) && result;
    } else if (mode == 0 || mode == 1) {
      if (!fits(path)) {
        result = false;
        continue;
      }
      platform::make_writable(path);
      result = platform::delete_file(path) == platform::DeleteResult::deleted && result;
    }
  }
  // The folder is removed after its entries, and that removal's outcome is ignored. In mode 2, a
  // folder still holding files such as top.txt stays and the call can still return true.
  if (mode == 0 || mode == 2) platform::remove_folder(folder);
  return result;
}

bool copy_file(const char* source, const char* target, bool fail_if_exists) {
  return fits(source) && fits(target) && platform::copy_file(source, target, fail_if_exists);
}

int32_t normalize_path_slashes(char* text) {
  // A null text ends the loop at once, and bytes are replaced in place, so the length never
  // changes.
  for (char* c = text; c != nullptr && *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
  return 0;
}
