// PackageFile: one file of a package, loaded from or written to a files folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/package/package_node.h"
#include "updater/package/zip_error.h"

namespace platform {
class SyncBatch;
}

// One file of a package, named by its node's FullName relative to a folder. The node is not owned and must
// outlive the file. Non-copyable.
class PackageFile {
 public:
  explicit PackageFile(PackageNode& node) : node_(node) {}
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Returns true when the node names a file: FullName not empty and not ending with "/" or "\".
  bool isFile() const;

  // Reads folder + FullName whole (once; later calls return true without reading) and stores the MD5 of its
  // bytes in the node. Returns false (see lastError()) when the file does not exist (open_failed), is not a
  // regular file (not_a_file), is 2 GiB or larger (file_too_large) or cannot be read (open_failed).
  bool load(const std::string& folder);

  // Writes size bytes to folder + FullName, creating the folders on the way, replacing any file there through
  // a temporary file of a unique name (platform::AtomicFileWriter), which is synced on its own or, given a
  // `batch`, with the batch (the file is then on the disk only once the batch synced). data may be null only when
  // size is 0 (an empty file). Returns false (errno in lastSystemError()) when the file could not be written; the
  // old file, if any, is then unchanged.
  bool writeTo(const std::string& folder, const uint8_t* data, uint32_t size, platform::SyncBatch* batch = nullptr);

  // The failure of the last load (code ok when none failed).
  const ZipError& lastError() const { return lastError_; }

  // The errno of the last failed writeTo (0 when none failed).
  int lastSystemError() const { return lastError_.system; }

  // Returns the loaded bytes (owned by this object, valid while it lives) and stores their count in size.
  const uint8_t* data(int32_t& size) const;

  // Returns a copy of the node's ZipFileName.
  std::string zipFileName() const { return node_.ZipFileName; }

  // Returns a copy of the node's FullName.
  std::string fullName() const { return node_.FullName; }

 private:
  PackageNode& node_;
  std::vector<uint8_t> data_;
  int32_t size_ = 0;
  bool loaded_ = false;
  ZipError lastError_;
};
