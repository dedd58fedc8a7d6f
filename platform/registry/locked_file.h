// Whole-file read, and read-modify-replace under an exclusive claim: the save path of the registry store and of
// the INI profile writer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/files/file_claim.h"

namespace platform {

enum class FileStatus {
  ok,
  not_found,
  access_denied,
  busy,  // another writer kept the claim for the whole wait
  io_error,
};

// Reads the whole file at `path` into `*content`. Returns ok, not_found (no such file), access_denied or
// io_error (also for a folder). Takes no lock: writers replace files by rename, so a reader always sees one
// complete version.
FileStatus read_whole_file(const std::string& path, std::string* content);

// Name of the lock file that the writers of the file at `path` claim: `path` + ".lock", beside it.
std::string lock_file_of(const std::string& path);

// One read-modify-replace transaction on the file at `path`, exclusive among every writer of it in any process.
//
// The claim is a platform::FileClaim on the lock file lock_file_of(path), never on the file itself: a reader may
// open the file (and take any lock on it) without ever holding its writers up. The lock file is made with the owner
// and group of its folder (when this user may give them) and can be opened, for reading too, by exactly those who
// may write the folder, that is who may replace the file: owner, and group or others when the folder lets them
// write. It is never removed. The kernel ends the claim with its holder, also when the holder is killed.
// Released by the destructor. Not copyable.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Claims the file at `path` (with `create_folders` its missing folders are made first), trying for at most
  // `wait`. The file itself need not exist. Returns ok, busy (held by another writer all along), access_denied
  // (this user may not write here), not_found (no such folder) or io_error (also when `path` names something
  // other than a regular file).
  FileStatus lock(const std::string& path, bool create_folders, std::chrono::milliseconds wait = kSharedFileClaimWait);
  // The claimed file's current content; a missing file is empty. A link in its place is not followed. Returns
  // ok, access_denied or io_error.
  FileStatus read(std::string* content) const;
  // Replaces the file's content whole (write_file_atomically: a new file beside it with the old file's permission
  // bits, owner and group, flushed and renamed over the path), so the file is either wholly old or wholly new.
  // Returns ok, access_denied or io_error (the old file then stays as it was). The claim ends with the destructor.
  FileStatus replace(std::string_view content) const;

 private:
  FileClaim claim_;
  std::string path_;
};

// Short text of a status ("access denied", "held by another program", ...), for messages. Never null.
const char* file_status_text(FileStatus status);

}  // namespace platform
