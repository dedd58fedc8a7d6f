// Object name escaping and the sweep of objects that nobody holds.
#include "platform/object_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/ascii_hex.h"
#include "platform/segment_file.h"

namespace platform {

std::string shm_root() {
  const char* root = std::getenv("ZOV_SHM_DIR");
  return (root && *root) ? std::string(root) : std::string("/dev/shm");
}

std::string object_file_name(const std::string& kind, const std::string& name) {
  std::string escaped;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      append_ascii_hex(escaped, c, true);
    }
  }
  if (escaped.size() > 180) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    escaped = escaped.substr(0, 160) + tail;
  }
  return "zov." + std::to_string(::getuid()) + "." + kind + "." + escaped;
}

namespace {

// A creator's private file "zov.<uid>.tmp.<pid>.<tid>.<n>" is unlocked for a moment after it is made; while its
// process lives it is a creation in progress, not a leftover.
bool creation_in_progress(const std::string& file, const std::string& prefix) {
  const std::string temporary = prefix + "tmp.";
  if (file.compare(0, temporary.size(), temporary) != 0) return false;
  const long pid = std::strtol(file.c_str() + temporary.size(), nullptr, 10);
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

int sweep_stale_objects() {
  const std::string root = shm_root();
  const std::string prefix = "zov." + std::to_string(::getuid()) + ".";
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string file = entry->d_name;
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = root + "/" + file;
    if (creation_in_progress(file, prefix)) {
      std::string stays;  // only what another user put at the name goes
      remove_if_foreign(path, stays);
      continue;
    }
    if (remove_if_unheld(path)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform
