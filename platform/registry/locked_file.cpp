// Linux side of the claimed read-modify-replace: the file's folder held open, the lock file beside the data file
// claimed through that folder, reads that follow no link and stop at a bound, and the atomic replace of the files
// library.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/atomic_file.h"
#include "platform/files/file_system.h"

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

FileStatus from_claim(ClaimResult result, int error) {
  switch (result) {
    case ClaimResult::claimed:
      return FileStatus::ok;
    case ClaimResult::busy:
      return FileStatus::busy;
    case ClaimResult::access_denied:
      return FileStatus::access_denied;
    case ClaimResult::failed:
      break;
  }
  return error == ENOENT || error == ENOTDIR ? FileStatus::not_found : FileStatus::io_error;
}

}  // namespace

FileStatus read_open_file(int fd, std::string* content, std::size_t max_bytes) {
  content->clear();
  struct stat info {};
  FileStatus status = FileStatus::ok;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    status = FileStatus::io_error;
  } else if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
    status = FileStatus::too_large;
  }
  char buffer[65536];
  off_t offset = 0;
  while (status == FileStatus::ok) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) status = status_from_errno(errno);
    if (got <= 0) break;
    if (content->size() + static_cast<std::size_t>(got) > max_bytes) status = FileStatus::too_large;  // it grew
    content->append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  if (status != FileStatus::ok) content->clear();
  return status;
}

FileStatus read_whole_file(const std::string& path, std::string* content, std::size_t max_bytes) {
  content->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return status_from_errno(errno);
  const FileStatus status = read_open_file(fd, content, max_bytes);
  close(fd);
  return status;
}

FileStatus LockedFile::lock(const std::string& path, bool create_folders, std::chrono::milliseconds wait) {
  if (claim_.held() || path.empty()) return FileStatus::io_error;
  std::string folder;
  std::string name;
  if (!split_file_path(path, &folder, &name)) return FileStatus::io_error;
  if (const int error = folder_.open(folder, create_folders); error != 0) return status_from_errno(error);
  struct stat info {};
  if (fstatat(folder_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    return FileStatus::io_error;  // no lock file for it
  }
  int error = 0;
  const FileStatus claimed = from_claim(claim_.claim_in(folder_.fd(), lock_file_of(name), wait, &error), error);
  if (claimed != FileStatus::ok) return claimed;
  // Every writer of the file holds this claim: a temporary file of a write of it is one that was cut short.
  claim_.take_back_cut_writes(name);
  path_ = folder_.path_of(name);
  return claimed;
}

FileStatus LockedFile::read(std::string* content, std::size_t max_bytes) const {
  content->clear();
  if (!claim_.held()) return FileStatus::io_error;
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileStatus::ok : status_from_errno(errno);
  const FileStatus status = read_open_file(fd, content, max_bytes);
  close(fd);
  return status;
}

FileStatus LockedFile::replace(std::string_view content) const {
  if (!claim_.held()) return FileStatus::io_error;
  struct stat folder_info {};
  if (fstat(folder_.fd(), &folder_info) != 0) return status_from_errno(errno);
  AtomicFileWriter writer(path_);
  writer.give_to(folder_info.st_uid, folder_info.st_gid);
  if (writer.open() && writer.write(content.data(), content.size()) && writer.commit()) return FileStatus::ok;
  return status_from_errno(writer.error());
}

const char* file_status_text(FileStatus status) {
  switch (status) {
    case FileStatus::ok:
      return "ok";
    case FileStatus::not_found:
      return "no such file or folder";
    case FileStatus::access_denied:
      return "access denied";
    case FileStatus::busy:
      return claim_result_text(ClaimResult::busy);
    case FileStatus::too_large:
      return "larger than its bound";
    case FileStatus::io_error:
      break;
  }
  return "i/o error";
}

}  // namespace platform
