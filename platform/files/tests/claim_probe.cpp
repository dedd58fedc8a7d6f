// A claimant for the tests of the lock-file claim: claims one lock file as a program of its own, so that the user it
// runs as and the kill and stop hooks (ZOV_TEST_KILL_AT, ZOV_TEST_STOP_AT with "claim:<n>") are its own. Prints how
// the claim ended ("claimed", "busy", "access_denied", "failed") as one line; with "hold", a claim taken is kept
// until its standard input closes. Usage: zov_claim_probe <lock file> <wait in ms> hold|once
//
// With "rounds <n> <marker>" in place of hold|once it claims n times in a row, each time making the file `marker`
// exclusively while it holds the claim (a second owner at the same time would find it there), spoiling the lock
// file as an older run or another writer might (an administrator's 0600 file, a mode anybody may open) when it runs
// as the administrator, and removing the marker before it lets go. Prints "overlap" and ends with 2 at the first
// marker found, else prints how many claims were busy and ends with 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/file_claim.h"

namespace {

const char* result_word(platform::ClaimResult result) {
  switch (result) {
    case platform::ClaimResult::claimed:
      return "claimed";
    case platform::ClaimResult::busy:
      return "busy";
    case platform::ClaimResult::access_denied:
      return "access_denied";
    case platform::ClaimResult::failed:
      break;
  }
  return "failed";
}

}  // namespace

int rounds(const char* lock, long wait_ms, int count, const char* marker) {
  int busy = 0;
  for (int round = 0; round < count; ++round) {
    platform::FileClaim claim;
    if (claim.claim(lock, std::chrono::milliseconds(wait_ms)) != platform::ClaimResult::claimed) {
      ++busy;
      continue;
    }
    const int mark = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (mark < 0) {
      std::printf("overlap\n");
      return 2;
    }
    ::close(mark);
    if (::geteuid() == 0 && round % 3 == 0) {
      ::chown(lock, 0, 0);
      ::chmod(lock, 0600);
    } else if (::geteuid() == 0 && round % 3 == 1) {
      ::chmod(lock, 0666);
    }
    ::unlink(marker);
  }
  std::printf("%d busy\n", busy);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[3], "rounds") == 0) {
    return rounds(argv[1], std::atol(argv[2]), std::atoi(argv[4]), argv[5]);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <lock file> <wait in ms> hold|once\n", argv[0]);
    return 64;
  }
  platform::FileClaim claim;
  const platform::ClaimResult result = claim.claim(argv[1], std::chrono::milliseconds(std::atol(argv[2])));
  std::printf("%s\n", result_word(result));
  std::fflush(stdout);
  if (result == platform::ClaimResult::claimed && std::strcmp(argv[3], "hold") == 0) {
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
  }
  return result == platform::ClaimResult::claimed ? 0 : 1;
}
