// Linux side of the held folder: one descriptor, names reached again through /proc/self/fd, and missing folders made
// one at a time relative to the folder they are made in.
#include "platform/registry/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_status.h"
#include "platform/files/file_system.h"

namespace platform {
namespace {

// Folders on the way and the folder held are opened for looking up names only (O_PATH): that needs the right to
// pass through a folder, not to list it, just as a path does.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens `name` in the folder `parent`, making it when it is missing (given the owner and group of `parent`,
// make_folder_in). A folder made here is opened without following a link: a link put in its place at once is
// refused, not followed. Returns the descriptor, or -1 with errno set.
int open_or_make(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd >= 0 || status_from_errno(errno) != FileStatus::not_found) return fd;
  const FileResult made = make_folder_in(parent, name, 0755);
  if (!made && made != FileStatus::exists) {
    errno = made.error();
    return -1;
  }
  return ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
}

}  // namespace

HeldFolder::~HeldFolder() { close(); }

void HeldFolder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int HeldFolder::open(const std::string& path, bool create) {
  close();
  const std::string folder = path.empty() ? "." : path;
  if (!create) {
    fd_ = ::open(folder.c_str(), kFolderFlags);
    return fd_ >= 0 ? 0 : errno;
  }
  int fd = ::open(folder[0] == '/' ? "/" : ".", kFolderFlags);
  std::size_t start = 0;
  while (fd >= 0 && start < folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) {
      const int next = open_or_make(fd, folder.substr(start, end - start));
      const int error = errno;
      ::close(fd);
      fd = next;
      errno = error;
    }
    start = end + 1;
  }
  if (fd < 0) return errno != 0 ? errno : EIO;
  fd_ = fd;
  return 0;
}

TrustedWay HeldFolder::open_on_trusted_way(const std::string& path, std::string* problem) {
  close();
  return open_folder_on_trusted_way(path, &fd_, problem);
}

std::string HeldFolder::path_of(std::string_view name) const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + std::string(name);
}

}  // namespace platform
