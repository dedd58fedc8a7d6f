// Linux implementation of the user's folders (XDG user directories) and of the program's own path.
#include "platform/files/user_folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "platform/files/trusted_way.h"

namespace platform {

namespace {

struct FolderRule {
  UserFolder which;
  const char* xdg_key;       // key in user-dirs.dirs and name of the environment variable
  const char* home_default;  // below the home folder when nothing else names it
};

constexpr FolderRule kRules[] = {
    {UserFolder::documents, "XDG_DOCUMENTS_DIR", "Documents"},
    {UserFolder::videos, "XDG_VIDEOS_DIR", "Videos"},
    {UserFolder::pictures, "XDG_PICTURES_DIR", "Pictures"},
};

// Reads one key of user-dirs.dirs: a line KEY="$HOME/sub" or KEY="/absolute", with shell escapes.
bool read_user_dirs_entry(const std::string& key, const std::string& home, std::string& out) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config == '/') ? std::string(config) + "/user-dirs.dirs"
                                                      : (home.empty() ? std::string() : home + "/.config/user-dirs.dirs");
  if (file.empty()) return false;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    if (value.size() < 2 || value.front() != '"') return false;
    std::string text;
    for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    if (text.compare(0, 5, "$HOME") == 0 && (text.size() == 5 || text[5] == '/')) {
      if (home.empty()) return false;
      text = home + text.substr(5);
    }
    if (text.empty() || text[0] != '/') return false;
    out = text;
    return true;
  }
  return false;
}

}  // namespace

bool private_temp_folder(const std::string& name, std::string& out) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const std::string folder = temp_folder() + name + "-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && status_from_errno(errno) != FileStatus::exists) return false;
  // A link planted under this name is refused even when it leads to a folder of ours.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !is_private_folder(folder)) return false;
  out = folder + "/";
  return true;
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return without_final_separator(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return without_final_separator(found->pw_dir);
  return std::string();
}

std::string user_temp_folder() {
  for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* folder = std::getenv(variable);
    if (folder != nullptr && folder[0] == '/' && is_private_folder_on_trusted_way(folder)) {
      return without_final_separator(folder) + "/";
    }
  }
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = without_final_separator(xdg);
  } else if (const std::string home = home_folder(); !home.empty()) {
    cache = home + "/.cache";
  } else {
    return std::string();
  }
  // The cache folder itself is the user's to make: one made here by an administrator running with a user's home
  // would be the administrator's, and the user's programs could no longer write their own cache. Ours is made only
  // in a cache folder reached along a trusted way, never where another user could have sent it.
  int cache_fd = -1;
  std::string problem;
  if (open_folder_on_trusted_way(cache, &cache_fd, &problem) != TrustedWay::ok) return std::string();
  ::mkdirat(cache_fd, "zov", 0700);
  ::close(cache_fd);
  const std::string folder = cache + "/zov";
  return is_private_folder_on_trusted_way(folder) ? folder + "/" : std::string();
}

bool user_folder(UserFolder which, bool create, std::string& out) {
  const std::string home = home_folder();
  std::string folder;
  if (which == UserFolder::app_data) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') folder = data;
    else if (!home.empty()) folder = home + "/.local/share";
  } else {
    for (const auto& rule : kRules) {
      if (rule.which != which) continue;
      if (!read_user_dirs_entry(rule.xdg_key, home, folder)) {
        const char* variable = std::getenv(rule.xdg_key);
        if (variable && *variable == '/') folder = variable;
        else if (!home.empty()) folder = home + "/" + rule.home_default;
      }
    }
  }
  if (folder.empty()) return false;
  folder = without_final_separator(folder);
  if (create && path_kind(folder) == PathKind::missing && !create_folder_path(folder)) return false;
  if (path_kind(folder) != PathKind::folder) return false;
  out = folder;
  return true;
}

bool executable_path(std::string& out) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool module_path(const void* address_in_module, std::string& out) {
  if (!address_in_module) return executable_path(out);
  Dl_info info{};
  if (::dladdr(address_in_module, &info) == 0 || !info.dli_fname || !*info.dli_fname) return false;
  std::string path = info.dli_fname;
  // The program itself is reported by the name it was started with; ask the kernel for its full path.
  if (path.find('/') == std::string::npos || path[0] != '/') {
    std::string exe;
    if (executable_path(exe)) path = exe;
  }
  out = path;
  return true;
}

}  // namespace platform
