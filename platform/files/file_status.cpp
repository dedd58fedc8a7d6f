// The one mapping of the system's error numbers onto file statuses, and their texts.
#include "platform/files/file_status.h"

#include <cerrno>

#include "platform/files/file_claim.h"

namespace platform {

FileStatus status_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::not_found;
    case EACCES:
    case EPERM:
      return FileStatus::access_denied;
    default:
      return FileStatus::io_error;
  }
}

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
      return claim_result_text(ClaimResult::busy);
    case FileStatus::too_large:
      return "larger than its bound";
    case FileStatus::io_error:
      break;
  }
  return "i/o error";
}

}  // namespace platform
