// Open-file-description locks and link() publication for named objects.
#include "platform/segment_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/object_names.h"
#include "platform/thread.h"

namespace platform {
namespace {

bool ofd_lock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return false;
  }
  return true;
}

// True when `fd` is still the file published at `path` (not unlinked or replaced since it was opened).
bool still_published(int fd, const std::string& path) {
  struct stat by_fd {}, by_path {};
  if (::fstat(fd, &by_fd) != 0 || by_fd.st_nlink == 0) return false;
  if (::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Creating a private file whose name another party took (a file planted at the name we would use) tries the next
// counter value this many times.
constexpr int kTemporaryNameTries = 64;

std::string temporary_path(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  return folder + "zov." + std::to_string(::getuid()) + ".tmp." + std::to_string(::getpid()) + "." +
         std::to_string(current_thread_id()) + "." + std::to_string(counter++);
}

bool map_file(int fd, std::size_t size, SegmentHandle& out, std::string& error) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    error = errno_text("mmap");
    return false;
  }
  out.address = address;
  out.size = size;
  return true;
}

// Opens the published object. Returns 1 when opened, 0 when there is none (or it was stale), -1 on error.
int open_existing(const std::string& path, SegmentHandle& out, std::string& error) {
  int fd = -1;
  switch (open_object_file(path, 0, &fd, error)) {
    case ObjectFileOpen::opened:
      break;
    case ObjectFileOpen::absent:
      return 0;
    case ObjectFileOpen::refused:
      return -1;
  }
  // Nobody holds it: every holder closed or died before removing it, so the object no longer exists.
  if (ofd_lock(fd, F_WRLCK, false)) {
    if (still_published(fd, path)) ::unlink(path.c_str());
    ::close(fd);
    return 0;
  }
  if (!ofd_lock(fd, F_RDLCK, true)) {
    error = errno_text("lock");
    ::close(fd);
    return -1;
  }
  if (!still_published(fd, path)) {  // removed by its last holder while we waited
    ::close(fd);
    return 0;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    error = "object file has no size: " + path;
    ::close(fd);
    return -1;
  }
  if (!map_file(fd, static_cast<std::size_t>(st.st_size), out, error)) {
    ::close(fd);
    return -1;
  }
  out.fd = fd;
  out.created = false;
  out.path = path;
  return 1;
}

// Builds the object privately and publishes it. Returns 1 when created, 0 when another party published first.
int create_new(const std::string& path, std::size_t size, const SegmentInit& init, SegmentHandle& out,
               std::string& error) {
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kTemporaryNameTries; ++tries) {
    temp = temporary_path(path);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno_text("create");
    return -1;
  }
  if (!ofd_lock(fd, F_RDLCK, false) || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = errno_text("ftruncate");
    ::unlink(temp.c_str());
    ::close(fd);
    return -1;
  }
  if (!map_file(fd, size, out, error)) {
    ::unlink(temp.c_str());
    ::close(fd);
    return -1;
  }
  if (init) init(out.address, size);
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    ::munmap(out.address, out.size);
    out.address = nullptr;
    out.size = 0;
    ::close(fd);
    if (link_errno == EEXIST) return 0;
    errno = link_errno;
    error = errno_text("link");
    return -1;
  }
  out.fd = fd;
  out.created = true;
  out.path = path;
  return 1;
}

}  // namespace

bool open_segment_file(const std::string& path, std::size_t size, const SegmentInit& init, SegmentHandle& out,
                       std::string& error) {
  out = SegmentHandle{};
  if (size == 0) size = 1;
  if (path.empty()) {
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
      error = errno_text("mmap");
      return false;
    }
    out.address = address;
    out.size = size;
    out.created = true;
    if (init) init(address, size);
    return true;
  }
  // Creation and opening race with other parties and with the last holder's removal; each lost race retries.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    int opened = open_existing(path, out, error);
    if (opened != 0) return opened > 0;
    int made = create_new(path, size, init, out, error);
    if (made != 0) return made > 0;
  }
  error = "could not open or create " + path;
  return false;
}

void close_segment_file(SegmentHandle& handle) {
  if (handle.address) ::munmap(handle.address, handle.size);
  if (handle.fd >= 0) {
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(handle.fd, F_OFD_SETLK, &unlock);
    // Only the last holder gets the exclusive lock; it removes the name so the next open creates afresh.
    if (ofd_lock(handle.fd, F_WRLCK, false) && still_published(handle.fd, handle.path)) ::unlink(handle.path.c_str());
    ::close(handle.fd);
  }
  handle = SegmentHandle{};
}

bool remove_if_foreign(const std::string& path, std::string& error) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0 || entry.st_uid == ::geteuid()) return false;
  // unlink and rmdir act on the entry itself, never on what a link names.
  if ((S_ISDIR(entry.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 || errno == ENOENT) return true;
  error = path + " belongs to another user and cannot be removed: " + std::strerror(errno);
  return false;
}

ObjectFileOpen open_object_file(const std::string& path, int extra_flags, int* fd, std::string& error) {
  *fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | extra_flags);
  if (*fd < 0) {
    if (errno == ENOENT) return ObjectFileOpen::absent;
    const std::string open_error = errno_text(("cannot open " + path).c_str());
    if (remove_if_foreign(path, error)) return ObjectFileOpen::absent;
    if (error.empty()) error = open_error;
    return ObjectFileOpen::refused;
  }
  struct stat opened {};
  if (::fstat(*fd, &opened) != 0) {
    error = errno_text(("cannot look at " + path).c_str());
  } else if (opened.st_uid != ::geteuid()) {
    // Checked through the descriptor: the name may have changed hands since the open.
    ::close(*fd);
    *fd = -1;
    error.clear();
    if (!remove_if_foreign(path, error)) {
      if (error.empty()) return ObjectFileOpen::absent;  // gone already, or ours by now: look again
      return ObjectFileOpen::refused;
    }
    return ObjectFileOpen::absent;
  } else if (!S_ISREG(opened.st_mode)) {
    error = path + " is not a regular file";
  } else {
    return ObjectFileOpen::opened;
  }
  ::close(*fd);
  *fd = -1;
  return ObjectFileOpen::refused;
}

bool remove_if_unheld(const std::string& path) {
  int fd = -1;
  std::string error;
  if (open_object_file(path, 0, &fd, error) != ObjectFileOpen::opened) return false;
  bool removed = false;
  if (ofd_lock(fd, F_WRLCK, false)) {
    struct stat st {};
    // A temporary file that is not linked yet is held by its creator, so it is never taken here.
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace platform
