// Linux side of the bounded whole-file reads: a non-blocking open, fstat for the kind and the size, then pread to
// the end of the file or the bound, whichever comes first.
#include "platform/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace platform {
namespace {

// The first block for a file whose size tells nothing (0 for most kernel files), and the least a block grows by:
// the kernel gives an attribute file at most a page.
constexpr std::size_t kFirstGrowth = 4096;

// The failure of the system call that just failed.
FileResult last_failure() { return FileResult::from_errno(errno); }

// pread that goes on after a signal (the call's own retry). Returns the byte count, 0 at the end of the file, -1 with errno on failure.
ssize_t read_at(int fd, std::uint8_t* into, std::size_t bytes, std::size_t offset) {
  ssize_t got = 0;
  do got = ::pread(fd, into, bytes, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

FileResult read_open_block(int fd, std::size_t max_bytes, const ReadBlock& resize, std::size_t* size) {
  *size = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_failure();
  if (!S_ISREG(info.st_mode)) return FileResult(FileStatus::not_a_file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const FileResult too_large(FileStatus::too_large, EFBIG);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large;
  std::size_t capacity = static_cast<std::size_t>(info.st_size);
  std::uint8_t* block = resize(capacity);
  if (block == nullptr && capacity > 0) return FileResult::from_errno(ENOMEM);
  std::size_t got = 0;
  for (;;) {
    if (got == capacity) {
      // The block is full: see whether the file ends here, before asking for more memory.
      std::uint8_t next = 0;
      const ssize_t more = read_at(fd, &next, 1, got);
      if (more < 0) return last_failure();
      if (more == 0) break;
      if (got >= max_bytes) return too_large;
      const std::size_t room = max_bytes - capacity;
      capacity += std::min(room, std::max(capacity, kFirstGrowth));
      block = resize(capacity);
      if (block == nullptr) return FileResult::from_errno(ENOMEM);
      block[got++] = next;
      continue;
    }
    const ssize_t done = read_at(fd, block + got, capacity - got, got);
    if (done < 0) return last_failure();
    if (done == 0) break;  // shorter than its size told: kernel files tell a page
    got += static_cast<std::size_t>(done);
  }
  if (got < capacity) resize(got);
  *size = got;
  return FileResult();
}

// Holds a descriptor for the length of one read.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)),
        error_(path.empty() ? ENOENT : fd_ < 0 ? errno : 0) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
};

// A text as the block of a read.
ReadBlock text_block(std::string* content) {
  return [content](std::size_t length) -> std::uint8_t* {
    try {
      content->resize(length);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return reinterpret_cast<std::uint8_t*>(content->data());
  };
}

FileResult read_into_text(int fd, std::size_t max_bytes, std::string* content) {
  content->clear();
  std::size_t size = 0;
  FileResult result = read_open_block(fd, max_bytes, text_block(content), &size);
  if (!result) std::string().swap(*content);  // gives back what a refused file took
  return result;
}

}  // namespace

FileResult read_whole_file(const std::string& path, std::size_t max_bytes, const ReadBlock& resize,
                           std::size_t* size) {
  *size = 0;
  const OpenFile file(path);
  if (file.fd() < 0) return FileResult::from_errno(file.error());
  return read_open_block(file.fd(), max_bytes, resize, size);
}

FileResult read_whole_file(const std::string& path, std::size_t max_bytes, std::string* content) {
  content->clear();
  const OpenFile file(path);
  if (file.fd() < 0) return FileResult::from_errno(file.error());
  return read_into_text(file.fd(), max_bytes, content);
}

FileResult read_open_file(int fd, std::size_t max_bytes, std::string* content) {
  return read_into_text(fd, max_bytes, content);
}

}  // namespace platform
