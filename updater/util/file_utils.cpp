// File utilities shared by the updater and the copier, over the platform layer's file operations.
#include "updater/util/file_utils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "platform/files/user_folders.h"
#include "updater/util/string_utils.h"
#include "updater/util/system_utils.h"

namespace {

constexpr std::size_t kIniLine = 530;

// True when the text fits a path buffer (kMaxPath) with its terminator.
bool fits(const std::string& path) { return path.size() < kMaxPath; }
// A null path never fits.
bool fits(const char* path) { return path && std::strlen(path) < kMaxPath; }

bool make_one_folder(const std::string& path) {
  // Every result other than failed counts as success, so the call can also succeed when the folder
  // is already there.
  return platform::create_folder(path) != platform::CreateFolderResult::failed;
}

// An entry is carried out at a later start, from another working folder: only absolute one-line paths.
bool usable_in_ini(const char* path) {
  // Each entry is one line of the file and is read at a later start, so the path must be absolute
  // and contain no line breaks.
  return path[0] == '/' && std::strchr(path, '\n') == nullptr && std::strchr(path, '\r') == nullptr;
}

// Appends one "[rename]" entry to wininit.ini: the section line first when the file has none.
bool append_wininit_entry(const std::string& left, const std::string& right) {
  char ini_path[kMaxPath];
  if (!wininit_ini_path(ini_path, sizeof ini_path)) return false;
  char folder[kMaxPath];
  // The ini file's folder is created first, because fopen does not create folders.
  folder_part(ini_path, folder, sizeof folder);
  make_folders(folder);
  // In "a+" mode the file is created when missing, reading starts wherever the stream is placed,
  // and every write goes to the end.
  std::FILE* file = std::fopen(ini_path, "a+");
  if (!file) return false;
  bool has_section = false;
  char line[kIniLine];
  // The scan for the section line starts at the beginning of the file.
  std::rewind(file);
  while (!has_section && std::fgets(line, sizeof line, file))
    has_section = ascii_equal_ignore_case(line, "[rename]", 8);
  // C streams require a seek between reading and writing; this also places the stream at the end.
  std::fseek(file, 0, SEEK_END);
  bool ok = true;
  if (!has_section) ok = std::fputs("[rename]\n", file) >= 0;
  ok = ok && std::fprintf(file, "%s=%s\n", left.c_str(), right.c_str()) > 0;
  // fclose is checked, because a failed flush means the entry may be missing from the file.
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace

bool make_folder(const char* path) { return fits(path) && make_one_folder(path); }

// Creates each prefix that ends at a separator: "/a/b/c" creates "/a" and "/a/b", and "/a/b/c/"
// also creates "/a/b/c". '\\' is looked for only once no '/' remains, and only the last creation
// decides the result.
bool make_folders(const char* path) {
  if (!path || std::strlen(path) > kMaxPath) return false;
  const std::string text = path;
  bool result = true;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t separator = text.find('/', position);
    if (separator == std::string::npos) separator = text.find('\\', position);
    if (separator == std::string::npos) break;
    // A separator at position 0 (the leading '/') is skipped, so no empty name is created.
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
  std::string text = path;
  // A final '/' is dropped before the folder is looked up.
  if (text.back() == '/') text.pop_back();
  return platform::path_kind(text) == platform::PathKind::folder;
}

bool path_exists(const char* path) { return fits(path) && platform::path_kind(path) != platform::PathKind::missing; }

int32_t first_match_is_folder(const char* path) {
  if (!path) return -1;
  // The path must end with a separator for "*.*" to list its contents; the result is 1 or 0 for
  // the first match and -1 on errors.
  const std::string pattern = std::string(path) + "*.*";
  if (!fits(pattern)) return -1;
  std::vector<platform::FolderEntry> matches;
  if (!platform::find_matches(pattern, matches)) return -1;
  return matches.front().is_folder ? 1 : 0;
}

// With `flat` zero, sub-folders are created in the target and copied recursively; with any other
// value they are not walked. Both `source` and `target` must end with '/'.
bool copy_folder_tree(const char* source, const char* target, int32_t flat) {
  if (!source || !target || !fits(std::string(source) + "*.*")) return false;
  std::vector<platform::FolderEntry> entries;
  if (!platform::find_matches(std::string(source) + "*.*", entries)) return false;
  bool result = true;
  for (const auto& entry : entries) {
    // "." and ".." are skipped, or the walk would recurse into the folder itself and its parent.
    if (entry.name == "." || entry.name == "..") continue;
    const std::string from = source + entry.name;
    const std::string to = target + entry.name;
    if (entry.is_folder && flat == 0) {
      const std::string from_folder = from + "/";
      const std::string to_folder = to + "/";
      if (!fits(from_folder) || !fits(to_folder) || !make_one_folder(to_folder)) {
        result = false;
        continue;
      }
      // A failed entry does not stop the walk; `result` collects every failure and is returned at
      // the end.
      result = copy_folder_tree(from_folder.c_str(), to_folder.c_str(), 0) && result;
    } else {
      result = fits(from) && fits(to) && platform::copy_file(from, to, false) && result;
    }
  }
  return result;
}

// Mode 0 deletes files and removes folders, mode 1 deletes only files, and mode 2 only removes
// folders, which works only when they are empty. The same mode applies at every level.
bool delete_folder_tree(const char* folder, int32_t mode) {
  if (!folder || !fits(std::string(folder) + "*.*")) return false;
  std::vector<platform::FolderEntry> entries;
  if (!platform::find_matches(std::string(folder) + "*.*", entries)) return false;
  bool result = true;
  for (const auto& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + entry.name;
    if (entry.is_folder) {
      const std::string sub = path + "/";
      result = fits(sub) && delete_folder_tree(sub.c_str(), mode) && result;
    } else if (mode == 0 || mode == 1) {
      if (!fits(path)) {
        result = false;
        continue;
      }
      // The file is made writable first, since a read-only file may refuse to be deleted.
      platform::make_writable(path);
      result = platform::delete_file(path) == platform::DeleteResult::deleted && result;
    }
  }
  // The result of removing the folder is ignored; only failures with entries show in the return
  // value.
  if (mode == 0 || mode == 2) platform::remove_folder(folder);
  return result;
}

bool copy_file(const char* source, const char* target, bool fail_if_exists) {
  return fits(source) && fits(target) && platform::copy_file(source, target, fail_if_exists);
}

bool wininit_ini_path(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  std::string folder = platform::system_folder();
  // The system folder needs room for at least one more character of the file name.
  if (folder.empty() || folder.size() > kMaxPath - 1) return false;
  if (folder.back() != '/') folder += '/';
  const std::string path = folder + platform::kWininitFile;
  if (path.size() >= size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// The entry is written as "new=existing", both in short-name form, and is carried out at the next
// start.
bool wininit_rename(const char* existing, const char* new_path) {
  if (!fits(existing) || !fits(new_path) || !usable_in_ini(existing) || !usable_in_ini(new_path)) return false;
  std::string short_existing, short_new;
  if (!platform::short_path_name(existing, short_existing) || !platform::short_path_name(new_path, short_new))
    return false;
  // An '=' in the left side would split the key when the line is read back.
  if (short_new.find('=') != std::string::npos) return false;  // the entry could not be read back
  return append_wininit_entry(short_new, short_existing);
}

bool wininit_delete(const char* path) {
  if (!fits(path) || !usable_in_ini(path)) return false;
  std::string short_path;
  if (!platform::short_path_name(path, short_path)) return false;
  // "NUL" takes the place of a new name, so the entry deletes the file instead of renaming it.
  return append_wininit_entry("NUL", short_path);
}

// Moves the file now when possible; otherwise the move is scheduled through the platform on
// Windows NT, or as a wininit.ini entry.
int32_t move_file_or_schedule(const char* existing, const char* new_path) {
  if (!fits(existing) || !fits(new_path)) return kFileFailed;
  if (platform::move_no_replace(existing, new_path)) return kFileDoneNow;
  if (is_windows_nt()) return platform::schedule_at_restart(existing, new_path) ? kFileScheduled : kFileFailed;
  return wininit_rename(existing, new_path) ? kFileScheduled : kFileFailed;
}

int32_t delete_file_or_schedule(const char* path) {
  if (!fits(path)) return kFileFailed;
  switch (platform::delete_file(path)) {
    case platform::DeleteResult::deleted:
      return kFileDoneNow;
    case platform::DeleteResult::not_found:
      // A file that is not there is reported as a failure, not as done.
      return kFileFailed;
    case platform::DeleteResult::failed:
      break;
  }
  if (is_windows_nt()) return platform::schedule_at_restart(path, std::string()) ? kFileScheduled : kFileFailed;
  return wininit_delete(path) ? kFileScheduled : kFileFailed;
}

bool module_file_path(const void* module, char* output, std::size_t size) {
  // Emptied first, so every failure leaves an empty string.
  if (!output || size == 0) return false;
  output[0] = '\0';
  std::string path;
  if (!platform::module_path(module, path) || path.size() >= size || path.size() >= kMaxPath) return false;
  if (platform::path_kind(path) == platform::PathKind::missing) return false;
  std::memcpy(output, path.c_str(), path.size() + 1);
  to_forward_slashes(output);
  return true;
}

bool module_folder(char* output, std::size_t size) {
  if (!output || size == 0) return false;
  char path[kMaxPath];
  // Null asks for the running program; the folder must have a positive length and fit `size`.
  if (!module_file_path(nullptr, path, sizeof path)) return false;
  to_forward_slashes(path);
  const int32_t length = folder_part(path, output, size);
  return length > 0 && static_cast<std::size_t>(length) < size;
}

// Always returns 0, whatever the text holds.
int32_t normalize_path_slashes(char* text) {
  to_forward_slashes(text);
  return 0;
}
