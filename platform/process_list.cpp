// Process enumeration over /proc: numeric entries, their "exe" links read without following them.
#include "platform/process_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex root_mutex;
std::string& root_storage() {
  static std::string root = "/proc";
  return root;
}

// Returns the id named by a /proc entry, or 0 when the entry is not a process.
uint32_t entry_pid(const char* name) {
  if (name[0] < '1' || name[0] > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(name, &end, 10);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return 0;
  return static_cast<uint32_t>(value);
}

// Reads the whole target of a symbolic link, however long. Returns false with errno set on failure.
bool read_link(const std::string& link, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), &buffer[0], buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      target.swap(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace

void set_proc_root(const std::string& root) {
  std::lock_guard<std::mutex> hold(root_mutex);
  root_storage() = root.empty() ? "/proc" : root;
}

std::string proc_root() {
  std::lock_guard<std::mutex> hold(root_mutex);
  return root_storage();
}

bool list_processes(std::vector<ProcessInfo>& out) {
  out.clear();
  const std::string root = proc_root();
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return false;
  std::vector<uint32_t> pids;
  while (const dirent* entry = ::readdir(dir)) {
    if (const uint32_t pid = entry_pid(entry->d_name)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());

  out.reserve(pids.size());
  for (const uint32_t pid : pids) {
    const std::string process_dir = root + "/" + std::to_string(pid);
    ProcessInfo info;
    info.pid = pid;
    if (read_link(process_dir + "/exe", info.exe_path)) {
      info.state = ExeState::known;
    } else if (errno == EACCES || errno == EPERM) {
      info.state = ExeState::access_denied;
    } else {
      struct stat status;
      if (::stat(process_dir.c_str(), &status) != 0) continue;  // ended while we were reading
      info.state = ExeState::no_image;  // still there but without an image: zombie or kernel thread
    }
    out.push_back(std::move(info));
  }
  return true;
}

}  // namespace platform
