// Linux side of the claimed read-modify-replace: the file's folder held open, the lock file beside the data file
// (made whole with its owner and mode, then claimed), reads that follow no link and stop at a bound, and the atomic
// replace of the files library.
#include "platform/registry/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_system.h"

namespace platform {
namespace {

// Who may open a lock file: exactly those who may write its folder, and so replace the files in it. Reading is
// withheld from everyone else as well, since a lock taken through a descriptor opened for reading would block the
// writers just the same.
mode_t lock_mode_for(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Makes the lock file `lock` in `folder` when it is missing: a temporary file of a unique name is given the folder's
// owner and group (as far as this user may) and the mode, then linked under the lock file's name, so that no writer
// ever opens one with the creator's bits. A writer that makes it first wins; any failure is left to the claim to
// report. A lock file that is there is brought back to the folder's owner, group and writers: one made while the
// folder let more users write would otherwise let them hold the writers up after the folder was made stricter.
void make_lock_file(const HeldFolder& folder, const std::string& lock, const struct stat& folder_info) {
  const mode_t mode = lock_mode_for(folder_info);
  struct stat info {};
  if (fstatat(folder.fd(), lock.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode)) return;  // never opened: the claim refuses it
    const int existing = openat(folder.fd(), lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0) return;
    // Only a file of this one name: a hard link planted there is some other file, never to be given away.
    if (fstat(existing, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
      give_owner(existing, folder_info.st_uid, folder_info.st_gid);
      if ((info.st_mode & 07777) != mode) fchmod(existing, mode);
    }
    close(existing);
    return;
  }
  if (errno != ENOENT) return;
  const std::string pattern = folder.path_of(".zov-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  give_owner(fd, folder_info.st_uid, folder_info.st_gid);
  fchmod(fd, mode);
  close(fd);
  link(name.data(), folder.path_of(lock).c_str());  // EEXIST: another writer made it meanwhile, which is as good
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

std::string lock_file_of(const std::string& path) { return path + ".lock"; }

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
  struct stat folder_info {};
  if (fstat(folder_.fd(), &folder_info) != 0) return status_from_errno(errno);
  const std::string lock = lock_file_of(name);
  make_lock_file(folder_, lock, folder_info);
  int error = 0;
  const FileStatus claimed =
      from_claim(claim_.claim(folder_.path_of(lock), wait, lock_mode_for(folder_info), &error), error);
  if (claimed == FileStatus::ok) path_ = folder_.path_of(name);
  return claimed;
}

FileStatus LockedFile::read(std::string* content, std::size_t max_bytes) const {
  content->clear();
  if (!claim_.held()) return FileStatus::io_error;
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileStatus::ok : status_from_errno(errno);
  const FileStatus status = read_open_file(fd, max_bytes, content);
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
