// Exclusive claims on names of the named-object folder.
#include "platform/object_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/object_names.h"
#include "platform/segment_file.h"

namespace platform {
namespace {

// A sweep (of this engine's start or another party's) holds the exclusive lock of an unheld claim file for the few
// microseconds it needs to remove it; a claimant that meets it tries again for this long before it says busy.
constexpr auto kSweepGrace = std::chrono::milliseconds(200);
constexpr auto kRetryPause = std::chrono::milliseconds(2);
// Rounds of open, lock and check that a removal between them can cost before the claim gives up.
constexpr int kMaxRounds = 1000;

bool try_exclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when `fd` is still the file named `path` (not removed or replaced since it was opened).
bool still_named(int fd, const std::string& path) {
  struct stat by_fd {}, by_path {};
  if (::fstat(fd, &by_fd) != 0 || by_fd.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev;
}

}  // namespace

ObjectClaimResult ObjectClaim::claim(const std::string& name, std::string* error) {
  release();
  const std::string path = shm_root() + "/" + object_file_name("claim", name);
  const auto grace_end = std::chrono::steady_clock::now() + kSweepGrace;
  for (int round = 0; round < kMaxRounds; ++round) {
    int fd = -1;
    std::string open_error;
    switch (open_object_file(path, O_NONBLOCK, &fd, open_error)) {
      case ObjectFileOpen::opened:
        break;
      case ObjectFileOpen::absent:
        // Made only where nothing stands (O_EXCL), so that what another party puts there meanwhile is looked at
        // again rather than taken.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
          if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
          return ObjectClaimResult::failed;
        }
        break;
      case ObjectFileOpen::refused:
        if (error) *error = open_error;
        return ObjectClaimResult::failed;
    }
    if (!try_exclusive(fd)) {
      const int lock_errno = errno;
      ::close(fd);
      if (lock_errno != EAGAIN && lock_errno != EACCES) {
        if (error) *error = "cannot lock " + path + ": " + std::strerror(lock_errno);
        return ObjectClaimResult::failed;
      }
      if (std::chrono::steady_clock::now() >= grace_end) return ObjectClaimResult::busy;
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // A holder's release or a sweep removed the file between our open and our lock: the name is free again, but
    // this file is not it.
    if (!still_named(fd, path)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    return ObjectClaimResult::claimed;
  }
  if (error) *error = "cannot claim " + path + ": it keeps being removed";
  return ObjectClaimResult::failed;
}

void ObjectClaim::release() {
  if (fd_ < 0) return;
  // Removed while still locked: a claimant that opened this file before finds it unnamed and starts again.
  if (still_named(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace platform
