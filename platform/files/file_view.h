// A read-only view of a whole file's bytes (stands in for CreateFileMapping and MapViewOfFile with read access).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// How opening a view ended.
enum class FileViewResult {
  ok,
  missing,     // no file at the path
  not_a_file,  // a folder, device or pipe
  unreadable,  // it could not be opened or read
  no_space,    // the process has no address space left for it (a memory limit)
};

// The bytes of a regular file, mapped read-only and shared with the page cache: nothing of the file's size is
// allocated, and its pages are read as they are touched and can be dropped again by the system under memory
// pressure. The view is taken of the file as it is when opened; another process that changes the file meanwhile
// may be seen changing it. Non-copyable; the mapping ends with the object.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps the file at `path`, replacing any earlier view. ok also for an empty file (then data() is null).
  FileViewResult open(const std::string& path);

  // The first byte, or null for an empty file or no view; valid until the object is destroyed or reopened.
  const unsigned char* data() const { return static_cast<const unsigned char*>(address_); }
  std::size_t size() const { return size_; }

 private:
  void close();

  void* address_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
