// Many files written whole and put on the disk together: one sync per file system for a batch of them, in place
// of a sync of every file and of its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files/file_status.h"

namespace platform {

// The files an AtomicFileWriter commits through a batch (AtomicFileWriter::sync_with) are renamed into place at
// once and written to the disk when the batch is synced: one syncfs of each file system they lie on, which puts
// every file's data, every name and every folder made on the way on the disk. Until then a power cut can lose
// any of them (a file can be missing, empty or old), while a killed process loses nothing, since the system holds
// what it wrote; so whatever a caller writes through a batch counts as written only once sync() returned true.
// The syncs are of whole file systems: they write other programs' pending data on them too, which costs far less
// than a sync per file (65,535 small files: about 0.5 s against more than a minute). Destroying a batch does not
// sync it. Non-copyable.
class SyncBatch {
 public:
  // A batch is full (full()) at this many files or bytes: a kill or cut before its sync loses at most that much
  // work to do again, and the syncs stay few.
  static constexpr std::size_t kFullFiles = 1024;
  static constexpr std::uint64_t kFullBytes = std::uint64_t(64) << 20;

  SyncBatch() = default;
  ~SyncBatch();
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // The files committed through the batch since its last sync, and their bytes.
  std::size_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }
  // True when the files or bytes since the last sync reached kFullFiles or kFullBytes.
  bool full() const { return files_ >= kFullFiles || bytes_ >= kFullBytes; }

  // Puts every file committed through the batch since its last sync on the disk, and starts a new batch. Returns
  // ok when every file system they lie on synced without reporting an error since the first of those files was
  // created; otherwise the first failure, and what the batch held must be taken as lost. A batch with no file
  // opened through it since the last sync does nothing (the test hook counts no sync).
  FileResult sync();

 private:
  friend class AtomicFileWriter;

  // A file of the batch was created as `fd`: its file system is synced with the batch. The first file of each
  // file system stays open (a second descriptor) until the sync, so that the sync reports any write error on that
  // file system since it was created. Returns false (errno set) when that descriptor cannot be made.
  bool add_file_system_of(int fd);
  // A file of `bytes` was committed through the batch.
  void add_committed(std::uint64_t bytes);

  void close_anchors();

  std::vector<int> anchors_;  // one open file per file system the batch's files lie on
  std::vector<std::uint64_t> devices_;  // the file system of each anchor
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace platform
