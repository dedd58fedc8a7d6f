// Linux side of the private profile file: the folder held by a descriptor and reached again through
// /proc/self/fd, the file opened with O_NOFOLLOW and checked with fstat on the descriptor it is read through.
#include "platform/registry/private_profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/file_system.h"
#include "platform/registry/ini_profile.h"

namespace platform {
namespace {

// Reads from `fd` to its end, at most `max_bytes` + 1 bytes. Returns false on a read error.
bool read_bounded(int fd, std::size_t max_bytes, std::string* content) {
  content->clear();
  char buffer[65536];
  while (content->size() <= max_bytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    content->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

PrivateProfileFile::~PrivateProfileFile() { close(); }

void PrivateProfileFile::close() {
  claim_.reset();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  held_path_.clear();
  text_.clear();
}

ProfileOpen PrivateProfileFile::open(const std::string& path, std::size_t max_bytes, std::string* problem) {
  close();
  const auto fail = [&](ProfileOpen result, const std::string& reason) {
    *problem = reason;
    close();
    return result;
  };
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(ProfileOpen::no_folder, "not a file name");
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    const int error = errno;
    return fail(error == ENOENT || error == ENOTDIR ? ProfileOpen::no_folder : ProfileOpen::failed,
                std::strerror(error));
  }
  struct stat info {};
  if (::fstat(folder_, &info) != 0) return fail(ProfileOpen::failed, std::strerror(errno));
  if (const char* reason = other_writers(info.st_uid, info.st_mode)) {
    return fail(ProfileOpen::refused, std::string("its folder is ") + reason);
  }
  // Something other than a file under the name is refused before a lock file is made for it.
  if (::fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    return fail(ProfileOpen::refused, S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file");
  }
  held_path_ = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
  const FileStatus claimed = claim_.emplace().lock(held_path_, false);
  if (claimed != FileStatus::ok) {
    return fail(claimed == FileStatus::busy ? ProfileOpen::busy : ProfileOpen::failed, file_status_text(claimed));
  }
  const int fd = ::openat(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return ProfileOpen::ok;  // no list yet: empty
    return fail(error == ELOOP ? ProfileOpen::refused : ProfileOpen::failed,
                error == ELOOP ? "a symbolic link" : std::strerror(error));
  }
  ProfileOpen result = ProfileOpen::ok;
  std::string reason;
  if (::fstat(fd, &info) != 0) {
    result = ProfileOpen::failed;
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = ProfileOpen::refused;
    reason = "not a regular file";
  } else if (const char* others = other_writers(info.st_uid, info.st_mode)) {
    result = ProfileOpen::refused;
    reason = others;
  } else if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
    result = ProfileOpen::too_large;
  } else if (!read_bounded(fd, max_bytes, &text_)) {
    result = ProfileOpen::failed;
    reason = std::strerror(errno);
  } else if (text_.size() > max_bytes) {
    result = ProfileOpen::too_large;  // it grew while it was read
  }
  ::close(fd);
  if (result == ProfileOpen::too_large) reason = "larger than " + std::to_string(max_bytes) + " bytes";
  return result == ProfileOpen::ok ? result : fail(result, reason);
}

FileStatus PrivateProfileFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  if (!is_open() || !claim_) return FileStatus::io_error;
  std::optional<std::string> updated = edit_profile_text(text_, section, key, value);
  if (!updated) return FileStatus::io_error;
  const FileStatus written = claim_->replace(*updated);
  if (written == FileStatus::ok) text_ = std::move(*updated);
  return written;
}

}  // namespace platform
