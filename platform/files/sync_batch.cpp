// Linux implementation of the batched sync: syncfs on a descriptor of each file system, opened before its files
// were written, so that the sync also reports the write errors of the files the system wrote back on its own.
#include "platform/files/sync_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/disk_sync.h"
#include "platform/files/fault_injection.h"

namespace platform {

SyncBatch::~SyncBatch() { close_anchors(); }

void SyncBatch::close_anchors() {
  for (const int fd : anchors_) ::close(fd);
  anchors_.clear();
  devices_.clear();
}

bool SyncBatch::add_file_system_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return true;
  // syncfs reports the errors met on the file system since its descriptor was opened: this one shares the open
  // of the file just created, before a byte of the batch went to that file system.
  const int anchor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (anchor < 0) return false;
  anchors_.push_back(anchor);
  devices_.push_back(device);
  return true;
}

void SyncBatch::add_committed(std::uint64_t bytes) {
  ++files_;
  bytes_ += bytes;
}

FileResult SyncBatch::sync() {
  if (anchors_.empty()) {
    files_ = 0;
    bytes_ = 0;
    return FileResult();
  }
  before_file_change("sync");
  int failure = 0;
  for (const int fd : anchors_) {
    if (sync_file_system(fd) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  }
  close_anchors();
  files_ = 0;
  bytes_ = 0;
  return failure == 0 ? FileResult() : FileResult::from_errno(failure);
}

}  // namespace platform
