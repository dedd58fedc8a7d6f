// Linux implementation of the atomic file replacement: mkostemp beside the target, fsync, rename, fsync folder (or,
// for a file of a batch, the batch's sync in place of both).
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/files/disk_sync.h"
#include "platform/files/fault_injection.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "platform/files/private_names.h"
#include "platform/files/sync_batch.h"

namespace platform {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;  // few system calls for archives written in many small pieces

// The folder a file at `path` is in, as split_file_path gives it ("." for a name alone).
std::string folder_of(const std::string& path) {
  std::string folder, name;
  split_file_path(path, &folder, &name);
  return folder;
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sync_to_disk(fd);
  ::close(fd);
}

}  // namespace

void give_owner(int fd, unsigned uid, unsigned gid) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == uid && info.st_gid == gid) return;
  if (::fchown(fd, uid, gid) == 0) return;
  ::fchown(fd, static_cast<uid_t>(-1), gid);
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {}

void AtomicFileWriter::give_to(unsigned uid, unsigned gid) {
  give_ = true;
  give_uid_ = uid;
  give_gid_ = gid;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFileWriter::fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool AtomicFileWriter::open() {
  if (fd_ >= 0 || committed_) return fail(EBADF);
  if (path_.empty() || path_.back() == '/') return fail(EINVAL);
  before_file_change("write");
  // A hidden name of our own in the target's folder, unique, never the target's name plus a fixed suffix (which an
  // archive entry or another user could have put there first), and saying whose it is: the claimant of the target
  // takes back what a write cut short left (FileClaim::take_back_cut_writes).
  std::string folder;
  std::string target;
  if (!split_file_path(path_, &folder, &target)) return fail(EINVAL);
  std::string pattern =
      folder + (folder.back() == '/' ? "" : "/") + private_name_prefix(PrivateKind::write, target) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  fd_ = fd;
  temp_ = name.data();
  if (batch_ != nullptr && !batch_->add_file_system_of(fd_)) return fail(errno);
  struct stat old_info {};
  const bool keep = ::lstat(path_.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);
  // Owner and group first: changing them clears the set-id bits that fchmod then puts back. The replaced file's
  // owner is kept (an administrator writing a user's file must not take it from the user) unless the caller gives
  // the file away; a file with other names than this one is someone's file linked here, and keeps its owner then too.
  if (give_ && !(keep && old_info.st_nlink > 1)) {
    give_owner(fd_, give_uid_, give_gid_);
  } else if (keep) {
    give_owner(fd_, old_info.st_uid, old_info.st_gid);
  }
  mode_t mode = keep ? (old_info.st_mode & 07777) : mode_t(0644);
  struct stat new_info {};
  if (::fstat(fd_, &new_info) != 0) return fail(errno);
  // Set-id bits are the old owner's to give: a file that changes hands does not take them along.
  if (keep && new_info.st_uid != old_info.st_uid) mode &= ~mode_t(S_ISUID | S_ISGID);
  if (::fchmod(fd_, mode) != 0) return fail(errno);
  buffer_.reserve(kBufferSize);
  return true;
}

bool AtomicFileWriter::flush() {
  const char* data = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t done = ::write(fd_, data, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fail(done < 0 ? errno : ENOSPC);
    data += done;
    left -= static_cast<std::size_t>(done);
  }
  buffer_.clear();
  return true;
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
  if (error_ != 0) return false;
  if (fd_ < 0) return fail(EBADF);
  if (size == 0) return true;
  if (data == nullptr) return fail(EINVAL);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (buffer_.size() == kBufferSize && !flush()) return false;
    const std::size_t slice = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + slice);
    bytes += slice;
    size -= slice;
    written_ += slice;
  }
  return true;
}

bool AtomicFileWriter::commit() {
  if (error_ != 0) return false;
  if (fd_ < 0) return fail(EBADF);
  if (!flush()) return false;
  if (batch_ == nullptr && sync_to_disk(fd_) != 0) return fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  before_file_change("commit");
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(errno);
  committed_ = true;
  if (batch_ != nullptr) {
    batch_->add_committed(written_);
  } else {
    sync_folder(folder_of(path_));
  }
  return true;
}

FileResult write_file_atomically(const std::string& path, const void* data, std::size_t size, SyncBatch* batch) {
  AtomicFileWriter writer(path);
  if (batch != nullptr) writer.sync_with(*batch);
  if (writer.open() && writer.write(data, size) && writer.commit()) return FileResult();
  return FileResult::from_errno(writer.error());
}

FileResult write_file_atomically(const std::string& path, const std::string& content) {
  return write_file_atomically(path, content.data(), content.size());
}

}  // namespace platform
