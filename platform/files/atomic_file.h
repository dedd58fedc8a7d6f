// Replacing a file's content so that readers see either the old or the whole new content, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/file_status.h"

namespace platform {

class SyncBatch;

// Writes a file through a temporary file of a unique name beside it (created exclusively, so no link or file
// planted there is followed or touched), flushed to the disk and renamed over the target only when every write
// succeeded. The temporary name says whose it is (".zov-write-<target's name>~XXXXXX", private_names.h), so that
// the claimant of the target takes back what a write cut short left (FileClaim::take_back_cut_writes). The rename
// replaces a link at the target by the file itself and never writes through it. An existing regular file keeps its
// permission bits, and its owner and group as far as this user may give them (an administrator always can; another
// user keeps a group it belongs to); a new one gets 0644. On failure or destruction before commit the temporary file
// is removed and the target is left exactly as it was. Non-copyable.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Before open(): the new file goes to owner `uid` and group `gid` (as far as give_owner lets this user), new or
  // not, in place of the replaced file's owner and group; only a replaced file that has other names (hard links)
  // keeps its own. For files that belong to whoever owns their folder.
  void give_to(unsigned uid, unsigned gid);

  // Before open(): the file goes on the disk with `batch` (which must outlive the writer) instead of on its own:
  // commit() renames it into place without syncing it or its folder, and it is durable once batch.sync() returned
  // true (sync_batch.h).
  void sync_with(SyncBatch& batch) { batch_ = &batch; }

  // Creates the temporary file. Returns false (see error()) when it cannot be created.
  bool open();

  // Appends `size` bytes. Returns false (see error()) when they could not be written.
  bool write(const void* data, std::size_t size);

  // Flushes the data to the disk (or leaves that to the batch given to sync_with) and renames the temporary file
  // over the target. Returns false (see error()) on failure; the target is then unchanged.
  bool commit();

  // The bytes accepted so far.
  std::uint64_t written() const { return written_; }

  // The errno of the first failure (EIO when the system gave none); 0 while nothing failed.
  int error() const { return error_; }

 private:
  bool flush();
  bool fail(int error);

  std::string path_;
  std::string temp_;
  SyncBatch* batch_ = nullptr;  // sync_with() was called
  bool give_ = false;  // give_to() was called
  unsigned give_uid_ = 0;
  unsigned give_gid_ = 0;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
  int error_ = 0;
  bool committed_ = false;
};

// Gives the file or folder open as `fd` (not O_PATH) the owner `uid` and group `gid` as far as this user may: both
// for an administrator, else the group alone when this user owns it and belongs to that group, else nothing.
void give_owner(int fd, unsigned uid, unsigned gid);

// Writes `size` bytes (data may be null when size is 0) to `path` through an AtomicFileWriter, synced with `batch`
// when one is given (AtomicFileWriter::sync_with). Returns ok when `path` now holds them; otherwise the failure
// (the writer's error()), and `path` is as it was.
FileResult write_file_atomically(const std::string& path, const void* data, std::size_t size,
                                 SyncBatch* batch = nullptr);

// The same for a text.
FileResult write_file_atomically(const std::string& path, const std::string& content);

}  // namespace platform
