// The copier's claim on an application folder and the replay of scheduled moves under those claims.
#include "install/copier_claim.h"

#include "platform/files/file_system.h"
#include "install/copier_files.h"

namespace {

// The nearest folder above `path` (ending with "/") that holds the copier's lock file; empty when none does.
std::string owning_folder(const std::string& path) {
  for (std::size_t slash = path.rfind('/', path.size() - 1); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    const std::string folder = path.substr(0, slash + 1);
    const std::string lock = folder + platform::kCopierLockName;
    if (!platform::is_symbolic_link(lock) && platform::path_kind(lock) == platform::PathKind::file) return folder;
  }
  return std::string();
}

}  // namespace

platform::ClaimResult claim_application_folder(platform::FileClaim& claim, const std::string& app_path,
                                               std::chrono::milliseconds wait, int* error) {
  const platform::ClaimResult result = claim.claim(app_path + platform::kCopierLockName, wait, error);
  if (result == platform::ClaimResult::claimed) claim.take_back_cut_writes("");
  return result;
}

platform::ClaimResult claim_update_folder(platform::FileClaim& claim, const std::string& update_path,
                                          std::chrono::milliseconds wait, int* error) {
  const platform::ClaimResult result = claim.claim(update_path + platform::kCopierUpdateLockName, wait, error);
  // The mark of an unpack is written under this claim: a write of it cut short is taken back here.
  if (result == platform::ClaimResult::claimed) claim.take_back_cut_writes(kUnpackMarkName);
  return result;
}

platform::ReplayReport replay_scheduled_moves(const std::string& held_app_path) {
  return platform::replay_pending_operations(
      [&held_app_path](const std::string& new_path, const std::string& existing, platform::FileClaim& hold) {
        std::string claimed;  // the other folder claimed for this entry
        for (const std::string* path : {&new_path, &existing}) {
          if (path->empty()) continue;
          const std::string owner = owning_folder(*path);
          if (owner.empty() || owner == held_app_path || owner == claimed) continue;
          // Another folder: free only when nobody holds it now. The copier's moves stay inside one application
          // folder and its update folder, so an entry that needs two claims is not one of them and waits.
          if (!claimed.empty() || claim_application_folder(hold, owner, platform::kClaimIfFree) !=
                                      platform::ClaimResult::claimed) {
            return false;
          }
          claimed = owner;
        }
        // A move into an application folder whose folder is missing (the copier scheduled a backup because the
        // backup folder could not be made) gets it made, under the claim: otherwise it would wait for ever.
        const auto slash = new_path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !owning_folder(new_path).empty()) {
          platform::create_folder_path(new_path.substr(0, slash));
        }
        return true;
      });
}
