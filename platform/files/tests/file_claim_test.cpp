// Tests of the lock-file claim, attacked from outside: one owner at a time across processes and users, a bounded
// wait, a dead owner's claim taken back; links, pipes, foreign and wrong lock files at the name; a kill and a second
// claimant at every step of a claim; another user's files at the private names; a folder swapped under a claimant;
// and the temporary files of cut writes taken back by the claimant.
#include "platform/files/file_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/private_names.h"
#include "testkit/support/eventually.h"
#include "testkit/support/test_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_util::read_text;
using testing_util::write_text;

namespace {

// A group no user of the system has, for group-shared folders.
constexpr gid_t kSharedGroup = 4242;

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zov_claim_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::chmod(path.c_str(), 0755);
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Who a probe runs as: root (the test's own user), or a user with a primary group and optional extra groups.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

const User kRoot{};

std::optional<User> nobody(std::vector<gid_t> groups = {}) {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr || ::geteuid() != 0) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid, std::move(groups)};
}

std::optional<User> daemon_user() {
  const passwd* entry = ::getpwnam("daemon");
  if (entry == nullptr || ::geteuid() != 0) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid, {}};
}

// The users of a folder a group shares: "nobody" on its own, "nobody" as a member of kSharedGroup, and "daemon",
// who owns such folders from outside the group. Empty unless this runs as the administrator and both users exist.
struct SharedFolderUsers {
  User user;
  User member;
  User owner;
};

std::optional<SharedFolderUsers> shared_folder_users() {
  const std::optional<User> user = nobody();
  const std::optional<User> member = nobody({kSharedGroup});
  const std::optional<User> owner = daemon_user();
  if (!user || !member || !owner) return std::nullopt;
  return SharedFolderUsers{*user, *member, *owner};
}

// One run of the claim probe (a program of its own) on a lock file, as `user`, with the kill or stop hook set at a
// step of the claim. Killed when dropped.
class Probe {
 public:
  // `hooks`: test hook variables and their values ({"ZOV_TEST_KILL_AT", "claim:3"}).
  using Hooks = std::vector<std::pair<std::string, std::string>>;
  Probe(const std::string& lock, const User& user, int wait_ms, bool hold, const Hooks& hooks = {}) {
    int output[2], input[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(output[1], 1);
      ::dup2(input[0], 0);
      ::unsetenv("ZOV_TEST_KILL_AT");
      ::unsetenv("ZOV_TEST_STOP_AT");
      for (const auto& [variable, point] : hooks) ::setenv(variable.c_str(), point.c_str(), 1);
      if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
          ::setuid(user.uid) != 0) {
        ::_exit(70);
      }
      ::execl(ZOV_CLAIM_PROBE, ZOV_CLAIM_PROBE, lock.c_str(), std::to_string(wait_ms).c_str(), hold ? "hold" : "once",
              static_cast<char*>(nullptr));
      ::_exit(71);
    }
    ::close(output[1]);
    ::close(input[0]);
    output_ = output[0];
    input_ = input[1];
  }
  ~Probe() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (input_ >= 0) ::close(input_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // How its claim ended ("claimed", "busy", ...); "" when it said nothing within 20 s (it was killed or stopped).
  std::string result() {
    std::string line;
    pollfd ready{output_, POLLIN, 0};
    while (::poll(&ready, 1, 20000) == 1) {
      char byte;
      if (::read(output_, &byte, 1) != 1) break;
      if (byte == '\n') return line;
      line.push_back(byte);
    }
    return line;
  }

  // True once it is held at its stop point; false when it ended or said how its claim ended (it never reached
  // the point).
  bool stopped() {
    int status = 0;
    bool held = false;
    testing_support::eventually(
        [&] {
          if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_) {
            held = WIFSTOPPED(status);
            if (!held) {
              ended_ = true;
              status_ = status;
            }
            return true;
          }
          pollfd said{output_, POLLIN, 0};
          return ::poll(&said, 1, 0) == 1;
        },
        20000ms);
    return held;
  }
  void go_on() { ::kill(pid_, SIGCONT); }

  // Lets a held claim go and waits for the end. True when the probe ended by itself, false when a signal ended it.
  bool finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (!ended_) ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return WIFEXITED(status_);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// What stands at `path`, without following a link.
std::optional<struct stat> entry_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The private names a claim of `lock` may leave in its folder while it runs.
std::vector<std::string> claims_in_the_making(const std::string& folder, const std::string& lock) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (platform::is_private_name(platform::PrivateKind::claim, lock, name)) names.push_back(name);
  }
  return names;
}

// A lock file right for a folder of mode `folder_mode`, owner `uid` and group `gid`: a regular file of one name,
// the folder's lock mode, openable by its owner.
::testing::AssertionResult is_right_lock(const std::string& path, uid_t uid, gid_t gid, mode_t folder_mode) {
  const std::optional<struct stat> lock = entry_at(path);
  if (!lock) return ::testing::AssertionFailure() << path << " is missing";
  mode_t mode = 0600;
  if ((folder_mode & S_IWGRP) != 0) mode |= 0060;
  if ((folder_mode & S_IWOTH) != 0) mode |= 0006;
  if (!S_ISREG(lock->st_mode) || lock->st_nlink != 1 || (lock->st_mode & 07777) != mode || lock->st_uid != uid ||
      lock->st_gid != gid) {
    return ::testing::AssertionFailure() << path << ": mode " << std::oct << (lock->st_mode & 0177777) << std::dec
                                         << ", " << lock->st_nlink << " names, owner " << lock->st_uid << ":"
                                         << lock->st_gid << "; expected " << std::oct << mode << std::dec << " "
                                         << uid << ":" << gid;
  }
  return ::testing::AssertionSuccess();
}

// A child process that claims `path`, reports through a pipe, then holds the claim until it is killed.
pid_t start_holder(const std::string& path) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    platform::FileClaim claim;
    const char state = claim.claim(path, 0ms) == platform::ClaimResult::claimed ? 'y' : 'n';
    (void)!::write(report[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char state = 'n';
  const bool reported = ::read(report[0], &state, 1) == 1;
  ::close(report[0]);
  if (!reported || state != 'y') {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

// The folder's owner `user` claims `lock` (in a 0755 folder of theirs) at once and finds it one right lock file of
// theirs, with nothing left beside it by claimants cut short.
void expect_the_owner_claims_a_right_lock(const std::string& lock, const User& user) {
  Probe next(lock, user, 0, false);
  EXPECT_EQ(next.result(), "claimed");
  next.finish();
  EXPECT_TRUE(is_right_lock(lock, user.uid, user.gid, 0755));
  const fs::path path(lock);
  EXPECT_TRUE(claims_in_the_making(path.parent_path().string(), path.filename().string()).empty())
      << "left behind and not taken back";
}

// The claims in a folder of a user, "nobody", made and watched by the administrator: the folder is a fresh 0755 one
// of the user's. Skipped unless this runs as the administrator and there is such a user.
class UsersFolderClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<User> found = nobody();
    if (!found) GTEST_SKIP() << "needs root and a user \"nobody\"";
    user = *found;
    ASSERT_EQ(::chown(dir.path.c_str(), user.uid, user.gid), 0);
  }
  User user;
  Scratch dir;
};

TEST(FileClaim, OneOwnerAtATimeAndTheWaitIsBounded) {
  Scratch dir;
  const std::string lock = dir / "state.lock";
  platform::FileClaim first;
  ASSERT_EQ(first.claim(lock, 0ms), platform::ClaimResult::claimed);

  // A second claim, in this process or another, is refused after its wait and not before.
  platform::FileClaim second;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.claim(lock, 200ms), platform::ClaimResult::busy);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_FALSE(second.held());

  // A waiting claim gets the lock as soon as the owner lets go.
  first.release();
  EXPECT_EQ(second.claim(lock, 0ms), platform::ClaimResult::claimed);
  EXPECT_TRUE(is_right_lock(lock, ::geteuid(), ::getegid(), 0755)) << "the lock file stays, whole";
  EXPECT_TRUE(claims_in_the_making(dir.path, "state.lock").empty());
}

TEST(FileClaim, ADeadOwnersClaimIsTakenBack) {
  Scratch dir;
  const std::string lock = dir / "state.lock";
  const pid_t holder = start_holder(lock);
  ASSERT_GT(holder, 0);
  platform::FileClaim claim;
  EXPECT_EQ(claim.claim(lock, 0ms), platform::ClaimResult::busy);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(claim.claim(lock, 2000ms), platform::ClaimResult::claimed);
}

TEST(FileClaim, ProgramsStartedByTheOwnerDoNotInheritTheClaim) {
  Scratch dir;
  const std::string lock = dir / "state.lock";
  platform::FileClaim owner;
  ASSERT_EQ(owner.claim(lock, 0ms), platform::ClaimResult::claimed);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  owner.release();
  platform::FileClaim next;
  EXPECT_EQ(next.claim(lock, 2000ms), platform::ClaimResult::claimed);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Whatever stands at the name and is no lock file of the folder's writers is replaced by one, never followed,
// opened or written through: the files it names stay as they were. A folder at the name is refused.
TEST(FileClaim, WhatIsNoLockFileAtTheNameIsReplacedNeverFollowed) {
  Scratch dir;
  const std::string outside = dir / "outside.txt";
  write_text(outside, "keep");
  ::chmod(outside.c_str(), 0644);
  const struct {
    const char* what;
    std::function<bool(const std::string& lock)> plant;
    platform::ClaimResult expected;
  } rows[] = {
      {"a link to a file", [&](const std::string& l) { return ::symlink(outside.c_str(), l.c_str()) == 0; },
       platform::ClaimResult::claimed},
      {"a dangling link",
       [&](const std::string& l) { return ::symlink((outside + ".missing").c_str(), l.c_str()) == 0; },
       platform::ClaimResult::claimed},
      {"a link to a folder", [&](const std::string& l) { return ::symlink(dir.path.c_str(), l.c_str()) == 0; },
       platform::ClaimResult::claimed},
      {"a named pipe", [](const std::string& l) { return ::mkfifo(l.c_str(), 0600) == 0; },
       platform::ClaimResult::claimed},
      {"a socket",
       [](const std::string& l) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         l.copy(address.sun_path, sizeof address.sun_path - 1);
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       platform::ClaimResult::claimed},
      {"a second name of another file", [&](const std::string& l) { return ::link(outside.c_str(), l.c_str()) == 0; },
       platform::ClaimResult::claimed},
      {"a lock file anybody may open", [](const std::string& l) {
         write_text(l, "");
         return ::chmod(l.c_str(), 0666) == 0;
       },
       platform::ClaimResult::claimed},
      {"a folder", [](const std::string& l) { return ::mkdir(l.c_str(), 0700) == 0; }, platform::ClaimResult::failed},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string lock = dir / ("state" + std::to_string(++row_number) + ".lock");
    ASSERT_TRUE(row.plant(lock));
    platform::FileClaim claim;
    EXPECT_EQ(claim.claim(lock, 0ms), row.expected);
    EXPECT_EQ(claim.held(), row.expected == platform::ClaimResult::claimed);
    if (row.expected == platform::ClaimResult::claimed) {
      EXPECT_TRUE(is_right_lock(lock, ::geteuid(), ::getegid(), 0755));
    }
    EXPECT_TRUE(claims_in_the_making(dir.path, fs::path(lock).filename()).empty());
  }
  EXPECT_FALSE(fs::exists(outside + ".missing")) << "a dangling link must not create its target";
  EXPECT_EQ(read_text(outside), "keep");
  const std::optional<struct stat> kept = entry_at(outside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->st_mode & 07777, 0644u);
  EXPECT_EQ(kept->st_nlink, 1u) << "the planted name of the outside file is gone, the file stays";
}

// Who may claim: exactly those who may write the lock file's folder, whoever made the lock file there and whatever
// it left. Rows: a folder, who made its lock file (or left one), and who claims after that.
TEST(FileClaim, EveryWriterOfTheFolderAndNobodyElseCanClaimItsLockFile) {
  const std::optional<SharedFolderUsers> users = shared_folder_users();
  if (!users) GTEST_SKIP() << "needs root and the users \"nobody\" and \"daemon\"";
  const User* user = &users->user;
  const User* member = &users->member;
  const User* owner = &users->owner;
  struct Row {
    const char* what;
    uid_t folder_uid;
    gid_t folder_gid;
    mode_t folder_mode;
    std::function<void(const std::string& lock)> before;  // what was there before
    User claimant;
    const char* expected;
    uid_t lock_uid;  // the lock file's owner and group afterwards
    gid_t lock_gid;
  };
  const auto made_by = [](const User& maker) {
    return [maker](const std::string& lock) {
      Probe probe(lock, maker, 0, false);
      EXPECT_EQ(probe.result(), "claimed");
      probe.finish();
    };
  };
  const auto left_by_root = [](mode_t mode) {
    return [mode](const std::string& lock) {
      write_text(lock, "");
      ::chown(lock.c_str(), 0, 0);
      ::chmod(lock.c_str(), mode);
    };
  };
  const Row rows[] = {
      {"a member's lock in a shared folder, claimed by the folder's owner outside the group", owner->uid,
       kSharedGroup, 02775, made_by(*member), *owner, "claimed", owner->uid, kSharedGroup},
      {"the owner's lock in a shared folder, claimed by a member", owner->uid, kSharedGroup, 02775, made_by(*owner),
       *member, "claimed", owner->uid, kSharedGroup},
      {"an administrator's 0600 lock left in a user's folder, claimed by the user", user->uid, user->gid, 0755,
       left_by_root(0600), *user, "claimed", user->uid, user->gid},
      {"an administrator's lock made for a user, claimed by the user", user->uid, user->gid, 0755, made_by(kRoot),
       *user, "claimed", user->uid, user->gid},
      {"a user's lock in a folder of the administrator, claimed by the user", 0, 0, 0755, made_by(kRoot), *user,
       "access_denied", 0, 0},
      {"no lock in a folder of the administrator, claimed by a user", 0, 0, 0755, {}, *user, "access_denied", 0, 0},
      {"a 0644 lock in a folder of the administrator, claimed by a user who may read it", 0, 0, 0755,
       left_by_root(0644), *user, "access_denied", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch dir;
    ASSERT_EQ(::chown(dir.path.c_str(), row.folder_uid, row.folder_gid), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), row.folder_mode), 0);
    const std::string lock = dir / "state.lock";
    if (row.before) row.before(lock);
    const std::optional<struct stat> before = entry_at(lock);
    Probe probe(lock, row.claimant, 0, true);
    EXPECT_EQ(probe.result(), row.expected);
    if (std::string(row.expected) == "claimed") {
      EXPECT_TRUE(is_right_lock(lock, row.lock_uid, row.lock_gid, row.folder_mode));
      // The claim is a real one: nobody else gets it meanwhile.
      platform::FileClaim other;
      EXPECT_EQ(other.claim(lock, 0ms), platform::ClaimResult::busy);
    } else {
      const std::optional<struct stat> after = entry_at(lock);
      EXPECT_EQ(before.has_value(), after.has_value());
      if (before && after) {
        EXPECT_EQ(before->st_ino, after->st_ino) << "a claimant that is denied changes nothing";
      }
    }
    probe.finish();
    EXPECT_TRUE(claims_in_the_making(dir.path, "state.lock").empty());
  }
}

// A subvolume of a btrfs file system made in a file and mounted for a test: a file system whose stat() reports other
// device numbers than the kernel's table of file locks shows (each subvolume has one of its own). `path` is empty
// when it cannot be made here (not the administrator, no mkfs.btrfs, no loop device).
struct BtrfsSubvolume {
  BtrfsSubvolume() {
    const std::string image = scratch / "btrfs.img", mount = scratch / "mount";
    fs::create_directory(mount);
    const std::string command = "truncate -s 128M '" + image + "' && mkfs.btrfs -q '" + image +
                                "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(command.c_str()) != 0) return;
    mounted = mount;
    if (std::system(("btrfs -q subvolume create '" + mount + "/sub' >/dev/null 2>&1").c_str()) == 0) {
      path = mount + "/sub";
    }
  }
  ~BtrfsSubvolume() {
    if (!mounted.empty()) std::system(("umount '" + mounted + "'").c_str());
  }
  Scratch scratch;
  std::string mounted;
  std::string path;
};

// A file system in user space that knows no flags of rename (no_rename_flags_fs.py over a folder of a scratch
// folder), mounted for a test. `path` is empty when it cannot be mounted here (not the administrator, no /dev/fuse,
// no python3-fusepy).
struct NoRenameFlagsFileSystem {
  NoRenameFlagsFileSystem() {
    const std::string back = scratch / "back", mount = scratch / "mount";
    fs::create_directory(back);
    fs::create_directory(mount);
    struct stat folder {};
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 || ::stat(mount.c_str(), &folder) != 0) return;
    server = ::fork();
    if (server == 0) {
      ::execl("/usr/bin/python3", "python3", ZOV_NO_RENAME_FLAGS_FS, back.c_str(), mount.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const bool mounted = server > 0 && testing_support::eventually(
                                           [&] {
                                             struct stat now {};
                                             return ::waitpid(server, nullptr, WNOHANG) != 0 ||
                                                    (::stat(mount.c_str(), &now) == 0 && now.st_dev != folder.st_dev);
                                           },
                                           20000ms);
    struct stat now {};
    if (mounted && ::stat(mount.c_str(), &now) == 0 && now.st_dev != folder.st_dev) path = mount;
  }
  ~NoRenameFlagsFileSystem() {
    if (!path.empty()) std::system(("umount '" + path + "'").c_str());
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
  }
  Scratch scratch;
  pid_t server = -1;
  std::string path;
};

// On a file system without the flags of rename a new lock file takes its name by a link, and such a file system may
// give the second name a file of its own in the kernel, whose lock the one through the first name does not block:
// still one owner at a time. What only an exchange could replace safely (a link at the name, a second name of another
// file) makes the claim fail there; it is never followed, removed or emptied.
TEST(FileClaim, OnAFileSystemWithoutRenameFlagsOneOwnerAtATime) {
  const NoRenameFlagsFileSystem without_flags;
  if (without_flags.path.empty()) GTEST_SKIP() << "no file system in user space can be mounted here";
  const std::string lock = without_flags.path + "/state.lock";
  platform::FileClaim first;
  ASSERT_EQ(first.claim(lock, 0ms), platform::ClaimResult::claimed);
  {
    Probe second(lock, kRoot, 0, false);
    EXPECT_EQ(second.result(), "busy") << "two owners at once";
    second.finish();
  }
  first.release();
  {
    Probe next(lock, kRoot, 0, false);
    EXPECT_EQ(next.result(), "claimed");
    next.finish();
  }
  EXPECT_TRUE(claims_in_the_making(without_flags.path, "state.lock").empty());

  // A link, or a second name of another file, at the name: the claim fails, and the file stays as it was.
  const std::string outside = without_flags.path + "/outside.txt";
  write_text(outside, "keep");
  const struct {
    const char* what;
    const char* name;
    int (*plant)(const char* outside, const char* name);
  } rows[] = {
      {"a link", "linked.lock", ::symlink},
      {"a second name", "named.lock", ::link},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string at_name = without_flags.path + "/" + row.name;
    ASSERT_EQ(row.plant(outside.c_str(), at_name.c_str()), 0);
    platform::FileClaim claim;
    EXPECT_EQ(claim.claim(at_name, 0ms), platform::ClaimResult::failed);
    EXPECT_EQ(read_text(outside), "keep");
    EXPECT_TRUE(claims_in_the_making(without_flags.path, row.name).empty());
  }
}

// A lock file this user cannot open while another writer holds it is held, never taken: the claim waits and ends
// busy, and the lock file stays where it is. Rows: the file systems, one whose stat() device numbers are not the
// lock table's among them.
TEST(FileClaim, ALockFileThatCannotBeOpenedIsWaitedForWhileItIsHeld) {
  const std::optional<User> user = nobody();
  if (!user) GTEST_SKIP() << "needs root and a user \"nobody\"";
  Scratch temporary;
  const BtrfsSubvolume btrfs;
  const struct {
    const char* what;
    std::string folder;
  } rows[] = {
      {"the temporary folder's file system", temporary / "user"},
      {"a btrfs subvolume", btrfs.path.empty() ? std::string() : btrfs.path + "/user"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.folder.empty()) {
      std::cout << "[ skipped  ] " << row.what << ": cannot be made here\n";
      continue;
    }
    ASSERT_TRUE(fs::create_directory(row.folder));
    ASSERT_EQ(::chown(row.folder.c_str(), user->uid, user->gid), 0);
    const std::string lock = row.folder + "/state.lock";
    write_text(lock, "");
    ::chmod(lock.c_str(), 0600);
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::optional<struct stat> before = entry_at(lock);
    {
      Probe probe(lock, *user, 300, false);
      EXPECT_EQ(probe.result(), "busy");
      probe.finish();
    }
    const std::optional<struct stat> after = entry_at(lock);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_ino, before->st_ino);
    ::close(held);
    Probe probe(lock, *user, 0, false);
    EXPECT_EQ(probe.result(), "claimed");
    probe.finish();
    EXPECT_TRUE(is_right_lock(lock, user->uid, user->gid, 0755));
  }
}

// The starting points that make a claim go through every kind of step: nothing at the name (made and named), a
// link there (exchanged), another user's file nobody holds (exchanged without being opened), and a lock file of
// the wrong mode (replaced while held).
struct Start {
  const char* what;
  User claimant;
  std::function<void(const std::string& lock, const std::string& outside)> plant;
};

std::vector<Start> starts(const User& user) {
  return {
      {"nothing at the name, claimed by the administrator", kRoot, {}},
      {"a link at the name", kRoot,
       [](const std::string& lock, const std::string& outside) { ::symlink(outside.c_str(), lock.c_str()); }},
      {"the administrator's 0600 lock file, claimed by the user", user,
       [](const std::string& lock, const std::string&) {
         write_text(lock, "");
         ::chmod(lock.c_str(), 0600);
       }},
      {"the user's lock file that anybody may open, claimed by the administrator", kRoot,
       [user](const std::string& lock, const std::string&) {
         write_text(lock, "");
         ::chown(lock.c_str(), user.uid, user.gid);
         ::chmod(lock.c_str(), 0666);
       }},
  };
}

// A fresh folder of `user` with `start` planted in it: the lock file's path, and a file a link there names.
struct Planted {
  Planted(const Start& start, const User& user) {
    EXPECT_EQ(::chown(dir.path.c_str(), user.uid, user.gid), 0);
    write_text(outside, "keep");
    if (start.plant) start.plant(lock, outside);
  }
  Scratch dir;
  const std::string lock = dir / "state.lock";
  const std::string outside = dir / "outside.txt";
};

// A claimant killed at any step of its claim leaves no lock file or a right one, and at most a file of a private
// name; the next claimant, another user, claims at once and takes that file back. The file a link named stays.
TEST(FileClaim, AKillAtEveryStepLeavesNoLockFileOrARightOne) {
  const std::optional<User> user = nobody();
  if (!user) GTEST_SKIP() << "needs root and a user \"nobody\"";
  for (const Start& start : starts(*user)) {
    SCOPED_TRACE(start.what);
    int killed = 0;
    for (int step = 1; step < 20; ++step) {
      SCOPED_TRACE("killed before claim step " + std::to_string(step));
      const Planted row(start, *user);
      const std::string& lock = row.lock;
      const std::optional<struct stat> planted = entry_at(lock);
      Probe cut(lock, start.claimant, 0, false, {{"ZOV_TEST_KILL_AT", "claim:" + std::to_string(step)}});
      const std::string said = cut.result();
      if (cut.finish()) {
        EXPECT_EQ(said, "claimed") << "the claim that no kill reached";
        break;
      }
      ++killed;
      const std::optional<struct stat> left = entry_at(lock);
      if (left && !(planted && planted->st_ino == left->st_ino)) {
        EXPECT_TRUE(is_right_lock(lock, user->uid, user->gid, 0755)) << "a lock file of the cut claim is whole";
      }
      expect_the_owner_claims_a_right_lock(lock, *user);
      EXPECT_EQ(read_text(row.outside), "keep");
    }
    EXPECT_GT(killed, 1) << "the claim has more than one step";
  }
}

// A second claimant at every step of a first one (each change it makes, and each lock it tries on a lock file it
// found): whichever way they interleave, exactly one of them has the claim, and once both are gone the next
// claimant finds one right lock file and nothing left behind.
TEST(FileClaim, TwoClaimantsAtEveryStepNeverBothOwn) {
  const std::optional<User> user = nobody();
  if (!user) GTEST_SKIP() << "needs root and a user \"nobody\"";
  std::vector<Start> all = starts(*user);
  all.push_back({"the user's lock file that anybody may open, claimed by the user", *user, all.back().plant});
  for (const Start& start : all) {
    for (const bool second_is_the_user : {false, true}) {
      SCOPED_TRACE(std::string(start.what) + (second_is_the_user ? ", second the user" : ", second the admin"));
      for (const std::string kind : {"claim", "lock"}) {
        for (int step = 1; step < 20; ++step) {
          const std::string point = kind + ":" + std::to_string(step);
          SCOPED_TRACE("first held before " + point);
          const Planted row(start, *user);
          const std::string& lock = row.lock;
          Probe first(lock, start.claimant, 0, true, {{"ZOV_TEST_STOP_AT", point}});
          if (!first.stopped()) {
            EXPECT_EQ(first.result(), "claimed") << "the claim that no stop reached";
            break;
          }
          Probe second(lock, second_is_the_user ? *user : kRoot, 0, true);
          const std::string second_said = second.result();
          first.go_on();
          const std::string first_said = first.result();
          EXPECT_EQ((first_said == "claimed") + (second_said == "claimed"), 1)
              << "first " << first_said << ", second " << second_said;
          first.finish();
          second.finish();
          expect_the_owner_claims_a_right_lock(lock, *user);
          EXPECT_EQ(read_text(row.outside), "keep");
        }
      }
    }
  }
}

// The narrowest interleaving: a claimant finds a lock file it cannot open free, another process claims that file
// the moment after, the claimant exchanges it out of the name, sees it held, and is killed before it puts it back.
// The next claimant puts it back (the file at the name is nobody's, the one out of place is held and no file in the
// making) and waits for its holder; it never takes the dead claimant's file at the name, also when it cannot open
// that file either (a folder's owner outside the folder's group could not give it the group). Once the holder lets
// go, the lock file is replaced as usual. Rows: the folder, the lock file that was there, who was cut, who comes
// next.
TEST(FileClaim, AClaimantKilledBeforeItPutsAHeldLockFileBackLeavesOneOwner) {
  const std::optional<SharedFolderUsers> users = shared_folder_users();
  if (!users) GTEST_SKIP() << "needs root and the users \"nobody\" and \"daemon\"";
  const User* user = &users->user;
  const User* member = &users->member;
  const User* owner = &users->owner;
  const struct {
    const char* what;
    uid_t folder_uid;
    gid_t folder_gid;
    mode_t folder_mode;
    uid_t lock_uid;  // the lock file found at the name, which the cut claimant cannot open
    gid_t lock_gid;
    mode_t lock_mode;
    User cut;
    User next;
  } rows[] = {
      {"the administrator's 0600 file in a user's folder", user->uid, user->gid, 0755, 0, 0, 0600, *user, *user},
      {"a member's lock file in a shared folder whose owner is outside the group", owner->uid, kSharedGroup, 0775,
       member->uid, kSharedGroup, 0660, *owner, *member},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch dir;
    ASSERT_EQ(::chown(dir.path.c_str(), row.folder_uid, row.folder_gid), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), row.folder_mode), 0);
    const std::string lock = dir / "state.lock";
    write_text(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), row.lock_uid, row.lock_gid), 0);
    ASSERT_EQ(::chmod(lock.c_str(), row.lock_mode), 0);
    const std::optional<struct stat> found = entry_at(lock);

    // Held after its look at the lock file, before its first change; killed before the change that puts back.
    Probe cut(lock, row.cut, 0, false, {{"ZOV_TEST_STOP_AT", "claim:1"}, {"ZOV_TEST_KILL_AT", "claim:3"}});
    ASSERT_TRUE(cut.stopped());
    // The administrator's process claims the file the claimant found free.
    const int holder = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    cut.go_on();
    EXPECT_FALSE(cut.finish()) << "the claimant was not killed before it put the held file back";
    const std::optional<struct stat> at_name = entry_at(lock);
    ASSERT_TRUE(at_name);
    EXPECT_NE(at_name->st_ino, found->st_ino) << "the held file was out of place when the claimant died";

    Probe next(lock, row.next, 0, false);
    EXPECT_EQ(next.result(), "busy") << "the next claimant took the dead one's file while the held one was out";
    next.finish();
    const std::optional<struct stat> after = entry_at(lock);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_ino, found->st_ino) << "the held lock file is back at its name";
    EXPECT_TRUE(claims_in_the_making(dir.path, "state.lock").empty());

    ::close(holder);
    Probe last(lock, row.next, 0, false);
    EXPECT_EQ(last.result(), "claimed");
    last.finish();
    EXPECT_TRUE(claims_in_the_making(dir.path, "state.lock").empty());
  }
}

// Four claimants, two of them the administrator and two the folder's owner, claim one lock file 300 times each
// while the administrator's claims spoil it in turn (a 0600 file of the administrator's that the owner cannot open,
// a mode anybody may open), so that claims go through every path: made, locked as found, exchanged while free or
// while held. No two of them ever hold it at once, and at the end it is one right lock file with nothing left
// beside it.
TEST_F(UsersFolderClaim, ManyClaimantsOfTwoUsersNeverOverlapWhateverTheLockFileIsLeftAs) {
  const std::string lock = dir / "state.lock", marker = dir / "in-use";
  std::vector<pid_t> claimants;
  std::vector<int> outputs;
  for (const User& claimant : {kRoot, user, kRoot, user}) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(output[1], 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(claimant.gid) != 0 || ::setuid(claimant.uid) != 0) ::_exit(70);
      ::execl(ZOV_CLAIM_PROBE, ZOV_CLAIM_PROBE, lock.c_str(), "10000", "rounds", "300", marker.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(71);
    }
    ::close(output[1]);
    claimants.push_back(pid);
    outputs.push_back(output[0]);
  }
  for (std::size_t i = 0; i < claimants.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(claimants[i], &status, 0), claimants[i]);
    char said[64] = {0};
    (void)!::read(outputs[i], said, sizeof said - 1);
    ::close(outputs[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "claimant " << i << ": " << said;
    EXPECT_STREQ(said, "0 busy\n") << "claimant " << i;
  }
  expect_the_owner_claims_a_right_lock(lock, user);
}

// Things at the private names of a lock file, the folder's owner's: a link is removed, never followed, and so is a
// file nobody holds; a file in the making that its maker holds stays. A held lock file of no content out of place
// (what a claimant killed in the middle of an exchange leaves) goes back to the name while nothing is there, and is
// waited for as the lock file it is.
TEST_F(UsersFolderClaim, FilesAtThePrivateNamesNeitherMisleadNorStopAClaim) {
  const std::string outside = dir / "outside.txt";
  write_text(outside, "keep");
  const std::string prefix = platform::private_name_prefix(platform::PrivateKind::claim, "state.lock");
  const std::string link = dir / (prefix + "Linked"), making = dir / (prefix + "Making"), free = dir / (prefix + "Freeto"),
                    out = dir / (prefix + "Outout");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  const auto plant = [&](const std::string& file, const std::string& content) {
    write_text(file, content);
    EXPECT_EQ(::chown(file.c_str(), user.uid, user.gid), 0);
    EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
  };
  const auto hold = [](const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  };
  plant(free, "");
  plant(making, "m");
  const int maker = hold(making);
  platform::FileClaim claim;
  EXPECT_EQ(claim.claim(dir / "state.lock", 0ms), platform::ClaimResult::claimed);
  EXPECT_TRUE(is_right_lock(dir / "state.lock", user.uid, user.gid, 0755));
  EXPECT_FALSE(entry_at(link).has_value());
  EXPECT_FALSE(entry_at(free).has_value());
  EXPECT_TRUE(entry_at(making).has_value()) << "a file in the making was taken from its maker";
  EXPECT_EQ(read_text(outside), "keep");
  claim.release();
  ::close(maker);

  fs::remove(dir / "state.lock");
  plant(out, "");
  const int holder = hold(out);
  const std::optional<struct stat> held = entry_at(out);
  EXPECT_EQ(claim.claim(dir / "state.lock", 0ms), platform::ClaimResult::busy);
  const std::optional<struct stat> back = entry_at(dir / "state.lock");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->st_ino, held->st_ino) << "the held lock file is back at its name";
  ::close(holder);
  EXPECT_EQ(claim.claim(dir / "state.lock", 0ms), platform::ClaimResult::claimed);
  EXPECT_TRUE(claims_in_the_making(dir.path, "state.lock").empty()) << "nothing nobody holds stays";
}

// A folder swapped under a claimant: every step stays in the folder it opened, whose lock file is whole and given
// to that folder's owner; the claim the claimant ends with is on the folder its path names then, another
// application folder's, whose lock file is claimed as it is, never given to the owner of the folder the claimant
// was meant for. Swapped before the claim, the path leads to the other folder from the start.
TEST_F(UsersFolderClaim, AFolderSwappedUnderTheClaimantSendsNoStepElsewhere) {
  const std::string meant = dir / "app", other = dir / "other", moved = dir / "app.moved";
  for (const std::string& folder : {meant, other}) fs::create_directory(folder);
  ASSERT_EQ(::chown(meant.c_str(), user.uid, user.gid), 0);
  write_text(other + "/state.lock", "");
  ::chmod((other + "/state.lock").c_str(), 0600);
  const std::optional<struct stat> others_lock = entry_at(other + "/state.lock");

  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE("swapped before claim step " + std::to_string(step));
    Probe claimant(meant + "/state.lock", kRoot, 0, true, {{"ZOV_TEST_STOP_AT", "claim:" + std::to_string(step)}});
    ASSERT_TRUE(claimant.stopped());
    fs::rename(meant, moved);
    fs::create_directory_symlink(other, meant);
    claimant.go_on();
    EXPECT_EQ(claimant.result(), "claimed");
    EXPECT_TRUE(is_right_lock(moved + "/state.lock", user.uid, user.gid, 0755));
    platform::FileClaim at_the_path;
    EXPECT_EQ(at_the_path.claim(other + "/state.lock", 0ms), platform::ClaimResult::busy)
        << "the claim is not on the folder the path names";
    const std::optional<struct stat> others_now = entry_at(other + "/state.lock");
    ASSERT_TRUE(others_now);
    EXPECT_EQ(others_now->st_ino, others_lock->st_ino);
    EXPECT_EQ(others_now->st_uid, 0u) << "another folder's lock file was given away";
    claimant.finish();
    fs::remove(meant);
    fs::remove(moved + "/state.lock");
    fs::rename(moved, meant);
  }
  // The path leads to the other folder from the start.
  fs::rename(meant, moved);
  fs::create_directory_symlink(other, meant);
  platform::FileClaim claim;
  EXPECT_EQ(claim.claim(meant + "/state.lock", 0ms), platform::ClaimResult::claimed);
  const std::optional<struct stat> after = entry_at(other + "/state.lock");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->st_ino, others_lock->st_ino);
  EXPECT_EQ(after->st_uid, 0u) << "another folder's lock file was given away";
}

// The claimant takes back the temporary files of writes that were cut short, of the file its claim guards only (or,
// for a claim that guards the whole folder, of every file that has no lock file of its own). A file of another name
// that only looks like a temporary one stays, and so does a write of a file claimed on its own lock file.
TEST(FileClaim, TheClaimantTakesBackTheTemporaryFilesOfCutWrites) {
  Scratch dir;
  const std::string write_prefix = platform::private_name_prefix(platform::PrivateKind::write, "data.ini");
  const std::string others_prefix = platform::private_name_prefix(platform::PrivateKind::write, "other.ini");
  const std::string guarded_prefix = platform::private_name_prefix(platform::PrivateKind::write, "own.xml");
  const std::vector<std::string> cut = {write_prefix + "Aaaaaa", write_prefix + "Bbbbbb"};
  const std::vector<std::string> others = {others_prefix + "Cccccc"};
  const std::vector<std::string> kept = {".zov-Dddddd", guarded_prefix + "Eeeeee"};
  for (const std::string& name : cut) write_text(dir / name, "cut");
  for (const std::string& name : others) write_text(dir / name, "someone else's");
  for (const std::string& name : kept) write_text(dir / name, "not a cut write of this claim's");
  write_text(dir / "own.xml.lock", "");
  write_text(dir / "data.ini", "whole");
  platform::FileClaim claim;
  claim.take_back_cut_writes("data.ini");
  EXPECT_TRUE(fs::exists(dir / cut[0])) << "nothing is taken back without a claim";
  ASSERT_EQ(claim.claim(dir / "data.ini.lock", 0ms), platform::ClaimResult::claimed);
  claim.take_back_cut_writes("data.ini");
  for (const std::string& name : cut) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  claim.take_back_cut_writes("");
  for (const std::string& name : others) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(read_text(dir / "data.ini"), "whole");
  // A write under way names its temporary file so.
  platform::AtomicFileWriter writer(dir / "data.ini");
  ASSERT_TRUE(writer.open());
  bool named = false;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    named = named || platform::is_private_name(platform::PrivateKind::write, "data.ini",
                                               entry.path().filename().string());
  }
  EXPECT_TRUE(named);
}

}  // namespace
