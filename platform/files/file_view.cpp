// A read-only view of a whole file's bytes: a private read-only mapping of it.
#include "platform/files/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/files/file_status.h"

namespace platform {

FileView::~FileView() { close(); }

void FileView::close() {
  if (address_ != nullptr) ::munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}

FileViewResult FileView::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return status_from_errno(errno) == FileStatus::not_found ? FileViewResult::missing : FileViewResult::unreadable;
  }
  struct stat info {};
  FileViewResult result = FileViewResult::ok;
  if (::fstat(fd, &info) != 0) {
    result = FileViewResult::unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    result = FileViewResult::not_a_file;
  } else if (static_cast<std::uintmax_t>(info.st_size) > std::numeric_limits<std::size_t>::max()) {
    result = FileViewResult::no_space;
  } else if (info.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      result = status_from_errno(errno) == FileStatus::no_memory ? FileViewResult::no_space : FileViewResult::unreadable;
    } else {
      // Read once from start to end: the system may read ahead and drop what was read.
      ::madvise(address, size, MADV_SEQUENTIAL);
      address_ = address;
      size_ = size;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform
