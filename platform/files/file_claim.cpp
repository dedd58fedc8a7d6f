// Linux side of the lock-file claim: one round looks at what stands at the lock file's name (through the held
// folder's descriptor) and makes, locks, exchanges or waits; the claim repeats rounds until it holds the lock file
// or its wait ends (flock itself has no time limit).
#include "platform/files/file_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/files/atomic_file.h"
#include "platform/files/fault_injection.h"
#include "platform/files/file_status.h"
#include "platform/files/file_system.h"
#include "platform/files/lock_holders.h"
#include "platform/files/path_text.h"
#include "platform/files/private_names.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds that find the name changed under them are repeated at once this many times before they pause like a
// round that found the lock file held.
constexpr int kQuickRounds = 8;
constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The content of a lock file in the making, until the claim that puts it at its name takes it away.
constexpr char kMakingMark[] = "m";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

ClaimResult result_of(int error) {
  return status_from_errno(error) == FileStatus::access_denied ? ClaimResult::access_denied : ClaimResult::failed;
}

// Who may open a lock file: exactly those who may write its folder, and so replace the state in it. Reading is
// withheld from everyone else as well, since a lock taken through a descriptor opened for reading would block the
// writers just the same.
mode_t lock_mode_for(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// True when the lock file `file` lets exactly the writers of `folder` open it: its mode is the folder's lock mode,
// its group the folder's when the group may write, and the folder's owner can open it (as its owner, or, in a
// folder its group or everybody may write, through those bits; the owner of a group-writable folder is taken to be
// one of its group). It must have no other name: a file linked here from elsewhere is not the folder's lock file.
bool denies_no_writer(const struct stat& file, const struct stat& folder) {
  const bool group_writes = (folder.st_mode & S_IWGRP) != 0;
  const bool others_write = (folder.st_mode & S_IWOTH) != 0;
  return S_ISREG(file.st_mode) && file.st_nlink == 1 && (file.st_mode & 07777) == lock_mode_for(folder) &&
         (!group_writes || file.st_gid == folder.st_gid) &&
         (file.st_uid == folder.st_uid || group_writes || others_write);
}

// What one round of a claim came to.
enum class Round {
  claimed,  // the lock file at the name is locked by this claimant
  again,    // the name changed under the round: look again
  wait,     // another holder has it: look again after a pause, until the wait ends
  stop,     // the claim cannot be had (the result and errno are set)
};

// One claim's rounds in one folder. Owns the descriptors it opens until it hands the locked one over.
class Claimant {
 public:
  Claimant(int folder, const std::string& name) : folder_(folder), name_(name) {}

  Round round();

  // After Round::claimed: the locked lock file, now the caller's.
  int take_locked() { return std::exchange(locked_, -1); }
  ClaimResult result() const { return result_; }
  int error() const { return error_; }

  // Removes the private lock files that claimants cut short left for this lock file and nobody holds; with `held`
  // (a lock file this claimant holds), also the private names that are other names of it.
  void remove_left_behind(int held = -1) const;

 private:
  // A lock file of this claimant under a private name: whole, locked, owned and moded, ready to take the name.
  struct Made {
    int fd = -1;
    std::string name;
  };

  Round stop(int error) {
    result_ = result_of(error);
    error_ = error;
    return Round::stop;
  }
  // The claim is taken: the lock file is at its name and locked. Its mark of a file in the making goes.
  Round claimed(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size != 0) ::ftruncate(fd, 0);
    locked_ = fd;
    return Round::claimed;
  }

  bool names(const std::string& name, const struct stat& file) const;
  bool at_name(int fd) const;
  bool make(const struct stat& folder_info, Made* made) const;
  void discard(Made& made) const;
  void settle_left_behind(const std::string& name, const struct stat& named, int held) const;
  void put_back(const std::string& name, int held) const;
  void exchange_back(const std::string& name, const struct stat& mine) const;
  bool held_by_another(const std::string& name, const struct stat& named) const;
  Round make_and_name(const struct stat& folder_info);
  Round exchange_in(const struct stat& folder_info, int held);
  Round settle_what_came_out(Made& made, int held);

  const int folder_;
  const std::string& name_;
  int locked_ = -1;
  ClaimResult result_ = ClaimResult::failed;
  int error_ = 0;
};

// True when `name` in the folder is the file `file` now (a link at the name is never followed).
bool Claimant::names(const std::string& name, const struct stat& file) const {
  struct stat named {};
  return ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, file);
}

// True when `fd` is the file at the lock file's name now.
bool Claimant::at_name(int fd) const {
  struct stat held {};
  return ::fstat(fd, &held) == 0 && names(name_, held);
}

bool Claimant::make(const struct stat& folder_info, Made* made) const {
  before_file_change("claim");
  const int fd = make_private_file(folder_, PrivateKind::claim, name_, &made->name);
  if (fd < 0) return false;
  made->fd = fd;
  // Marked as a file in the making (one byte, which the claim that names it takes away again), then locked: a
  // claimant that finds it unlocked, or locks it first, takes it for left behind, and this one starts again with
  // another. A locked file of no content at a private name is none in the making (settle_left_behind).
  if (::write(fd, kMakingMark, 1) != 1) {
    const int reason = errno != 0 ? errno : EIO;
    discard(*made);
    errno = reason;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    discard(*made);
    errno = EAGAIN;
    return false;
  }
  give_owner(fd, folder_info.st_uid, folder_info.st_gid);
  if (::fchmod(fd, lock_mode_for(folder_info)) != 0) {
    const int reason = errno;
    discard(*made);
    errno = reason;
    return false;
  }
  return true;
}

// Removes the private name while it still names this claimant's own file, and closes the file.
void Claimant::discard(Made& made) const {
  struct stat mine {};
  if (::fstat(made.fd, &mine) == 0 && names(made.name, mine)) ::unlinkat(folder_, made.name.c_str(), 0);
  ::close(made.fd);
  made.fd = -1;
}

// Whether anybody holds the regular file `named` at the private name `name`. A file this user can open is locked
// for a moment to find out; one it cannot open is looked up in the kernel's lock table.
bool Claimant::held_by_another(const std::string& name, const struct stat& named) const {
  const int probe = ::openat(folder_, name.c_str(), O_RDONLY | kOpenFlags);
  if (probe < 0) {
    const FileStatus why = status_from_errno(errno);
    if (why == FileStatus::not_found) return false;
    return why == FileStatus::access_denied ? flock_held(folder_, named.st_ino) : true;
  }
  struct stat opened {};
  const bool held = ::fstat(probe, &opened) != 0 || !same_file(opened, named) || ::flock(probe, LOCK_EX | LOCK_NB) != 0;
  ::close(probe);
  return held;
}

void Claimant::remove_left_behind(int held) const {
  struct stat held_info {};
  if (held >= 0 && ::fstat(held, &held_info) != 0) held = -1;
  for (const std::string& name : private_names_in(folder_, PrivateKind::claim, name_)) {
    struct stat named {};
    if (::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (held >= 0 && same_file(named, held_info)) {
      before_file_change("claim");
      ::unlinkat(folder_, name.c_str(), 0);  // another name of the lock file this claimant holds
    } else {
      settle_left_behind(name, named, held);
    }
  }
}

// What a claimant cut short left at the private name `name`, as `named` shows it: whatever nobody holds goes. A
// held file with the mark of one in the making is its maker's, at work, and stays. A held file without it is a lock
// file that a claimant exchanged out of the name (it found it free, and somebody claimed it meanwhile) and did not
// put back before it was killed: it goes back, once the file at the name is nobody's (or is `held`, the lock file
// at the name that this claimant has just locked).
void Claimant::settle_left_behind(const std::string& name, const struct stat& named, int held) const {
  if (S_ISREG(named.st_mode) && held_by_another(name, named)) {
    if (named.st_size == 0) put_back(name, held);
    return;
  }
  if (!names(name, named)) return;
  before_file_change("claim");
  ::unlinkat(folder_, name.c_str(), 0);
}

// Exchanges the lock file at the private name `name` back to the lock file's name, provided this claimant holds
// what stands there now (`held`, or a lock it takes now: so no claimant holds it, and no other claimant puts back at
// the same time); the file that comes out, locked by this claimant, is removed. With nothing at the name, it is
// simply renamed back.
void Claimant::put_back(const std::string& name, int held) const {
  if (held >= 0) {
    struct stat mine {};
    if (::fstat(held, &mine) == 0 && names(name_, mine)) exchange_back(name, mine);
    return;
  }
  struct stat named {};
  if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (status_from_errno(errno) != FileStatus::not_found) return;
    before_file_change("claim");
    ::renameat2(folder_, name.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
    return;
  }
  if (!S_ISREG(named.st_mode)) return;
  const int fd = ::openat(folder_, name_.c_str(), O_WRONLY | kOpenFlags);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && same_file(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && at_name(fd)) {
    exchange_back(name, opened);
  }
  ::close(fd);
}

// Exchanges the file at the private name `name` with the one at the lock file's name, `mine` (locked by this
// claimant), and removes what came out when it is `mine`.
void Claimant::exchange_back(const std::string& name, const struct stat& mine) const {
  before_file_change("claim");
  if (::renameat2(folder_, name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0 && names(name, mine)) {
    ::unlinkat(folder_, name.c_str(), 0);
  }
}

Round Claimant::round() {
  struct stat folder_info {};
  if (::fstat(folder_, &folder_info) != 0) return stop(errno);
  struct stat named {};
  if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return status_from_errno(errno) == FileStatus::not_found ? make_and_name(folder_info) : stop(errno);
  }
  if (S_ISDIR(named.st_mode)) return stop(EISDIR);
  // A link, a pipe, a socket or a device node: nobody can hold a claim on it. It is exchanged, never opened.
  if (!S_ISREG(named.st_mode)) return exchange_in(folder_info, -1);
  const int fd = ::openat(folder_, name_.c_str(), O_WRONLY | kOpenFlags);
  if (fd < 0) {
    const int reason = errno;
    const FileStatus why = status_from_errno(reason);
    if (why == FileStatus::access_denied) {
      // A lock file this user cannot open: held by a writer, or left so by an older run. Only a free one goes.
      return flock_held(folder_, named.st_ino) ? Round::wait : exchange_in(folder_info, -1);
    }
    // Replaced meanwhile: gone, or a link, a socket or a device node at the name now.
    if (why == FileStatus::not_found || why == FileStatus::link || why == FileStatus::not_a_file) return Round::again;
    return stop(reason);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(opened, named)) {
    ::close(fd);
    return Round::again;
  }
  before_file_change("lock");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(fd);
    // Held by another (busy), or the call itself was cut by a signal (EINTR): look again after the pause.
    return status_from_errno(reason) == FileStatus::busy || reason == EINTR ? Round::wait : stop(reason);
  }
  if (!at_name(fd)) {
    ::close(fd);
    return Round::again;
  }
  // A second name, or the mark of a file in the making, is what a claimant cut short may leave: one that named its
  // file and died, or one that exchanged a lock file somebody holds out of the name and died before it put it back.
  if (opened.st_nlink != 1 || opened.st_size != 0) {
    remove_left_behind(fd);
    if (!at_name(fd) || ::fstat(fd, &opened) != 0) {
      ::close(fd);
      return Round::again;
    }
  }
  if (denies_no_writer(opened, folder_info)) return claimed(fd);
  // Left by an older run, or made by a user who could not give it the folder's owner: replaced, while held.
  return exchange_in(folder_info, fd);
}

Round Claimant::make_and_name(const struct stat& folder_info) {
  Made made;
  if (!make(folder_info, &made)) return status_from_errno(errno) == FileStatus::busy ? Round::again : stop(errno);
  before_file_change("claim");
  int named = ::renameat2(folder_, made.name.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
  if (named != 0 && rename_flag_unsupported(errno)) {
    // The call's own answer for a file system without the no-replace rename, not a failure of it: a link never
    // replaces either. A file system in user space may give the new name a file of its own in the kernel, whose
    // lock the one taken through the private name does not block: the lock that counts is taken again through the
    // lock file's name, and whoever took it there first has the claim.
    named = ::linkat(folder_, made.name.c_str(), folder_, name_.c_str(), 0);
    if (named == 0) {
      const int at_the_name = ::openat(folder_, name_.c_str(), O_WRONLY | kOpenFlags);
      const bool locked = at_the_name >= 0 && ::flock(at_the_name, LOCK_EX | LOCK_NB) == 0;
      discard(made);
      if (locked && at_name(at_the_name)) return claimed(at_the_name);
      if (at_the_name >= 0) ::close(at_the_name);
      return locked ? Round::again : Round::wait;
    }
  }
  if (named != 0) {
    const int reason = errno;
    discard(made);
    // Another claimant made it meanwhile (use the file that is there), or a sweep took this one for left behind.
    const FileStatus why = status_from_errno(reason);
    return why == FileStatus::exists || why == FileStatus::not_found ? Round::again : stop(reason);
  }
  if (!at_name(made.fd)) {
    ::close(made.fd);
    return Round::again;
  }
  return claimed(made.fd);
}

Round Claimant::exchange_in(const struct stat& folder_info, int held) {
  // With `held` (a lock file at the name, locked by this claimant), the worst outcome is to keep it, unless it has
  // other names: that is some other file as well, whose content the claim would take for a mark and empty. The claim
  // then fails for the reason this claimant could not replace it (a full disk, a file system that cannot exchange).
  const auto one_name = [&] {
    struct stat info {};
    return ::fstat(held, &info) == 0 && info.st_nlink == 1;
  };
  const auto keep_held = [&](int reason) {
    if (!at_name(held)) {
      ::close(held);
      return Round::again;
    }
    if (one_name()) return claimed(held);
    ::close(held);
    return stop(reason);
  };
  Made made;
  if (!make(folder_info, &made)) {
    const int reason = errno;
    const bool busy = status_from_errno(reason) == FileStatus::busy;
    if (held >= 0) return keep_held(busy ? EBUSY : reason);
    return busy ? Round::again : stop(reason);
  }
  if (held >= 0) {
    // Only a file better than the one held replaces it; one that has other names is worse than any.
    struct stat mine {};
    if (::fstat(made.fd, &mine) != 0 || (!denies_no_writer(mine, folder_info) && one_name())) {
      discard(made);
      return keep_held(EIO);
    }
  }
  before_file_change("claim");
  if (::renameat2(folder_, made.name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) != 0) {
    const int reason = errno;
    discard(made);
    if (held >= 0) return keep_held(reason);
    if (status_from_errno(reason) == FileStatus::not_found) return Round::again;
    // EPERM: another user's file in a folder with the sticky bit, which only its owner may move.
    return stop(reason);
  }
  const Round settled = settle_what_came_out(made, held);
  if (settled != Round::claimed) return settled;
  // What came out may have been a file in the making that a claimant cut short had exchanged in for a lock file
  // somebody holds: when this claimant could not open it, nobody put that lock file back before. It goes back now,
  // in place of this claimant's own file, and the round starts again.
  remove_left_behind(made.fd);
  // Nothing but this claimant's own file may be at the name now, with no other name.
  struct stat mine {};
  if (!at_name(made.fd) || ::fstat(made.fd, &mine) != 0 || mine.st_nlink != 1) {
    ::close(made.fd);
    return Round::again;
  }
  return claimed(made.fd);
}

// After the exchange: `made` is at the lock file's name, and what stood there is at made.name. Whatever that is goes,
// unless it is a lock file another holder has: then it goes back, before this claimant's own file is let go.
Round Claimant::settle_what_came_out(Made& made, int held) {
  struct stat out {};
  if (::fstatat(folder_, made.name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone: a claimant's sweep removed it, which it does only to a file nobody holds.
    if (held >= 0) ::close(held);
    return Round::claimed;
  }
  struct stat held_info {};
  const bool was_held_here = held >= 0 && ::fstat(held, &held_info) == 0 && same_file(held_info, out);
  if (!S_ISREG(out.st_mode) || was_held_here || !held_by_another(made.name, out)) {
    before_file_change("claim");
    ::unlinkat(folder_, made.name.c_str(), 0);
    if (held >= 0) ::close(held);
    return Round::claimed;
  }
  // Another claimant made and locked a lock file here meanwhile: it is the lock file.
  before_file_change("claim");
  const int put_back = ::renameat2(folder_, made.name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
  if (held >= 0) ::close(held);
  if (put_back != 0 && status_from_errno(errno) == FileStatus::not_found) {
    return Round::claimed;  // swept meanwhile: nobody held it any more
  }
  if (put_back != 0) {
    const int reason = errno;
    ::close(made.fd);
    made.fd = -1;
    return stop(reason);
  }
  discard(made);
  return Round::wait;
}

}  // namespace

FileClaim::~FileClaim() { release(); }

FileClaim::FileClaim(FileClaim&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), fd_(std::exchange(other.fd_, -1)) {}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, -1);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileClaim::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of the open file drops the flock
  if (folder_ >= 0) ::close(folder_);
  fd_ = -1;
  folder_ = -1;
}

ClaimResult FileClaim::claim(const std::string& path, std::chrono::milliseconds wait, int* error) {
  release();
  std::string folder;
  std::string name;
  if (!split_file_path(path, &folder, &name)) {
    if (error != nullptr) *error = EINVAL;
    return ClaimResult::failed;
  }
  const Clock::time_point deadline = Clock::now() + wait;
  for (int tries = 1;; ++tries) {
    const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
      const int reason = errno;
      if (error != nullptr) *error = reason;
      return result_of(reason);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const ClaimResult result = claim_in(folder_fd, name, std::max(left, std::chrono::milliseconds::zero()), error);
    ::close(folder_fd);
    // The caller goes on by the path: the claim must be on the folder the path names once it is held. A folder
    // moved away meanwhile (by the holder of a folder around it, which claims it first but cannot see a claim not
    // yet taken) is let go, and the folder now at the path claimed instead.
    struct stat at_path {};
    struct stat held {};
    if (result != ClaimResult::claimed ||
        (::stat(folder.c_str(), &at_path) == 0 && ::fstat(folder_, &held) == 0 && same_file(at_path, held))) {
      return result;
    }
    release();
    if (tries >= kQuickRounds && Clock::now() >= deadline) return ClaimResult::busy;
  }
}

ClaimResult FileClaim::claim_in(int folder_fd, const std::string& name, std::chrono::milliseconds wait, int* error) {
  release();
  const auto fail = [&](int reason) {
    release();
    if (error != nullptr) *error = reason;
    return result_of(reason);
  };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fail(EINVAL);
  folder_ = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  struct stat folder_info {};
  if (folder_ < 0 || ::fstat(folder_, &folder_info) != 0) return fail(errno);
  if (!S_ISDIR(folder_info.st_mode)) return fail(ENOTDIR);

  Claimant claimant(folder_, name);
  claimant.remove_left_behind();
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds pause = kFirstPause;
  int quick_rounds = 0;
  for (;;) {
    switch (claimant.round()) {
      case Round::claimed:
        fd_ = claimant.take_locked();
        return ClaimResult::claimed;
      case Round::stop:
        return fail(claimant.error());
      case Round::again:
        if (++quick_rounds < kQuickRounds) continue;
        break;
      case Round::wait:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      release();
      return ClaimResult::busy;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
    quick_rounds = 0;
  }
}

void FileClaim::take_back_cut_writes(const std::string& target) const {
  if (fd_ < 0) return;
  for (const std::string& name : private_names_in(folder_, PrivateKind::write, target)) {
    // A file with a lock file of its own beside it is written under that claim, not this one: its write may be
    // under way, and its own claimant takes back what one cut short left.
    struct stat own_lock {};
    if (target.empty() &&
        ::fstatat(folder_, lock_file_of(target_of_private_name(PrivateKind::write, name)).c_str(), &own_lock,
                  AT_SYMLINK_NOFOLLOW) == 0) {
      continue;
    }
    ::unlinkat(folder_, name.c_str(), 0);
  }
}

const char* claim_result_text(ClaimResult result) {
  switch (result) {
    case ClaimResult::claimed:
      return "claimed";
    case ClaimResult::busy:
      return "held by another process";
    case ClaimResult::access_denied:
      return "access denied";
    case ClaimResult::failed:
      break;
  }
  return "cannot open the lock file";
}

}  // namespace platform
