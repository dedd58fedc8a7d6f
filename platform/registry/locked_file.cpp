// Linux side of the claimed read-modify-replace: the lock file beside the data file (made whole with its owner and
// mode, then claimed), reads that follow no link, and the atomic replace of the files library.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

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

// Who may open a lock file: exactly those who may write its folder, and so replace the files in it. Reading is
// withheld from everyone else as well, since a lock taken through a descriptor opened for reading would block the
// writers just the same.
mode_t lock_mode_for(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Makes the lock file `lock` when it is missing: a temporary file of a unique name is given the folder's owner and
// group (as far as this user may) and the mode, then linked under the lock file's name, so that no writer ever
// opens one with the creator's bits. A writer that makes it first wins; any failure is left to the claim to report.
void make_lock_file(const std::string& lock, const std::string& folder, const struct stat& folder_info) {
  struct stat existing {};
  if (lstat(lock.c_str(), &existing) == 0 || errno != ENOENT) return;
  const std::string pattern = folder + "/.zov-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  if (folder_info.st_uid != geteuid() || folder_info.st_gid != getegid()) {
    if (fchown(fd, folder_info.st_uid, folder_info.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), folder_info.st_gid);
  }
  fchmod(fd, lock_mode_for(folder_info));
  close(fd);
  link(name.data(), lock.c_str());  // EEXIST: another writer made it meanwhile, which is as good
  unlink(name.data());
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

FileStatus read_whole_file(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_from_errno(errno);
  struct stat info {};
  FileStatus status = FileStatus::io_error;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) status = read_fd(fd, content);
  close(fd);
  return status;
}

std::string lock_file_of(const std::string& path) { return path + ".lock"; }

FileStatus LockedFile::lock(const std::string& path, bool create_folders, std::chrono::milliseconds wait) {
  if (claim_.held() || path.empty()) return FileStatus::io_error;
  const std::string folder = folder_of(path);
  if (create_folders) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return FileStatus::io_error;  // no lock file for it
  struct stat folder_info {};
  if (stat(folder.c_str(), &folder_info) != 0) return status_from_errno(errno);
  const std::string lock = lock_file_of(path);
  make_lock_file(lock, folder, folder_info);
  int error = 0;
  const FileStatus claimed = from_claim(claim_.claim(lock, wait, lock_mode_for(folder_info), &error), error);
  if (claimed == FileStatus::ok) path_ = path;
  return claimed;
}

FileStatus LockedFile::read(std::string* content) const {
  content->clear();
  if (!claim_.held()) return FileStatus::io_error;
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileStatus::ok : status_from_errno(errno);
  struct stat info {};
  FileStatus status = FileStatus::io_error;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) status = read_fd(fd, content);
  close(fd);
  return status;
}

FileStatus LockedFile::replace(std::string_view content) const {
  if (!claim_.held()) return FileStatus::io_error;
  int error = 0;
  if (write_file_atomically(path_, content.data(), content.size(), &error)) return FileStatus::ok;
  return status_from_errno(error);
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
    case FileStatus::io_error:
      break;
  }
  return "i/o error";
}

}  // namespace platform
