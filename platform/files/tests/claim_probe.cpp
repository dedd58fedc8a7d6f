// A claimant for the tests of the lock-file claim: claims one lock file as a program of its own, so that the user it
// runs as and the kill and stop hooks (ZOV_TEST_KILL_AT, ZOV_TEST_STOP_AT with "claim:<n>") are its own. Prints how
// the claim ended ("claimed", "busy", "access_denied", "failed") as one line; with "hold", a claim taken is kept
// until its standard input closes. Usage: zov_claim_probe <lock file> <wait in ms> hold|once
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

int main(int argc, char** argv) {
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
