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
#include "platform/files/disk_sync.h"
#include "platform/files/fault_injection.h"
#include "platform/files/path_text.h"

namespace platform {

namespace {

// The failure of the system call that just failed, at `path` when given.
FileResult last_failure(const std::string& path = std::string()) { return FileResult::from_errno(errno, path); }

// lstat never follows the final name, so the helpers built on it judge the name itself: a symbolic
// link to a folder is neither a real folder nor a regular file here.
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
FileResult copy_then_delete(const std::string& existing, const std::string& new_path, bool replace) {
  // A folder, link or special file cannot be copied this way. It gets EXDEV, the rename's own
  // answer, so the caller sees cross_device as if no fallback existed.
  if (!is_regular_file_no_follow(existing)) return FileResult::from_errno(EXDEV);  // the move cannot cross
  // fail_if_exists is the negation of replace: a no-replace move copies with O_EXCL, so a target
  // that appeared meanwhile is refused rather than overwritten.
  if (FileResult copied = copy_file(existing, new_path, !replace); !copied) return copied;
  if (::unlink(existing.c_str()) != 0) {
    // The failure is taken before the second unlink, which may set errno again.
    const FileResult failed = last_failure();
    ::unlink(new_path.c_str());
    return failed;
  }
  return FileResult();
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
  // An empty path is missing without a system call.
  if (path.empty()) return PathKind::missing;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return PathKind::folder;
    if (S_ISREG(info.st_mode)) return PathKind::file;
    return PathKind::other;
  }
  // stat follows links, so a link to a folder is a folder. Only when the target cannot be reached
  // but the name itself exists does the name count as other.
  if (lstat_path(path, info)) return PathKind::other;  // a dangling symbolic link
  return PathKind::missing;
}

bool is_symbolic_link(const std::string& path) {
  struct stat info {};
  return lstat_path(path, info) && S_ISLNK(info.st_mode);
}

FileResult check_readable_file(const std::string& path, std::uint64_t* size) {
  if (size) *size = 0;
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting. The type check below then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileResult::from_errno(errno, path);
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  // The stat error is kept before close, which may overwrite errno.
  const int stat_error = errno;
  ::close(fd);
  if (!stated) return FileResult::from_errno(stat_error, path);
  // A folder reports EISDIR and any other non-regular file EINVAL, and *size stays 0.
  if (!S_ISREG(info.st_mode)) return FileResult(FileStatus::not_a_file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, path);
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

FileResult check_writable_file(const std::string& path) {
  // The probe first tries to make the file. When that succeeds it is removed again, so the check
  // leaves nothing behind.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return {};
  }
  // Only EEXIST goes on to the existing file. Every other failure, ENOENT of a missing folder
  // among them, is the answer.
  if (const FileResult made = FileResult::from_errno(errno, path); made != FileStatus::exists) return made;
  // No O_TRUNC, so the existing content is kept. O_NONBLOCK turns a pipe with no reader into ENXIO
  // (not_a_file) instead of a wait.
  fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileResult::from_errno(errno, path);
  ::close(fd);
  return {};
}

FileResult make_folder_in(int parent_fd, const std::string& name, unsigned mode) {
  before_file_change("mkdir");
  if (::mkdirat(parent_fd, name.c_str(), static_cast<mode_t>(mode)) != 0) return last_failure();
  // Changing the owner needs a descriptor opened for reading, which the folder just made (ours) allows.
  const int made = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat parent_info {};
  struct stat info {};
  // The folder is handed on only when it is owned by this user. A failed open, stat or give_owner
  // does not change the result, since the folder exists once mkdirat succeeded.
  if (made >= 0 && ::fstat(parent_fd, &parent_info) == 0 && ::fstat(made, &info) == 0 && info.st_uid == ::geteuid()) {
    give_owner(made, parent_info.st_uid, parent_info.st_gid);
  }
  if (made >= 0) ::close(made);
  return FileResult();
}

FileResult create_folder(const std::string& path) {
  if (path.empty()) return FileResult::from_errno(ENOENT);
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string folder;
  std::string name;
  if (!split_file_path(trimmed, &folder, &name)) return FileResult::from_errno(EEXIST);  // "/", "." and ".." are there
  // An O_PATH descriptor is enough for mkdirat, and it pins the parent for both steps of
  // make_folder_in.
  const int parent = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return last_failure();
  const FileResult made = make_folder_in(parent, name, 0777);
  ::close(parent);
  return made;
}

FileResult create_folder_path(const std::string& path) {
  if (path.empty()) return FileResult::from_errno(ENOENT, path);
  const std::size_t end = path.size() - (path.back() == '/' ? 1 : 0);  // where the folder's own name ends
  // Each pass makes one more prefix. For "/a/b/", end is 4 and the prefixes are "/a" and "/a/b";
  // for "a/b" they are "a" and "a/b". Starting the search at slash + 1 skips a leading slash, so
  // no empty prefix is tried.
  for (std::size_t slash = 0; slash < end;) {
    slash = std::min(path.find('/', slash + 1), end);
    const std::string folder = path.substr(0, slash);
    // An existing prefix is passed over whatever it is. A file there makes the next prefix fail
    // with ENOTDIR, and the stat below catches a file at the last one.
    if (const FileResult made = create_folder(folder); !made && made != FileStatus::exists) {
      return FileResult(made.status(), made.error(), folder);
    }
  }
  struct stat info {};
  // stat follows links, so a link to a folder at the path counts as done.
  if (::stat(path.c_str(), &info) != 0) return last_failure(path.substr(0, end));
  if (!S_ISDIR(info.st_mode)) return FileResult::from_errno(ENOTDIR, path.substr(0, end));
  return FileResult();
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
    // A write that takes nothing for a non-empty buffer is read as a full disk, so the loop cannot
    // spin.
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
  // O_NONBLOCK so a pipe as the source cannot hold the open. It is refused as not regular.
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
  // A target that is the source itself, under the same or another name, would be emptied by the
  // truncate below, so it is refused first.
  if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) return EINVAL;
  int error = 0;
  // Truncation waits until the type and identity checks have passed, which is why the open has no
  // O_TRUNC.
  if (::ftruncate(out.fd, 0) != 0) error = errno;
  // The buffer holds 1 << 17 bytes, which is 131072. It stays empty and the loop is skipped when
  // the truncate already failed.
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

FileResult copy_file(const std::string& source, const std::string& target, bool fail_if_exists) {
  // An empty name fails with ENOENT without a system call.
  const int error = source.empty() || target.empty() ? ENOENT : copy_one_file(source, target, fail_if_exists);
  return error == 0 ? FileResult() : FileResult::from_errno(error);
}

FileResult copy_tree(const std::string& source, const std::string& target) {
  const auto at = [](const FileResult& failure, const std::string& path) {
    return FileResult(failure.status(), failure.error(), path);
  };
  // Anything but a real folder is copied as a file with fail_if_exists. The open follows links, so
  // a link's target content is copied, not the link.
  if (!is_real_folder(source)) {
    const FileResult copied = copy_file(source, target, true);
    return copied ? copied : at(copied, source);
  }
  // The target folder must not exist yet: an existing one fails as exists.
  if (const FileResult made = create_folder(target); !made) return at(made, target);
  std::vector<FolderEntry> entries;
  if (const FileResult listed = list_folder(source, entries); !listed) return at(listed, source);
  for (const FolderEntry& entry : entries) {
    // The first failure ends the copy, and what was copied so far stays. The failure keeps the
    // path of the deepest entry it concerns.
    if (FileResult copied = copy_tree(source + "/" + entry.name, target + "/" + entry.name); !copied) return copied;
  }
  return FileResult();
}

FileResult flush_file_system(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The file is opened only to give sync_file_system a descriptor on that file system.
  if (fd < 0) return last_failure();
  const FileResult flushed = sync_file_system(fd) == 0 ? FileResult() : last_failure();
  ::close(fd);
  return flushed;
}

FileResult rename_no_replace(const std::string& existing, const std::string& new_path) {
  if (existing.empty() || new_path.empty()) return FileResult::from_errno(ENOENT);
  before_file_change("rename");
  // Both names are relative to the working folder when not absolute.
  if (::renameat2(AT_FDCWD, existing.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0) {
    return FileResult();
  }
  int error = errno;
  // The call's own answer for a file system without the no-replace flag, not a failure of the rename: there, link()
  // refuses an existing name atomically for non-folders.
  if (rename_flag_unsupported(error)) {
    struct stat info {};
    // lstat sees even a dangling link at the target, so any name there gives EEXIST.
    if (lstat_path(new_path, info)) {
      error = EEXIST;
    } else if (!is_real_folder(existing)) {
      // link fails on an existing name, so it cannot overwrite. The file then has both names, and
      // dropping the old one completes the move.
      if (::link(existing.c_str(), new_path.c_str()) == 0) {
        ::unlink(existing.c_str());
        return FileResult();
      }
      error = errno;
    } else {
      if (::rename(existing.c_str(), new_path.c_str()) == 0) return FileResult();
      error = errno;
    }
  }
  return FileResult::from_errno(error);
}

FileResult move_no_replace(const std::string& existing, const std::string& new_path) {
  const FileResult renamed = rename_no_replace(existing, new_path);
  // Only a move across file systems goes on to the copy. Every other result, success included, is
  // the answer.
  if (renamed != FileStatus::cross_device) return renamed;
  struct stat info {};
  if (lstat_path(new_path, info)) return FileResult::from_errno(EEXIST);
  return copy_then_delete(existing, new_path, false);
}

FileResult move_replace(const std::string& existing, const std::string& new_path) {
  if (existing.empty() || new_path.empty()) return FileResult::from_errno(ENOENT);
  before_file_change("rename");
  // rename replaces whatever file is at the new name in one step. Across file systems the copy
  // overwrites instead.
  if (::rename(existing.c_str(), new_path.c_str()) == 0) return FileResult();
  const FileResult renamed = last_failure();
  if (renamed != FileStatus::cross_device) return renamed;
  return copy_then_delete(existing, new_path, true);
}

DeleteResult delete_file(const std::string& path) {
  if (path.empty()) return DeleteResult::not_found;
  // A folder is refused as failed, not deleted. A link to a folder is not a real folder and is
  // unlinked as a link.
  if (is_real_folder(path)) return DeleteResult::failed;
  before_file_change("delete");
  if (::unlink(path.c_str()) == 0) return DeleteResult::deleted;
  // Only not_found (ENOENT, ENOTDIR) is reported as such; every other failure is failed.
  return last_failure() == FileStatus::not_found ? DeleteResult::not_found : DeleteResult::failed;
}

FileResult remove_folder(const std::string& path) {
  if (path.empty()) return FileResult::from_errno(ENOENT);
  before_file_change("rmdir");
  // rmdir removes only an empty folder.
  return ::rmdir(path.c_str()) == 0 ? FileResult() : last_failure();
}

namespace {

// Everything inside the open folder `folder` (at `path`), removed by names relative to it: no path grows with the
// depth of the tree, and no link is ever followed. Each name is tried whatever came before it; what could not be
// removed is kept as the first failure, with the path of its name.
class FolderContentRemoval {
 public:
  // Removes the content. Returns ok when all of it went (a name that went meanwhile counts as removed).
  static FileResult run(int folder, const std::string& path) {
    FolderContentRemoval removal;
    removal.remove_content(folder, path);
    return removal.first_failure_;
  }

 private:
  void keep(const FileResult& failure) {
    // Later failures are dropped, so the first one reported is the first met in sorted,
    // depth-first order.
    if (first_failure_.ok()) first_failure_ = failure;
  }

  void remove_content(int folder, const std::string& path) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it gets and closedir closes it, so listing a duplicate
    // leaves `folder` open for the *at calls below.
    const int listing = ::dup(folder);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      keep(last_failure(path));
      if (listing >= 0) ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());  // the order of the listing, so that a kill point is the same every time
    for (const std::string& name : names) {
      const std::string inner_path = path + "/" + name;
      struct stat info {};
      // No link is followed: a link to a folder is stat'ed as a link and unlinked as a name. A
      // name that has gone since the listing counts as removed.
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (const FileResult looked = last_failure(inner_path); looked != FileStatus::not_found) keep(looked);
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        Descriptor inner;
        inner.fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner.fd >= 0) {
          remove_content(inner.fd, inner_path);
        } else {
          keep(last_failure(inner_path));
        }
        // The folder's own removal is tried even when its content could not all go. An earlier
        // failure inside it stays the one kept.
        before_file_change("rmdir");
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) keep(last_failure(inner_path));
      } else {
        before_file_change("delete");
        if (::unlinkat(folder, name.c_str(), 0) != 0) {
          if (const FileResult removed = last_failure(inner_path); removed != FileStatus::not_found) keep(removed);
        }
      }
    }
  }

  FileResult first_failure_;
};

}  // namespace

FileResult remove_tree(const std::string& path) {
  if (path.empty()) return FileResult::from_errno(ENOENT);
  struct stat info {};
  // A path that does not exist is already removed, so the result is ok.
  if (!lstat_path(path, info)) {
    const FileResult looked = last_failure(path);
    return looked == FileStatus::not_found ? FileResult() : looked;
  }
  // Anything but a real folder, a link to a folder among them, is one unlink.
  if (!S_ISDIR(info.st_mode)) {
    before_file_change("delete");
    if (::unlink(path.c_str()) == 0) return FileResult();
    const FileResult deleted = last_failure(path);
    return deleted == FileStatus::not_found ? FileResult() : deleted;
  }
  Descriptor folder;
  // O_NOFOLLOW makes a folder replaced by a link after the lstat fail to open, instead of emptying
  // the link's target.
  folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const FileResult emptied = folder.fd >= 0 ? FolderContentRemoval::run(folder.fd, path) : last_failure(path);
  // rmdir runs even after a failed emptying. The emptying failure is reported first, since it
  // names the inner path that kept the folder.
  const FileResult removed = remove_folder(path);
  if (!emptied) return emptied;
  return removed ? removed : FileResult(removed.status(), removed.error(), path);
}

FileResult make_writable(const std::string& path) {
  struct stat info {};
  if (!lstat_path(path, info)) return last_failure();
  if (!S_ISREG(info.st_mode)) return FileResult(FileStatus::not_a_file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Only the owner's write bit is added, and nothing is changed when it is already set.
  if (info.st_mode & S_IWUSR) return FileResult();
  return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0 ? FileResult() : last_failure();
}

FileResult list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  // An empty folder name lists the working folder.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return last_failure();
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Where the file system leaves d_type unknown, fstatat without following decides. A link to a
    // folder is never listed as a folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({name, is_folder});
  }
  ::closedir(dir);
  // Names are sorted by byte order, so every listing of the same folder comes out in the same
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return FileResult();
}

bool wildcard_match(const char* pattern, const char* name) {
  if (match_from(pattern, name)) return true;
  // The system's old rule: a final ".*" also matches names without any dot ("*.*" matches "README").
  const std::string text = pattern;
  // For "*.*" against "README", the first match fails for want of a dot. The pattern cut to "*"
  // then matches.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".*") == 0)
    return match_from(text.substr(0, text.size() - 2).c_str(), name);
  return false;
}

FileResult find_matches(const std::string& pattern_path, std::vector<FolderEntry>& matches) {
  matches.clear();
  const auto slash = pattern_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : pattern_path.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? pattern_path : pattern_path.substr(slash + 1);
  if (pattern.empty()) return FileResult::from_errno(ENOENT);
  std::vector<FolderEntry> entries;
  if (FileResult listed = list_folder(folder, entries); !listed) return listed;
  // list_folder drops "." and "..", so they are tried here. They come first, as folders; "*"
  // matches both.
  for (const char* dots : {".", ".."})
    if (wildcard_match(pattern.c_str(), dots)) matches.push_back({dots, true});
  for (auto& entry : entries)
    if (wildcard_match(pattern.c_str(), entry.name.c_str())) matches.push_back(std::move(entry));
  // No match is a failure with ENOENT, as is an empty pattern.
  return matches.empty() ? FileResult::from_errno(ENOENT) : FileResult();
}

FileResult short_path_name(const std::string& path, std::string& out) {
  if (path.empty()) return FileResult::from_errno(ENOENT);
  struct stat info {};
  // The name only has to exist, a dangling link too. The path comes back as it was given.
  if (!lstat_path(path, info)) return last_failure();
  out = path;
  return FileResult();
}

FileResult long_path_name(const std::string& path, std::string& out) { return short_path_name(path, out); }

FileResult disk_space(const std::string& path, uint64_t* available, uint64_t* free, uint64_t* total) {
  struct statvfs info {};
  const FileResult queried = path.empty()                             ? FileResult::from_errno(ENOENT)
                             : ::statvfs(path.c_str(), &info) == 0 ? FileResult()
                                                                     : last_failure();
  // POSIX counts statvfs blocks in units of f_frsize: 1000 available blocks of 4096 bytes give
  // 4096000. On failure every output is 0.
  const uint64_t unit = queried ? info.f_frsize : 0;
  if (available) *available = queried ? uint64_t(info.f_bavail) * unit : 0;
  if (free) *free = queried ? uint64_t(info.f_bfree) * unit : 0;
  if (total) *total = queried ? uint64_t(info.f_blocks) * unit : 0;
  return queried;
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The result always ends in a separator.
  return with_final_separator((dir && *dir) ? dir : "/tmp");
}

bool is_private_folder(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder is judged by the folder's owner and mode.
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         other_writers(info.st_uid, info.st_mode) == nullptr;
}

const char* other_writers(unsigned owner_id, unsigned mode) {
  // Returns the first reason found, or null when the effective user owns it and neither group nor
  // others may write.
  if (owner_id != ::geteuid()) return "owned by another user";
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return nullptr;
}

std::string first_link_on_the_way(const std::string& root, const std::string& rest) {
  // Only prefixes that end before a slash are looked at, so the last name of rest is never
  // checked. Root "/h/", rest "a/b/c" checks "/h/a" and then "/h/a/b".
  for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
    const std::string path = root + rest.substr(0, slash);
    if (is_symbolic_link(path)) return path;
    // A prefix that is missing or not a folder ends the search with no link found.
    if (path_kind(path) != PathKind::folder) break;
  }
  return std::string();
}

bool paths_overlap(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  // The test is textual only: "/a" overlaps "/a/b" but not "/a/bc", and "/a/" overlaps "/a/b"
  // through its final slash. An empty path overlaps only an empty or absolute one.
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == '/' ||
         (!shorter.empty() && shorter.back() == '/');
}

}  // namespace platform
