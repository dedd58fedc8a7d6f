// Replacing a file's content so that readers see either the old or the whole new content, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Writes a file through a temporary file of a unique name beside it (created exclusively, so no link or file
// planted there is followed or touched), flushed to the disk and renamed over the target only when every write
// succeeded. The rename replaces a link at the target by the file itself and never writes through it. An
// existing regular file keeps its permission bits, and its owner and group as far as this user may give them (an
// administrator always can; another user keeps a group it belongs to); a new one gets 0644. On failure or
// destruction before commit the temporary file is removed and the target is left exactly as it was. Non-copyable.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file. Returns false (see error()) when it cannot be created.
  bool open();

  // Appends `size` bytes. Returns false (see error()) when they could not be written.
  bool write(const void* data, std::size_t size);

  // Flushes the data to the disk and renames the temporary file over the target. Returns false (see error())
  // on failure; the target is then unchanged.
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
  int fd_ = -1;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
  int error_ = 0;
  bool committed_ = false;
};

// Writes `size` bytes (data may be null when size is 0) to `path` through an AtomicFileWriter. Returns true when
// `path` now holds them; on false the errno is stored in *error when given and `path` is as it was.
bool write_file_atomically(const std::string& path, const void* data, std::size_t size, int* error = nullptr);

// The same for a text.
bool write_file_atomically(const std::string& path, const std::string& content);

}  // namespace platform
