// Claims on our own lock files: a link or a pipe at the name removed, a replaced file claimed again.
#include "updater/util/own_lock_file.h"

#include <algorithm>

#include "platform/files/file_system.h"

namespace {

// Nothing but a regular file can be claimed: a link (never followed), a pipe, a socket or a device node at the name
// holds no claim of anyone's, and removing it takes nothing away. A folder is no such thing to remove.
bool unclaimable_thing_at(const std::string& path) {
  return platform::is_symbolic_link(path) || platform::path_kind(path) == platform::PathKind::other;
}

}  // namespace

platform::ClaimResult claim_own_lock_file(platform::FileClaim& claim, const std::string& path,
                                          std::chrono::milliseconds wait, int* error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (unclaimable_thing_at(path)) platform::delete_file(path);
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const platform::ClaimResult result =
        claim.claim(path, std::chrono::duration_cast<std::chrono::milliseconds>(left), 0600, error);
    if (result == platform::ClaimResult::claimed && claim.still_at(path)) {
      claim.give_to_folder_owner(path);
      return result;
    }
    if (result != platform::ClaimResult::claimed) return result;
    claim.release();
    if (Clock::now() >= deadline) return platform::ClaimResult::busy;
  }
}
