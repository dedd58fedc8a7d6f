// Moves and deletions now or at the next start, over the platform layer's moves and pending-operations list.
#include "updater/util/scheduled_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "install/file_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "updater/util/string_utils.h"
#include "updater/util/system_utils.h"

namespace {

// Buffer for one read of wininit.ini: fgets takes at most 529 bytes per call, so a longer line is
// read in several pieces and each piece is compared on its own.
constexpr std::size_t kIniLine = 530;

// An entry is carried out at a later start, from another working folder: only absolute one-line paths.
bool usable_in_ini(const char* path) {
  // A relative path such as "dir/a.txt" is refused, and a CR or LF would split the entry over two
  // lines of the file.
  return path[0] == '/' && std::strchr(path, '\n') == nullptr && std::strchr(path, '\r') == nullptr;
}

// Appends one "[rename]" entry to wininit.ini: the section line first when the file has none.
bool append_wininit_entry(const std::string& left, const std::string& right) {
  char ini_path[kMaxPath];
  if (!wininit_ini_path(ini_path, sizeof ini_path)) return false;
  char folder[kMaxPath];
  // The ini's folder is created first so that fopen can create the file there; the result of
  // make_folders is not checked, and a missing folder shows up as fopen failing.
  folder_part(ini_path, folder, sizeof folder);
  make_folders(folder);
  // Mode "a+" allows reading and creates the file when it is missing; every write still goes to
  // the end of the file, whatever the read position.
  std::FILE* file = std::fopen(ini_path, "a+");
  if (!file) return false;
  bool has_section = false;
  char line[kIniLine];
  std::rewind(file);
  // Only the first eight bytes of each line are compared, with case folded, so "[RENAME]" also
  // counts as the section line.
  while (!has_section && std::fgets(line, sizeof line, file))
    has_section = ascii_equal_ignore_case(line, "[rename]", 8);
  // Standard C needs a positioning call between reading and writing on one stream; without it the
  // writes below may fail.
  std::fseek(file, 0, SEEK_END);
  bool ok = true;
  if (!has_section) ok = std::fputs("[rename]\n", file) >= 0;
  ok = ok && std::fprintf(file, "%s=%s\n", left.c_str(), right.c_str()) > 0;
  // fclose runs even after a failed write, and a failing close also fails the result, since
  // buffered output is flushed there.
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace

bool wininit_ini_path(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  const std::string folder = with_final_separator(platform::system_folder());
  if (folder.empty() || folder.size() > kMaxPath) return false;
  const std::string path = folder + platform::kWininitFile;
  // The terminator needs one more byte, so a path of 20 characters needs a size of 21.
  if (path.size() >= size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

bool wininit_rename(const char* existing, const char* new_path) {
  if (!fits_path_buffer(existing) || !fits_path_buffer(new_path) || !usable_in_ini(existing) ||
      !usable_in_ini(new_path)) {
    return false;
  }
  std::string short_existing, short_new;
  if (!platform::short_path_name(existing, short_existing) || !platform::short_path_name(new_path, short_new))
    return false;
  if (short_new.find('=') != std::string::npos) return false;  // the entry could not be read back
  return append_wininit_entry(short_new, short_existing);
}

bool wininit_delete(const char* path) {
  if (!fits_path_buffer(path) || !usable_in_ini(path)) return false;
  std::string short_path;
  if (!platform::short_path_name(path, short_path)) return false;
  return append_wininit_entry("NUL", short_path);
}

int32_t move_file_or_schedule(const char* existing, const char* new_path) {
  if (!fits_path_buffer(existing) || !fits_path_buffer(new_path)) return kFileFailed;
  if (platform::move_no_replace(existing, new_path)) return kFileDoneNow;
  // The immediate move refuses an existing target; only the scheduled move replaces it, through
  // the pending-operations list on NT-based systems and through wininit.ini elsewhere.
  if (is_windows_nt()) return platform::schedule_at_restart(existing, new_path) ? kFileScheduled : kFileFailed;
  return wininit_rename(existing, new_path) ? kFileScheduled : kFileFailed;
}

int32_t delete_file_or_schedule(const char* path) {
  if (!fits_path_buffer(path)) return kFileFailed;
  switch (platform::delete_file(path)) {
    case platform::DeleteResult::deleted:
      return kFileDoneNow;
    // A missing file is reported as failed and nothing is scheduled, since there is nothing to
    // delete later.
    case platform::DeleteResult::not_found:
      return kFileFailed;
    case platform::DeleteResult::failed:
      break;
  }
  // The empty target stands for a deletion in the pending-operations list, as "NUL" does in
  // wininit.ini.
  if (is_windows_nt()) return platform::schedule_at_restart(path, std::string()) ? kFileScheduled : kFileFailed;
  return wininit_delete(path) ? kFileScheduled : kFileFailed;
}
