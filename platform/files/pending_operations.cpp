// Linux implementation of the postponed moves and deletions: an INI-style list under a file lock.
#include "platform/files/pending_operations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_system.h"

namespace platform {

namespace {

constexpr const char* kLockFile = "pending_operations.lock";
constexpr const char* kSection = "[rename]";

// Holds an exclusive lock on the system folder's lock file for its lifetime.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = ::open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool make_folder_path(const std::string& folder) {
  for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1))
    if (create_folder(folder.substr(0, pos)) == CreateFolderResult::failed) return false;
  return path_kind(folder) == PathKind::folder;
}

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

bool has_rename_section(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (equal_folded(line.substr(0, 8), kSection)) return true;
  return false;
}

bool path_is_usable(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\n') == std::string::npos &&
         path.find('\r') == std::string::npos;
}

// Carries out one entry. Returns true when it is settled (done or nothing left to do).
bool carry_out(const std::string& target, const std::string& existing, ReplayReport& report) {
  if (path_kind(existing) == PathKind::missing) {
    ++report.dropped;
    return true;
  }
  bool ok;
  if (equal_folded(target, "NUL")) {
    ok = path_kind(existing) == PathKind::folder && !is_symbolic_link(existing)
             ? remove_folder(existing)
             : delete_file(existing) == DeleteResult::deleted;
  } else {
    ok = move_replace(existing, target);
  }
  if (ok) {
    ++report.done;
  } else {
    ++report.kept;
  }
  return ok;
}

void replay_file(const std::string& path, ReplayReport& report) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return;
  std::vector<std::string> remaining;
  bool in_rename = false;
  bool anything_left = false;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] == '[') {
      in_rename = equal_folded(line.substr(0, 8), kSection);
      remaining.push_back(line);
      continue;
    }
    const auto equals = line.find('=');
    if (in_rename && equals != std::string::npos && equals > 0) {
      if (carry_out(line.substr(0, equals), line.substr(equals + 1), report)) continue;
    }
    if (!line.empty()) anything_left = true;
    remaining.push_back(line);
  }
  if (!anything_left) {
    delete_file(path);
    return;
  }
  std::string content;
  for (const auto& line : remaining) content += line + "\n";
  write_file_atomically(path, content);
}

// Whether an entry of the file at `path` names a path under `folder`.
bool file_refers_to(const std::string& path, const std::string& folder) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return false;
  const auto under = [&](const std::string& entry_path) { return entry_path.compare(0, folder.size(), folder) == 0; };
  bool in_rename = false;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] == '[') {
      in_rename = equal_folded(line.substr(0, 8), kSection);
      continue;
    }
    const auto equals = line.find('=');
    if (!in_rename || equals == std::string::npos || equals == 0) continue;
    if (under(line.substr(0, equals)) || under(line.substr(equals + 1))) return true;
  }
  return false;
}

}  // namespace

std::string system_folder() {
  std::string folder;
  if (const char* dir = std::getenv("ZOV_SYSTEM_DIR"); dir && *dir) {
    folder = dir;
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = std::string(state) + "/zov";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folder = std::string(home) + "/.local/state/zov";
  } else {
    return std::string();
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool schedule_at_restart(const std::string& existing, const std::string& new_path) {
  if (!path_is_usable(existing) || path_kind(existing) == PathKind::missing) return false;
  if (!new_path.empty() && (!path_is_usable(new_path) || new_path.find('=') != std::string::npos)) return false;
  const std::string folder = system_folder();
  if (folder.empty() || !make_folder_path(folder)) return false;
  FolderLock lock(folder);
  if (!lock.locked()) return false;

  const std::string path = folder + kPendingOperationsFile;
  std::vector<std::string> lines;
  read_lines(path, lines);
  std::string text;
  if (!has_rename_section(lines)) text = std::string(kSection) + "\n";
  text += (new_path.empty() ? std::string("NUL") : new_path) + "=" + existing + "\n";

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

ReplayReport replay_pending_operations() {
  ReplayReport report;
  const std::string folder = system_folder();
  if (folder.empty() || path_kind(folder) != PathKind::folder) return report;
  FolderLock lock(folder);
  if (!lock.locked()) return report;
  replay_file(folder + kPendingOperationsFile, report);
  replay_file(folder + kWininitFile, report);
  return report;
}

bool pending_operations_refer_to(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string system = system_folder();
  if (system.empty() || path_kind(system) != PathKind::folder) return false;
  FolderLock lock(system);
  return file_refers_to(system + kPendingOperationsFile, folder) || file_refers_to(system + kWininitFile, folder);
}

}  // namespace platform
