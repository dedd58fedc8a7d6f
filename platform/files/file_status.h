// How a file operation of the platform layer ended: one status for reads, writes, claims, moves and listings alike,
// and the result every operation of platform/files reports, a status with the system's error number.
#pragma once

#include <string>
#include <utility>

namespace platform {

enum class FileStatus {
  ok,
  not_found,      // no such file, or a folder on the way is missing
  not_a_file,     // something other than a regular file is there (a folder, a pipe, a device)
  access_denied,  // this user may not do it
  busy,           // another holder has it: a claim kept for the whole wait, a lock held now
  too_large,      // the file is larger than the reader's bound
  io_error,
  exists,         // something already has the name
  cross_device,   // the new name is on another file system
  no_memory,      // the process has no memory or address space left for it
  link,           // a symbolic link where none is followed, or links that loop
};

// The status of a failed system call's errno: ENOENT and ENOTDIR are not_found, ENXIO (a socket, or a device or
// pipe with nobody at its other end) and EISDIR (a folder) not_a_file, EACCES and EPERM access_denied, EAGAIN
// (EWOULDBLOCK: a lock another holds) busy, EEXIST exists, EXDEV cross_device, ENOMEM no_memory, ELOOP link, every
// other number io_error. A read-only file system (EROFS) is no matter of this user's rights: it refuses everyone
// until it is mounted for writing again, so what it refused may well work later. The one place where the system's
// error numbers are read as statuses.
FileStatus status_from_errno(int error);

// True when a rename with a flag (no-replace, exchange) failed with the call's own answer for a file system that
// knows no such flag (EINVAL, ENOSYS), not for a reason of the names: the caller falls back to what that file system
// offers.
bool rename_flag_unsupported(int error);

// Short text of a status ("access denied", "held by another process", ...), for messages. Never null.
const char* file_status_text(FileStatus status);

// What a file operation of platform/files returns: ok, or the status of the failure, the system's error number
// behind it (for messages and for callers that tell one number from another) and, for an operation that goes
// through several files or folders (a folder path, a tree), the one it failed at. Converts to true only when ok.
class FileResult {
 public:
  // Success.
  FileResult() = default;
  // A failure of status `status` with the system's error number `error`, at `path` when it names one.
  FileResult(FileStatus status, int error, std::string path = std::string())
      : status_(status), error_(error), path_(std::move(path)) {}
  // The failure of a system call that set `error`: its status is status_from_errno(error).
  static FileResult from_errno(int error, std::string path = std::string()) {
    return FileResult(status_from_errno(error), error, std::move(path));
  }

  bool ok() const { return status_ == FileStatus::ok; }
  explicit operator bool() const { return ok(); }
  FileStatus status() const { return status_; }
  // The system's error number; 0 on success.
  int error() const { return error_; }
  // The file or folder the failure concerns, when the operation names one; empty otherwise.
  const std::string& path() const { return path_; }
  // The failure for a message: "<path>: <the system's text>", or the system's text alone without a path; "" when ok.
  std::string text() const;

  friend bool operator==(const FileResult& result, FileStatus status) { return result.status_ == status; }
  friend bool operator!=(const FileResult& result, FileStatus status) { return result.status_ != status; }

 private:
  FileStatus status_ = FileStatus::ok;
  int error_ = 0;
  std::string path_;
};

}  // namespace platform
