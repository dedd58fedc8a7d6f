// How a file operation of the platform layer ended: one status for reads, claims and replacements alike.
#pragma once

namespace platform {

enum class FileStatus {
  ok,
  not_found,      // no such file, or a folder on the way is missing
  not_a_file,     // something other than a regular file is there (a folder, a pipe, a device)
  access_denied,  // this user may not do it
  busy,           // another writer kept the claim for the whole wait
  too_large,      // the file is larger than the reader's bound
  io_error,
};

// The status of a failed system call's errno: ENOENT and ENOTDIR are not_found, EACCES and EPERM access_denied,
// every other number io_error. A read-only file system (EROFS) is no matter of this user's rights: it refuses
// everyone until it is mounted for writing again, so what it refused may well work later.
FileStatus status_from_errno(int error);

// Short text of a status ("access denied", "held by another process", ...), for messages. Never null.
const char* file_status_text(FileStatus status);

}  // namespace platform
