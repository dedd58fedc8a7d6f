// The one mapping of the system's error numbers onto file statuses, and their texts.
#include "platform/files/file_status.h"

#include <cerrno>
#include <cstring>

#include "platform/files/file_claim.h"

namespace platform {

// Every errno that has no case of its own, EROFS and ENOSPC among them, falls to io_error. The
// caller still keeps the number itself in the FileResult.
FileStatus status_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::not_found;
    case ENXIO:
    case EISDIR:
      return FileStatus::not_a_file;
    case EACCES:
    case EPERM:
      return FileStatus::access_denied;
    case EAGAIN:
      return FileStatus::busy;
    case EEXIST:
      return FileStatus::exists;
    case EXDEV:
      return FileStatus::cross_device;
    case ENOMEM:
      return FileStatus::no_memory;
    case ELOOP:
      return FileStatus::link;
    default:
      return FileStatus::io_error;
  }
}

// Only these two numbers mean the flag itself was refused. Any other errno, such as EEXIST or
// EXDEV, is an answer about the names and goes back to the caller as it is.
bool rename_flag_unsupported(int error) { return error == EINVAL || error == ENOSYS; }

const char* file_status_text(FileStatus status) {
  switch (status) {
    case FileStatus::ok:
      return "ok";
    case FileStatus::not_found:
      return "no such file or folder";
    case FileStatus::not_a_file:
      return "not a regular file";
    case FileStatus::access_denied:
      return "access denied";
    case FileStatus::busy:
      // The text is borrowed from the claim results, so a busy file and a busy claim read the same
      // in messages.
      return claim_result_text(ClaimResult::busy);
    case FileStatus::too_large:
      return "larger than its bound";
    case FileStatus::exists:
      return "already exists";
    case FileStatus::cross_device:
      return "on another file system";
    case FileStatus::no_memory:
      return "out of memory";
    case FileStatus::link:
      return "a symbolic link";
    case FileStatus::io_error:
      // io_error breaks out of the switch so that the final return also covers a value outside the
      // enum's members.
      break;
  }
  return "i/o error";
}

std::string FileResult::text() const {
  if (ok()) return std::string();
  // The system's text wins whenever an error number is set. FileResult(FileStatus::too_large, 0)
  // has none, so it reads "larger than its bound".
  const std::string system_text = error_ != 0 ? std::strerror(error_) : file_status_text(status_);
  return path_.empty() ? system_text : path_ + ": " + system_text;
}

}  // namespace platform
