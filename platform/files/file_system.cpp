// Linux implementation of the folder and file operations: POSIX calls and std::filesystem underneath.
#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/files/atomic_file.h"
#include "platform/files/fault_injection.h"

namespace platform {


namespace {

bool lstat_path(const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

bool is_real_folder(const std::string& path) {
  struct stat info {};
  return lstat_path(path, info) && S_ISDIR(info.st_mode);
}

bool is_regular_file_no_follow(const std::string& path) {
  struct stat info {};
  return lstat_path(path, info) && S_ISREG(info.st_mode);
}

// A regular file crossing file systems: copy it to the target, then delete the source. The copy is undone when
// the source cannot be deleted, so the file never ends up in both places.
bool copy_then_delete(const std::string& existing, const std::string& new_path, bool replace) {
  if (!is_regular_file_no_follow(existing)) return false;
  if (!copy_file(existing, new_path, !replace)) return false;
  if (::unlink(existing.c_str()) != 0) {
    ::unlink(new_path.c_str());
    return false;
  }
  return true;
}

bool match_from(const char* pattern, const char* name) {
  // Iterative "*" / "?" matcher with one back-tracking point, linear in practice.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern != '*' && ascii_to_lower(*pattern) == ascii_to_lower(*name))) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

PathKind path_kind(const std::string& path) {
  if (path.empty()) return PathKind::missing;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return PathKind::folder;
    if (S_ISREG(info.st_mode)) return PathKind::file;
    return PathKind::other;
  }
  if (lstat_path(path, info)) return PathKind::other;  // a dangling symbolic link
  return PathKind::missing;
}

bool is_symbolic_link(const std::string& path) {
  struct stat info {};
  return lstat_path(path, info) && S_ISLNK(info.st_mode);
}

int make_folder_in(int parent_fd, const std::string& name, unsigned mode) {
  before_file_change("mkdir");
  if (::mkdirat(parent_fd, name.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
  // Changing the owner needs a descriptor opened for reading, which the folder just made (ours) allows.
  const int made = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat parent_info {};
  struct stat info {};
  if (made >= 0 && ::fstat(parent_fd, &parent_info) == 0 && ::fstat(made, &info) == 0 && info.st_uid == ::geteuid()) {
    give_owner(made, parent_info.st_uid, parent_info.st_gid);
  }
  if (made >= 0) ::close(made);
  return 0;
}

CreateFolderResult create_folder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string folder;
  std::string name;
  if (!split_file_path(trimmed, &folder, &name)) {
    errno = trimmed.empty() ? ENOENT : EEXIST;  // "/", "." and ".." are there
    return trimmed.empty() ? CreateFolderResult::failed : CreateFolderResult::already_exists;
  }
  const int parent = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return CreateFolderResult::failed;
  const int error = make_folder_in(parent, name, 0777);
  ::close(parent);
  errno = error;
  if (error == 0) return CreateFolderResult::created;
  return error == EEXIST ? CreateFolderResult::already_exists : CreateFolderResult::failed;
}

bool create_folder_path(const std::string& path, std::string* reason) {
  const auto fail = [&](const std::string& folder, int error) {
    if (reason != nullptr) *reason = folder + ": " + std::strerror(error);
    return false;
  };
  if (path.empty()) return fail(path, ENOENT);
  const std::size_t end = path.size() - (path.back() == '/' ? 1 : 0);  // where the folder's own name ends
  for (std::size_t slash = 0; slash < end;) {
    slash = std::min(path.find('/', slash + 1), end);
    const std::string folder = path.substr(0, slash);
    if (create_folder(folder) == CreateFolderResult::failed) return fail(folder, errno);
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(path.substr(0, end), errno);
  return S_ISDIR(info.st_mode) || fail(path.substr(0, end), ENOTDIR);
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `size` bytes, resuming after short writes. Returns 0, or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;  // nothing more fits
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

// copy_file with the errno of a failure (0 on success). The content goes through a read and write loop of our
// own so that the reason of a short copy (a full disk, a quota, a file size limit) is the system's own.
int copy_one_file(const std::string& source, const std::string& target, bool fail_if_exists) {
  Descriptor in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in.fd < 0) return errno;
  struct stat source_info {};
  if (::fstat(in.fd, &source_info) != 0) return errno;
  if (!S_ISREG(source_info.st_mode)) return S_ISDIR(source_info.st_mode) ? EISDIR : EINVAL;  // a folder, a device
  before_file_change("copy");
  Descriptor out;
  // Non-blocking, so that a pipe under the target's name cannot hold the copy; it is refused below.
  out.fd = ::open(target.c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (fail_if_exists ? O_EXCL : 0),
                  source_info.st_mode & 0777);
  if (out.fd < 0) return errno;
  struct stat target_info {};
  if (::fstat(out.fd, &target_info) != 0) return errno;
  if (!S_ISREG(target_info.st_mode)) return EINVAL;  // a device or a pipe is neither written nor removed
  if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) return EINVAL;
  int error = 0;
  if (::ftruncate(out.fd, 0) != 0) error = errno;
  std::vector<char> buffer(error == 0 ? std::size_t(1) << 17 : 0);
  while (error == 0) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    error = write_all(out.fd, buffer.data(), static_cast<std::size_t>(got));
  }
  if (error == 0 && ::fchmod(out.fd, source_info.st_mode & 07777) != 0) error = errno;
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (error == 0 && closed != 0) error = errno;  // a delayed write error shows at the close
  if (error != 0) ::unlink(target.c_str());
  return error;
}

}  // namespace

bool copy_file(const std::string& source, const std::string& target, bool fail_if_exists, int* error) {
  const int reason = source.empty() || target.empty() ? ENOENT : copy_one_file(source, target, fail_if_exists);
  if (error != nullptr) *error = reason;
  return reason == 0;
}

bool copy_tree(const std::string& source, const std::string& target, std::string* failure) {
  const auto fail = [&](const std::string& path, const std::string& reason) {
    if (failure != nullptr) *failure = path + ": " + reason;
    return false;
  };
  if (!is_real_folder(source)) {
    int error = 0;
    return copy_file(source, target, true, &error) || fail(source, std::strerror(error));
  }
  if (create_folder(target) != CreateFolderResult::created) return fail(target, std::strerror(errno));
  std::vector<FolderEntry> entries;
  if (!list_folder(source, entries)) return fail(source, std::strerror(errno));
  for (const FolderEntry& entry : entries) {
    if (!copy_tree(source + "/" + entry.name, target + "/" + entry.name, failure)) return false;
  }
  return true;
}

bool flush_file_system(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::syncfs(fd) == 0;
  ::close(fd);
  return flushed;
}

RenameResult rename_no_replace(const std::string& existing, const std::string& new_path, std::string* reason) {
  if (existing.empty() || new_path.empty()) {
    if (reason != nullptr) *reason = std::strerror(ENOENT);
    return RenameResult::failed;
  }
  before_file_change("rename");
  if (::renameat2(AT_FDCWD, existing.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameResult::renamed;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // File systems without the no-replace flag: link() refuses an existing name atomically for non-folders.
    struct stat info {};
    if (lstat_path(new_path, info)) {
      error = EEXIST;
    } else if (!is_real_folder(existing)) {
      if (::link(existing.c_str(), new_path.c_str()) == 0) {
        ::unlink(existing.c_str());
        return RenameResult::renamed;
      }
      error = errno;
    } else {
      if (::rename(existing.c_str(), new_path.c_str()) == 0) return RenameResult::renamed;
      error = errno;
    }
  }
  if (reason != nullptr) *reason = std::strerror(error);
  return error == EXDEV ? RenameResult::cross_device : RenameResult::failed;
}

bool move_no_replace(const std::string& existing, const std::string& new_path) {
  switch (rename_no_replace(existing, new_path)) {
    case RenameResult::renamed:
      return true;
    case RenameResult::cross_device: {
      struct stat info {};
      if (lstat_path(new_path, info)) return false;
      return copy_then_delete(existing, new_path, false);
    }
    case RenameResult::failed:
      break;
  }
  return false;
}

bool move_replace(const std::string& existing, const std::string& new_path) {
  if (existing.empty() || new_path.empty()) return false;
  before_file_change("rename");
  if (::rename(existing.c_str(), new_path.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return copy_then_delete(existing, new_path, true);
}

DeleteResult delete_file(const std::string& path) {
  if (path.empty()) return DeleteResult::not_found;
  if (is_real_folder(path)) return DeleteResult::failed;
  before_file_change("delete");
  if (::unlink(path.c_str()) == 0) return DeleteResult::deleted;
  return (errno == ENOENT || errno == ENOTDIR) ? DeleteResult::not_found : DeleteResult::failed;
}

bool remove_folder(const std::string& path) {
  if (path.empty()) return false;
  before_file_change("rmdir");
  return ::rmdir(path.c_str()) == 0;
}

namespace {

// Removes everything inside the open folder `folder`, by names relative to it: no path grows with the depth of
// the tree, and no link is ever followed. True when all of it went.
bool remove_folder_content(int folder) {
  std::vector<std::string> names;
  const int listing = ::dup(folder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // the order of the listing, so that a kill point is the same every time
  bool removed = true;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      removed = removed && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      Descriptor inner;
      inner.fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const bool emptied = inner.fd >= 0 && remove_folder_content(inner.fd);
      before_file_change("rmdir");
      removed = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && emptied && removed;
    } else {
      before_file_change("delete");
      removed = (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) && removed;
    }
  }
  return removed;
}

}  // namespace

bool remove_tree(const std::string& path) {
  struct stat info {};
  if (path.empty() || !lstat_path(path, info)) return !path.empty() && (errno == ENOENT || errno == ENOTDIR);
  if (!S_ISDIR(info.st_mode)) return delete_file(path) != DeleteResult::failed;
  Descriptor folder;
  folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool emptied = folder.fd >= 0 && remove_folder_content(folder.fd);
  return remove_folder(path) && emptied;
}

bool make_writable(const std::string& path) {
  struct stat info {};
  if (!lstat_path(path, info) || !S_ISREG(info.st_mode)) return false;
  if (info.st_mode & S_IWUSR) return true;
  return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({name, is_folder});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool wildcard_match(const char* pattern, const char* name) {
  if (match_from(pattern, name)) return true;
  // The system's old rule: a final ".*" also matches names without any dot ("*.*" matches "README").
  const std::string text = pattern;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".*") == 0)
    return match_from(text.substr(0, text.size() - 2).c_str(), name);
  return false;
}

bool find_matches(const std::string& pattern_path, std::vector<FolderEntry>& matches) {
  matches.clear();
  const auto slash = pattern_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : pattern_path.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? pattern_path : pattern_path.substr(slash + 1);
  if (pattern.empty()) return false;
  std::vector<FolderEntry> entries;
  if (!list_folder(folder, entries)) return false;
  for (const char* dots : {".", ".."})
    if (wildcard_match(pattern.c_str(), dots)) matches.push_back({dots, true});
  for (auto& entry : entries)
    if (wildcard_match(pattern.c_str(), entry.name.c_str())) matches.push_back(std::move(entry));
  return !matches.empty();
}

bool short_path_name(const std::string& path, std::string& out) {
  struct stat info {};
  if (path.empty() || !lstat_path(path, info)) return false;
  out = path;
  return true;
}

bool long_path_name(const std::string& path, std::string& out) { return short_path_name(path, out); }

bool disk_space(const std::string& path, uint64_t* available, uint64_t* free, uint64_t* total) {
  struct statvfs info {};
  const bool ok = !path.empty() && ::statvfs(path.c_str(), &info) == 0;
  const uint64_t unit = ok ? info.f_frsize : 0;
  if (available) *available = ok ? uint64_t(info.f_bavail) * unit : 0;
  if (free) *free = ok ? uint64_t(info.f_bfree) * unit : 0;
  if (total) *total = ok ? uint64_t(info.f_blocks) * unit : 0;
  return ok;
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool is_private_folder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         other_writers(info.st_uid, info.st_mode) == nullptr;
}

const char* other_writers(unsigned owner_id, unsigned mode) {
  if (owner_id != ::geteuid()) return "owned by another user";
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return nullptr;
}

std::string first_link_on_the_way(const std::string& root, const std::string& rest) {
  for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
    const std::string path = root + rest.substr(0, slash);
    if (is_symbolic_link(path)) return path;
    if (path_kind(path) != PathKind::folder) break;
  }
  return std::string();
}

bool paths_overlap(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == '/' ||
         (!shorter.empty() && shorter.back() == '/');
}

bool split_file_path(const std::string& path, std::string* folder, std::string* name) {
  const auto slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name->empty() && *name != "." && *name != "..";
}

}  // namespace platform
