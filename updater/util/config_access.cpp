// ConfigAccess::save: the writers' claim first, the run's lock only to change and copy the configuration.
#include "updater/util/config_access.h"

#include <algorithm>

#include "install/update_config.h"
#include "platform/files/file_claim.h"

bool ConfigAccess::save(ConfigParts parts, std::chrono::milliseconds longest_wait,
                        const std::function<void(UpdateConfig&)>& change,
                        const std::function<void(UpdateConfig&)>& undo) const {
  if (config_ == nullptr) return false;
  // The path and the wait never change after loading; the claim is waited for with the lock free.
  const UpdateConfig none{std::string()};
  const UpdateConfig settings = read(none, [](const UpdateConfig& c) { return c; });
  platform::FileClaim claim;
  if (!settings.claimWriters(claim, std::min(longest_wait, settings.save_lock_wait))) return false;
  // Copied under the claim: a later writer of this process copies a later state.
  const UpdateConfig current = read(none, [&change](UpdateConfig& c) {
    if (change) change(c);
    return c;
  });
  const bool settings_written =
      (static_cast<int>(parts) & static_cast<int>(ConfigParts::settings)) == 0 || current.saveClaimed();
  const bool experience_written = (static_cast<int>(parts) & static_cast<int>(ConfigParts::user_experience)) == 0 ||
                                  current.saveUserExperienceClaimed(kUserExperienceSection);
  const bool written = settings_written && experience_written;
  if (!written && undo) with(undo);
  return written;
}
