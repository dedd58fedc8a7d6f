// Drive, volume and disc routines: the failure results where Linux has no drive letters, and the disc-folder test.
#include "updater/util/drive_utils.h"

#include <cstring>
#include <string>

#include "install/file_utils.h"
#include "platform/files/path_text.h"
#include "updater/util/string_utils.h"

char cdrom_drive_letter(int32_t) { return 0; }
char cdrom_drive_by_device(int32_t) { return 0; }
uint32_t volume_serial(char) { return 0; }

// The output is emptied before returning, so a caller that reads it despite the false result sees
// an empty label.
bool volume_label(char, char* output, std::size_t size) {
  if (output && size > 0) output[0] = '\0';
  return false;
}

bool disk_space(char, uint64_t* free_bytes, uint64_t* total_bytes) {
  if (free_bytes) *free_bytes = 0;
  if (total_bytes) *total_bytes = 0;
  return false;
}

bool is_hd_dvd_drive(char) { return false; }
bool is_bluray_drive(char) { return false; }
bool is_fat_volume(char) { return false; }
int32_t file_system_kind(char) { return 0; }
bool is_removable_drive(const char*) { return false; }
bool is_fixed_drive(const char*) { return false; }
bool query_storage_property(void*, void*) { return false; }
bool is_internal_fixed_drive(const char*) { return false; }

namespace {

// Both separators are accepted, because the path may use either.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Compares, ignoring ASCII case, the `length` characters that end at `end`; a text shorter than
// the name never matches.
bool ends_with_name(const std::string& text, std::size_t end, const char* name) {
  const std::size_t length = std::strlen(name);
  return end >= length && ascii_equal_ignore_case(text.c_str() + end - length, name, length);
}

}  // namespace

// Example with strip: "/media/Film/VIDEO_TS" has no final slash, so end is 20 and name_length is
// 8; the title is "Film", the cut at 12 is moved back over the '/', and path becomes "/media/Film"
// (result 0). With "/media/Film/VIDEO_TS/", path becomes "/media/Film/".
int32_t disc_root_kind(char* path, std::size_t path_size, bool strip, char* title, std::size_t title_size) {
  if (title && title_size > 0) title[0] = '\0';
  if (!path) return 0;
  const std::string text = path;
  const bool final_slash = !text.empty() && text.back() == '/';
  // The end excludes one final '/', so "…/BDMV/" and "…/BDMV" are tested alike.
  const std::size_t end = text.size() - (final_slash ? 1 : 0);
  const bool dvd = ends_with_name(text, end, "VIDEO_TS");
  // Blu-ray is tested only when the name is not VIDEO_TS.
  const bool bluray = !dvd && ends_with_name(text, end, "BDMV");
  const std::size_t name_length = dvd ? 8 : (bluray ? 4 : 0);

  // The folder that holds the disc folder (or the path itself): its last name is the title.
  const std::string holder = platform::without_final_separator(text.substr(0, end - name_length));
  if (title && title_size > 0) {
    std::size_t start = holder.find_last_of("/\\");
    std::string name = start == std::string::npos ? holder : holder.substr(start + 1);
    // A name ending in ':' is a drive, which has no title.
    if (name.empty() || name.back() == ':') name.clear();  // a root has no title
    // The title is written only when it fits with its terminator; otherwise it stays empty from
    // the top.
    if (name.size() < title_size) std::memcpy(title, name.c_str(), name.size() + 1);
  }

  if (dvd || bluray) {
    if (strip) {
      std::size_t cut = end - name_length;
      // Without a final slash the separator before the disc folder's name is cut as well; with
      // one, the holder keeps its slash.
      if (!final_slash && cut > 0 && is_separator(text[cut - 1])) --cut;
      path[cut] = '\0';
    }
    return dvd ? 0 : 2;
  }
  // For any other path the Blu-ray sub-folder is probed on disk, joined with or without an added
  // '/' depending on how the path ends.
  const std::string bluray_folder = final_slash ? text + "BDMV/" : text + "/BDMV";
  const bool has_bluray = folder_exists(bluray_folder.c_str());
  if (!strip) {
    const std::string replaced = has_bluray ? bluray_folder : (final_slash ? text + "VIDEO_TS/" : text + "/VIDEO_TS");
    // The extended path is written only when it fits `path_size` with its terminator.
    if (replaced.size() < path_size) std::memcpy(path, replaced.c_str(), replaced.size() + 1);
  }
  return has_bluray ? 2 : 0;
}
