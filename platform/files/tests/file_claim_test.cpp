// Tests of the lock-file claim: one owner at a time across processes, a bounded wait, a dead owner's claim taken
// back, and lock files that are links, pipes or not writable refused.
#include "platform/files/file_claim.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/support/eventually.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  EXPECT_TRUE(fs::is_regular_file(lock)) << "the lock file stays: removing it could give two owners";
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

TEST(FileClaim, LockFilesThatAreNotPlainWritableFilesAreRefused) {
  Scratch dir;
  const std::string outside = dir / "outside.txt";
  std::ofstream(outside) << "keep";
  const struct {
    const char* what;
    bool (*plant)(const std::string& lock, const std::string& outside);
    platform::ClaimResult expected;
  } rows[] = {
      {"a link to a file", [](const std::string& l, const std::string& o) { return ::symlink(o.c_str(), l.c_str()) == 0; },
       platform::ClaimResult::failed},
      {"a dangling link", [](const std::string& l, const std::string& o) {
         return ::symlink((o + ".missing").c_str(), l.c_str()) == 0; },
       platform::ClaimResult::failed},
      {"a named pipe", [](const std::string& l, const std::string&) { return ::mkfifo(l.c_str(), 0600) == 0; },
       platform::ClaimResult::failed},
      {"a folder", [](const std::string& l, const std::string&) { return ::mkdir(l.c_str(), 0700) == 0; },
       platform::ClaimResult::failed},
  };
  for (const auto& row : rows) {
    const std::string lock = dir / (std::string(row.what) + ".lock");
    ASSERT_TRUE(row.plant(lock, outside)) << row.what;
    platform::FileClaim claim;
    EXPECT_EQ(claim.claim(lock, 0ms), row.expected) << row.what;
    EXPECT_FALSE(claim.held()) << row.what;
  }
  EXPECT_FALSE(fs::exists(outside + ".missing")) << "a dangling link must not create its target";
  std::ifstream in(outside);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

// A reader of the state may not hold its writers up: a user who cannot write the lock file cannot claim it.
TEST(FileClaim, AUserWhoMayOnlyReadTheLockFileCannotClaimIt) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user \"nobody\"";
  Scratch dir;
  const std::string lock = dir / "state.lock";
  {
    platform::FileClaim owner;
    ASSERT_EQ(owner.claim(lock, 0ms, 0644), platform::ClaimResult::claimed);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    platform::FileClaim claim;
    ::_exit(claim.claim(lock, 0ms) == platform::ClaimResult::access_denied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  platform::FileClaim writer;
  EXPECT_EQ(writer.claim(lock, 0ms), platform::ClaimResult::claimed);
}

}  // namespace
