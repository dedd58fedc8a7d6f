// Whole-file read, and read-modify-replace under an exclusive lock: the save path of the registry store and of
// the INI profile writer.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class FileStatus {
  ok,
  not_found,
  access_denied,
  io_error,
};

// Reads the whole file at `path` into `*content`. Returns ok, not_found (no such file), access_denied or
// io_error (also for a folder). Takes no lock: writers replace files by rename, so a reader always sees one
// complete version.
FileStatus read_whole_file(const std::string& path, std::string* content);

// Exclusive lock on the file at `path` for one read-modify-replace transaction. The lock is an flock on the file
// itself; since replace() renames a new file over it, lock() checks after locking that the path still names the
// file it locked and otherwise tries again on the new one. Two holders of LockedFile on one path in any processes
// (or threads) therefore run one after the other. Released by the destructor. Not copyable.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens the file (creating it empty, and with `create_folders` its missing folders, when it does not exist)
  // and waits for its lock. Returns ok, access_denied or io_error.
  FileStatus lock(const std::string& path, bool create_folders);
  // The locked file's current content. Returns ok or io_error.
  FileStatus read(std::string* content) const;
  // Replaces the file's content whole (write_file_atomically: a new file beside it with the locked file's
  // permission bits, flushed and renamed over the path), so the file is either wholly old or wholly new. Returns
  // ok, access_denied or io_error (the old file then stays as it was). The lock ends with the destructor.
  FileStatus replace(std::string_view content) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
