// Linux side of the trusted way: a walk from "/" with openat(O_PATH | O_NOFOLLOW), each step checked with fstat on
// the descriptor the walk goes on from, links read through a descriptor of the link itself.
#include "platform/files/trusted_way.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"

namespace platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Folders are opened for looking up names only: that needs the right to pass through a folder, not to list it,
// just as a path does. A link is opened as itself, never followed by the kernel.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// A descriptor closed when it goes out of scope, unless handed on with release().
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The names of `path`, in order; empty names and "." are left out.
std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// `folder` + "/" + `name` as a path for messages, ".." taken back.
std::string step_path(const std::string& folder, const std::string& name) {
  if (name == "..") {
    const std::size_t slash = folder.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The text of the link open as `link` (opened with O_PATH | O_NOFOLLOW). Returns 0, or the errno of the failure.
int read_link(int link, std::string* target) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target->assign(buffer.data(), static_cast<std::size_t>(length));
      return 0;
    }
    if (buffer.size() >= (std::size_t(1) << 16)) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

const char* way_problem(unsigned owner_id, unsigned mode) {
  if (owner_id != 0 && owner_id != ::geteuid()) return "owned by another user";
  const bool sticky_of_the_administrator = owner_id == 0 && (mode & S_ISVTX) != 0;
  if ((mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_of_the_administrator) return "writable by other users";
  return nullptr;
}

TrustedWay open_folder_on_trusted_way(const std::string& path, int* fd, std::string* problem) {
  *fd = -1;
  std::string where = "/";  // the folder held, as a path for messages
  const auto fail = [&](TrustedWay result, const std::string& at, const std::string& why) {
    *problem = at + ": " + why;
    return result;
  };
  const auto fail_errno = [&](const std::string& at, int error) {
    return fail(status_from_errno(error) == FileStatus::not_found ? TrustedWay::missing : TrustedWay::failed, at,
                std::strerror(error));
  };
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return fail(TrustedWay::failed, ".", error.message());
    absolute = current.string() + "/" + path;
  }
  std::deque<std::string> names = names_of(absolute);
  Descriptor folder;
  // Starts the walk again at "/": at the beginning, and for a link to an absolute path.
  const auto from_root = [&]() {
    where = "/";
    folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
      return fail(TrustedWay::failed, "/", std::strerror(errno));
    }
    if (const char* why = way_problem(info.st_uid, info.st_mode)) return fail(TrustedWay::untrusted, "/", why);
    return TrustedWay::ok;
  };
  if (const TrustedWay started = from_root(); started != TrustedWay::ok) return started;
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const std::string at = step_path(where, name);
    Descriptor next(::openat(folder.get(), name.c_str(), kStepFlags));
    struct stat info {};
    if (next.get() < 0 || ::fstat(next.get(), &info) != 0) return fail_errno(at, errno);
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return fail(TrustedWay::untrusted, at, "a link owned by another user");
      }
      if (++links > kMaxLinks) return fail(TrustedWay::failed, at, std::strerror(ELOOP));
      std::string target;
      if (const int error = read_link(next.get(), &target); error != 0) {
        return fail(TrustedWay::failed, at, std::strerror(error));
      }
      std::deque<std::string> more = names_of(target);
      names.insert(names.begin(), more.begin(), more.end());
      if (target.empty() || target[0] != '/') continue;
      if (const TrustedWay restarted = from_root(); restarted != TrustedWay::ok) return restarted;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return fail(TrustedWay::missing, at, std::strerror(ENOTDIR));
    if (const char* why = way_problem(info.st_uid, info.st_mode)) return fail(TrustedWay::untrusted, at, why);
    folder = std::move(next);
    where = at;
  }
  *fd = folder.release();
  return TrustedWay::ok;
}

bool is_private_folder_on_trusted_way(const std::string& path) {
  int fd = -1;
  std::string problem;
  if (open_folder_on_trusted_way(path, &fd, &problem) != TrustedWay::ok) return false;
  const Descriptor folder(fd);
  struct stat info {};
  return ::fstat(folder.get(), &info) == 0 && other_writers(info.st_uid, info.st_mode) == nullptr;
}

}  // namespace platform
