// Linux side of the claimed read-modify-replace: the file's folder held open, the lock file beside the data file
// claimed through that folder, reads that follow no link and stop at a bound, and the atomic replace of the files
// library.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"

namespace platform {
namespace {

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
  return status_from_errno(error) == FileStatus::not_found ? FileStatus::not_found : FileStatus::io_error;
}

}  // namespace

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
  if (fd < 0) {
    const FileStatus status = status_from_errno(errno);
    return status == FileStatus::not_found ? FileStatus::ok : status;
  }
  const FileStatus status = read_open_file(fd, max_bytes, content).status();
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

}  // namespace platform
