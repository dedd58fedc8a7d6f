// Linux side of the locked read-modify-replace: open, flock, fstat, write, fsync, rename.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <filesystem>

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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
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
  struct stat held {};
  if (fstat(fd_, &held) != 0) return status_from_errno(errno);
  // A fixed temporary name is safe: only the holder of the lock writes it.
  const std::string temporary = path_ + ".tmp";
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, held.st_mode & 07777);
  if (out < 0) return status_from_errno(errno);
  const bool written = fchmod(out, held.st_mode & 07777) == 0 && write_all(out, content) && fsync(out) == 0;
  const int write_error = errno;
  if (close(out) != 0 || !written) {
    unlink(temporary.c_str());
    return written ? FileStatus::io_error : status_from_errno(write_error);
  }
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return status_from_errno(error);
  }
  // Make the rename itself durable.
  const int folder = open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return FileStatus::ok;
}

}  // namespace platform
