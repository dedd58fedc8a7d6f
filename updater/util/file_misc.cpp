// Further path and file routines of the file utilities, over the platform layer and standard C++.
#include "updater/util/file_misc.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "install/file_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/user_folders.h"
#include "updater/util/string_utils.h"

namespace {

// Replaces every `from` in place and counts them, which the copy_with_* and to_* routines return.
int32_t replace_in(std::string& text, char from, char to) {
  int32_t count = 0;
  for (char& c : text)
    if (c == from) {
      c = to;
      ++count;
    }
  return count;
}

// The buffer needs room for the terminator, so the text must be shorter than `size`.
bool copy_out(const std::string& text, char* output, std::size_t size) {
  if (!output || text.size() >= size) return false;
  std::memcpy(output, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// Example: "a/b.tar.gz" gives "b.tar" and ".gz"; ".profile" gives an empty name and ".profile".
// The dot is searched only after the last separator, so "v1.2/readme" has no extension.
int32_t split_file_name(const char* path, char* name, char* extension) {
  if (!path || !name || !extension) return EINVAL;
  const char* start = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  const char* dot = std::strrchr(start, '.');
  const std::string base = dot ? std::string(start, dot) : std::string(start);
  const std::string ext = dot ? std::string(dot) : std::string();
  if (base.size() >= kMaxPath || ext.size() >= kMaxPath) {
    name[0] = extension[0] = '\0';
    return ERANGE;
  }
  std::memcpy(name, base.c_str(), base.size() + 1);
  std::memcpy(extension, ext.c_str(), ext.size() + 1);
  return 0;
}

bool is_absolute_path(const char* path) {
  if (!path) return false;
  char text[kMaxPath];
  // The path is copied into a kMaxPath buffer, which snprintf cuts off if needed, and then trimmed
  // of blanks.
  std::snprintf(text, sizeof text, "%s", path);
  trim_in_place(text);
  if (text[0] == '/') return true;
  // text[1] is read only when text[0] is not the terminator, and text[2] only after text[1] was
  // ':', so no read passes the end.
  if (text[0] != '\0' && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
  return text[0] == '\\' && text[1] == '\\';
}

int32_t copy_with_backslashes(const char* text, std::string& out) {
  // A null text is treated as empty.
  out = text ? text : "";
  return replace_in(out, '/', '\\');
}
int32_t copy_with_slashes(const char* text, std::string& out) {
  out = text ? text : "";
  return replace_in(out, '\\', '/');
}
int32_t to_backslashes(std::string& text) { return replace_in(text, '/', '\\'); }
int32_t to_slashes(std::string& text) { return replace_in(text, '\\', '/'); }
void backslashes_to_slashes(char* text) { to_forward_slashes(text); }
void slashes_to_backslashes(char* text) { to_backward_slashes(text); }

char native_separator() { return '/'; }
char portable_separator() { return '/'; }

// Only '/' separates here, unlike split_file_name. The length is returned even when nothing was
// copied, so a caller can size its buffer.
int32_t file_name_part(const char* path, char* output, std::size_t size) {
  if (!path) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const std::size_t length = std::strlen(name);
  if (output && length < size) std::memcpy(output, name, length + 1);
  return static_cast<int32_t>(length);
}

bool file_can_open(const char* path) { return path && platform::path_kind(path) == platform::PathKind::file; }

bool exe_path(char* output, std::size_t size) {
  if (!output || size == 0) return false;
  // Emptied first, so every failure leaves an empty string.
  output[0] = '\0';
  std::string path;
  if (!platform::executable_path(path) || !copy_out(path, output, size)) return false;
  to_forward_slashes(output);
  return true;
}

bool module_file_path(const void* module, char* output, std::size_t size) {
  if (!output || size == 0) return false;
  output[0] = '\0';
  std::string path;
  // The path must fit both `size` and a kMaxPath buffer.
  if (!platform::module_path(module, path) || path.size() >= size || path.size() >= kMaxPath) return false;
  if (platform::path_kind(path) == platform::PathKind::missing) return false;
  std::memcpy(output, path.c_str(), path.size() + 1);
  to_forward_slashes(output);
  return true;
}

bool module_folder(char* output, std::size_t size) {
  if (!output || size == 0) return false;
  char path[kMaxPath];
  // Null asks for the running program; folder_part's length must be positive and below `size`, or
  // the folder did not fit.
  if (!module_file_path(nullptr, path, sizeof path)) return false;
  to_forward_slashes(path);
  const int32_t length = folder_part(path, output, size);
  return length > 0 && static_cast<std::size_t>(length) < size;
}

int64_t file_size64(const char* path) {
  // Folders and missing paths give -1, as do errors from std::filesystem.
  if (!file_can_open(path)) return -1;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

int32_t file_size(const char* path) {
  const int64_t size = file_size64(path);
  // Keeps the low 32 bits: a 5368709120-byte file reports 1073741824, and sizes from 2^31 up to
  // 2^32 - 1 come out negative.
  return size < 0 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(size));
}

int64_t file_position64(std::FILE* file) {
  const off_t position = file ? ftello(file) : -1;
  // A null file or a failed ftello gives 4294967295, all 32 bits set.
  return position < 0 ? int64_t(4294967295u) : int64_t(position);
}

// Truncated to the low 32 bits, so the failure value reads as -1 here.
int32_t file_position(std::FILE* file) { return static_cast<int32_t>(static_cast<uint32_t>(file_position64(file))); }

bool set_file_position(std::FILE* file, int64_t position) {
  return file && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

int32_t long_path_name(const char* short_path, char* output, std::size_t size) {
  std::string path;
  if (!short_path || !platform::long_path_name(short_path, path)) return 0;
  // A result of length + 1 tells the caller the size the buffer needs.
  if (!copy_out(path, output, size)) return static_cast<int32_t>(path.size() + 1);
  return static_cast<int32_t>(path.size());
}

bool tree_has_no_files(const char* folder) {
  if (!folder) return false;
  std::vector<platform::FolderEntry> entries;
  if (!platform::list_folder(folder, entries)) return false;
  for (const auto& entry : entries) {
    if (!entry.is_folder) return false;
    // The recursion appends the entry's name and '/', so `folder` must end with '/'; the first
    // file found anywhere stops the walk.
    if (!tree_has_no_files((folder + entry.name + "/").c_str())) return false;
  }
  return true;
}

bool make_temp_folder(char* output, std::size_t size) {
  if (!output || size == 0) return false;
  const std::string base = platform::temp_folder();
  std::string path;
  do {
    // The name comes from the steady clock's milliseconds, kept to their low 32 bits and printed
    // in hex.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    char name[32];
    std::snprintf(name, sizeof name, "%x/", static_cast<unsigned>(ticks));
    path = base + name;
    if (path.size() >= size || path.size() >= kMaxPath) return false;
    // When that folder already exists, the thread yields so the clock can move on before the next
    // attempt.
    if (folder_exists(path.c_str())) std::this_thread::yield();
  } while (folder_exists(path.c_str()));
  // Cannot fail here, because the length was checked against `size` above.
  copy_out(path, output, size);
  // make_folders creates every level that ends with '/', which includes the new folder.
  return make_folders(output);
}

void documents_subfolder(const char* name, std::string& output) {
  output = "/";
  std::string documents;
  // "/" is kept when the Documents folder cannot be found.
  if (platform::user_folder(platform::UserFolder::documents, true, documents))
    output = documents + "/" + (name ? name : "") + "/";
}

bool save_buffer_to_file(const void* data, std::size_t length, const char* path) {
  // Null data is accepted only with length 0, which creates or truncates an empty file.
  if (!path || (!data && length > 0)) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, length, file) == length;
  // fclose is checked too, because buffered bytes are written out only when the file is closed.
  return (std::fclose(file) == 0) && written;
}

void list_matching_files(const char* wildcard_path, std::vector<std::string>& list, bool full) {
  list.clear();
  if (!wildcard_path) return;
  const std::string pattern = wildcard_path;
  const auto slash = pattern.rfind('/');
  // The folder part keeps its final '/', so the full names join without an extra separator.
  const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  std::vector<platform::FolderEntry> matches;
  platform::find_matches(pattern, matches);
  for (const auto& match : matches) list.push_back(full ? folder + match.name : match.name);
}

void text_to_units(const char* text, std::vector<uint16_t>& units) {
  units.clear();
  if (!text) return;
  // Example: "A\xC3\xA9" gives the units 0x41 and 0xA9C3.
  for (std::size_t i = 0; text[i] != '\0';) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      units.push_back(byte);
      ++i;
      continue;
    }
    // A lead byte right before the terminator has no partner and is dropped.
    if (text[i + 1] == '\0') break;
    units.push_back(static_cast<uint16_t>(byte | (static_cast<unsigned char>(text[i + 1]) << 8)));
    i += 2;
  }
}

void units_to_text(const std::vector<uint16_t>& units, std::string& text) {
  text.clear();
  for (const uint16_t unit : units) {
    // A unit of 256 or more turns back into its two bytes, low byte first; any smaller unit
    // becomes one byte.
    if (unit >= 256) {
      text += static_cast<char>(unit & 0xFF);
      text += static_cast<char>(unit >> 8);
    } else {
      text += static_cast<char>(unit);
    }
  }
}
