// Claims on our own lock files: a link at the name removed, a replaced file claimed again.
#include "updater/util/own_lock_file.h"

#include <algorithm>

#include "platform/files/file_system.h"

platform::ClaimResult claim_own_lock_file(platform::FileClaim& claim, const std::string& path,
                                          std::chrono::milliseconds wait, int* error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (platform::is_symbolic_link(path)) platform::delete_file(path);
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const platform::ClaimResult result = claim.claim(path, std::chrono::duration_cast<std::chrono::milliseconds>(left), 0600, error);
    if (result == platform::ClaimResult::claimed && claim.still_at(path)) {
      claim.give_to_folder_owner(path);
      return result;
    }
    if (result != platform::ClaimResult::claimed) return result;
    claim.release();
    if (Clock::now() >= deadline) return platform::ClaimResult::busy;
  }
}
