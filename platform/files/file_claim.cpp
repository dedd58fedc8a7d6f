// Linux side of the lock-file claim: open without following links, check what was opened, poll a non-blocking
// flock until the wait ends (flock itself has no time limit).
#include "platform/files/file_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/files/atomic_file.h"
#include "platform/files/file_system.h"

namespace platform {

FileClaim::~FileClaim() { release(); }

FileClaim::FileClaim(FileClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileClaim::release() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor of the open file drops the flock
  fd_ = -1;
}

ClaimResult FileClaim::claim(const std::string& path, std::chrono::milliseconds wait, unsigned mode, int* error) {
  release();
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it is refused below as not a regular file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      static_cast<mode_t>(mode));
  if (fd < 0) {
    const int reason = errno;
    if (error != nullptr) *error = reason;
    return reason == EACCES || reason == EPERM || reason == EROFS ? ClaimResult::access_denied : ClaimResult::failed;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (error != nullptr) *error = EINVAL;
    close(fd);
    return ClaimResult::failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{2};
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return ClaimResult::claimed;
    }
    const int reason = errno;
    if (reason != EWOULDBLOCK && reason != EINTR) {
      if (error != nullptr) *error = reason;
      close(fd);
      return ClaimResult::failed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      close(fd);
      return ClaimResult::busy;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void FileClaim::give_to_folder_owner(const std::string& path) const {
  std::string folder;
  std::string name;
  struct stat held_file {};
  struct stat folder_info {};
  if (fd_ < 0 || !split_file_path(path, &folder, &name) || fstat(fd_, &held_file) != 0 || !S_ISREG(held_file.st_mode) || held_file.st_nlink != 1 ||
      stat(folder.c_str(), &folder_info) != 0) {
    return;
  }
  give_owner(fd_, folder_info.st_uid, folder_info.st_gid);
}

bool FileClaim::still_at(const std::string& path) const {
  struct stat held_file {};
  struct stat named {};
  return fd_ >= 0 && fstat(fd_, &held_file) == 0 && lstat(path.c_str(), &named) == 0 &&
         held_file.st_dev == named.st_dev && held_file.st_ino == named.st_ino;
}

const char* claim_result_text(ClaimResult result) {
  switch (result) {
    case ClaimResult::claimed:
      return "claimed";
    case ClaimResult::busy:
      return "held by another process";
    case ClaimResult::access_denied:
      return "access denied";
    case ClaimResult::failed:
      break;
  }
  return "cannot open the lock file";
}

}  // namespace platform
