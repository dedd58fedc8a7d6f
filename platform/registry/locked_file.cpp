// Linux side of the locked read-modify-replace: open, flock, fstat, then the atomic replace of the files library.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <filesystem>

#include "platform/files/atomic_file.h"

namespace platform {
namespace {

FileStatus status_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileStatus::access_denied;
    default:
      return FileStatus::io_error;
  }
}

// Reads from `fd` at offset 0 to its end.
FileStatus read_fd(int fd, std::string* content) {
  content->clear();
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return status_from_errno(errno);
    }
    if (got == 0) return FileStatus::ok;
    content->append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileStatus read_whole_file(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_from_errno(errno);
  struct stat info {};
  FileStatus status = FileStatus::io_error;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) status = read_fd(fd, content);
  close(fd);
  return status;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor releases the flock
}

FileStatus LockedFile::lock(const std::string& path, bool create_folders) {
  if (fd_ >= 0) return FileStatus::io_error;
  if (create_folders) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_of(path), ignored);
  }
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return status_from_errno(errno);
    int locked;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {};
    struct stat named {};
    if (locked != 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int error = errno;
      close(fd);
      return locked != 0 ? status_from_errno(error) : FileStatus::io_error;
    }
    // Another holder may have renamed a new file over the path while we waited: then we hold a stale lock.
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      path_ = path;
      return FileStatus::ok;
    }
    close(fd);
  }
}

FileStatus LockedFile::read(std::string* content) const {
  if (fd_ < 0) return FileStatus::io_error;
  return read_fd(fd_, content);
}

FileStatus LockedFile::replace(std::string_view content) const {
  if (fd_ < 0) return FileStatus::io_error;
  // The new file gets a name no one else can have taken first, and keeps the locked file's permission bits.
  int error = 0;
  if (write_file_atomically(path_, content.data(), content.size(), &error)) return FileStatus::ok;
  return status_from_errno(error);
}

}  // namespace platform
