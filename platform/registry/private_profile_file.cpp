// Linux side of the private profile file: the folder held by a descriptor (HeldFolder) reached along a trusted way,
// the file opened with O_NOFOLLOW and checked with fstat on the descriptor it is read through.
#include "platform/registry/private_profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/bounded_read.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "platform/registry/ini_profile.h"

namespace platform {

PrivateProfileFile::~PrivateProfileFile() { close(); }

void PrivateProfileFile::close() {
  // The claim is let go (its LockedFile destroyed) before the folder it was reached through is
  // closed; the destructor takes the same path.
  claim_.reset();
  folder_.close();
  held_path_.clear();
  text_.clear();
}

ProfileOpen PrivateProfileFile::open(const std::string& path, std::size_t max_bytes, std::string* problem) {
  close();
  // Every failure goes through close(), so a failed open leaves is_open() false and text() empty.
  const auto fail = [&](ProfileOpen result, const std::string& reason) {
    *problem = reason;
    close();
    return result;
  };
  std::string folder;
  std::string name;
  if (!split_file_path(path, &folder, &name)) return fail(ProfileOpen::no_folder, "not a file name");
  std::string way;
  switch (folder_.open_on_trusted_way(folder, &way)) {
    case TrustedWay::ok:
      break;
    case TrustedWay::missing:
      return fail(ProfileOpen::no_folder, way);
    case TrustedWay::untrusted:
      return fail(ProfileOpen::refused, "on its way: " + way);
    case TrustedWay::failed:
      return fail(ProfileOpen::failed, way);
  }
  struct stat info {};
  // Owner and mode are taken from the held descriptor, not looked up again by name.
  if (::fstat(folder_.fd(), &info) != 0) return fail(ProfileOpen::failed, std::strerror(errno));
  if (const char* reason = other_writers(info.st_uid, info.st_mode)) {
    return fail(ProfileOpen::refused, std::string("its folder is ") + reason);
  }
  // Something other than a file under the name is refused before a lock file is made for it.
  if (::fstatat(folder_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    return fail(ProfileOpen::refused, S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file");
  }
  held_path_ = folder_.path_of(name);
  // A claim result other than busy (access_denied or not_found too) is reported as failed.
  const FileStatus claimed = claim_.emplace().lock(held_path_, false);
  if (claimed != FileStatus::ok) {
    return fail(claimed == FileStatus::busy ? ProfileOpen::busy : ProfileOpen::failed, file_status_text(claimed));
  }
  const int fd = ::openat(folder_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const FileResult opened = FileResult::from_errno(errno);
    // A missing file is ok with text_ empty and the claim still held, so write_string() can then
    // write it.
    if (opened == FileStatus::not_found) return ProfileOpen::ok;  // no list yet: empty
    if (opened == FileStatus::link) return fail(ProfileOpen::refused, file_status_text(FileStatus::link));
    return fail(ProfileOpen::failed, opened.text());
  }
  ProfileOpen result = ProfileOpen::ok;
  std::string reason;
  // Each check runs on the descriptor that is read, so a file put under the name after openat
  // cannot pass them unread.
  if (::fstat(fd, &info) != 0) {
    result = ProfileOpen::failed;
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = ProfileOpen::refused;
    reason = "not a regular file";
  } else if (const char* others = other_writers(info.st_uid, info.st_mode)) {
    result = ProfileOpen::refused;
    reason = others;
  } else if (const FileStatus read = read_open_file(fd, max_bytes, &text_).status(); read == FileStatus::too_large) {
    result = ProfileOpen::too_large;
  } else if (read != FileStatus::ok) {
    result = ProfileOpen::failed;
    reason = file_status_text(read);
  }
  ::close(fd);
  // The too_large branch sets no reason above; it is filled in here with the bound given.
  if (result == ProfileOpen::too_large) reason = "larger than " + std::to_string(max_bytes) + " bytes";
  return result == ProfileOpen::ok ? result : fail(result, reason);
}

FileStatus PrivateProfileFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  if (!is_open() || !claim_) return FileStatus::io_error;
  // The edit works on text_ as read at open under this same claim, not on a fresh read; the claim
  // is held for that whole time.
  std::optional<std::string> updated = edit_profile_text(text_, section, key, value);
  if (!updated) return FileStatus::io_error;
  const FileStatus written = claim_->replace(*updated);
  // text_ follows the file only after a successful replace; on failure both keep the old content.
  if (written == FileStatus::ok) text_ = std::move(*updated);
  return written;
}

bool create_private_file(const std::string& path) {
  // O_CREAT with O_EXCL fails when anything exists at the path, a link included, so an existing
  // file is never truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform
