// Read-modify-replace under an exclusive claim: the save path of the registry store and of the INI profile writer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/files/file_claim.h"
#include "platform/files/file_status.h"
#include "platform/registry/held_folder.h"

namespace platform {

// Name of the lock file that the writers of the file at `path` claim: `path` + ".lock", beside it.
std::string lock_file_of(const std::string& path);

// One read-modify-replace transaction on the file at `path`, exclusive among every writer of it in any process.
//
// The file's folder is opened once (HeldFolder) and every later step goes through that descriptor: a folder renamed
// away or replaced by a link while the transaction runs cannot send the claim, the read or the write anywhere else.
// The claim is a platform::FileClaim on the lock file lock_file_of(path), never on the file itself: a reader may
// open the file (and take any lock on it) without ever holding its writers up. The lock file belongs to the folder's
// owner and group (as far as this user may give it) and can be opened, for reading too, by exactly those who may
// write the folder, that is who may replace the file: owner, and group or others when the folder lets them write.
// Each claim brings a lock file made while the folder let more users write back to that. It is never removed. The
// kernel ends the claim with its holder, also when the holder is killed. Released by the destructor. Not copyable.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Claims the file at `path` (with `create_folders` its missing folders are made first, as HeldFolder makes them),
  // trying for at most `wait`. The file itself need not exist. Returns ok, busy (held by another writer all along),
  // access_denied (this user may not write here), not_found (no such folder) or io_error (also when `path` names
  // something other than a regular file).
  FileStatus lock(const std::string& path, bool create_folders, std::chrono::milliseconds wait = kSharedFileClaimWait);
  // The claimed file's current content; a missing file is empty. A link in its place is not followed, and a file
  // larger than `max_bytes` is not read. Returns ok, not_a_file, access_denied, too_large or io_error.
  FileStatus read(std::string* content, std::size_t max_bytes) const;
  // Replaces the file's content whole (AtomicFileWriter: a new file beside it with the old file's permission bits,
  // flushed and renamed over it), so the file is either wholly old or wholly new. The new file, like the lock file,
  // belongs to the folder's owner and group as far as this user may give them: the file is whoever's folder it is
  // in, also after an administrator changed it or when one made it. Returns ok, access_denied or io_error (the old
  // file then stays as it was). The claim ends with the destructor.
  FileStatus replace(std::string_view content) const;

 private:
  HeldFolder folder_;
  FileClaim claim_;
  std::string path_;  // the file's name reached through folder_
};

}  // namespace platform
