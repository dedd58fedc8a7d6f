// Who may change an application folder: the copier's claim on it, and the moves scheduled for the next start
// carried out under the claims of the folders they change.
#pragma once

#include <chrono>
#include <string>

#include "platform/files/file_claim.h"
#include "platform/files/pending_operations.h"

// Claims the application folder `app_path` (ending with "/", existing): the claim on its lock file
// platform::kCopierLockName (claim_names.h), waiting up to `wait` for another holder. Whoever writes in an application
// folder holds this claim, so once it is taken the temporary files of writes cut short there are removed
// (platform::FileClaim::take_back_cut_writes). Returns what the claim returned; the errno of a claim that failed or
// was denied is stored in *error when given.
platform::ClaimResult claim_application_folder(platform::FileClaim& claim, const std::string& app_path,
                                               std::chrono::milliseconds wait, int* error = nullptr);

// Claims the update folder `update_path` (update_temp_path, ending with "/", existing): the claim on its lock file
// platform::kCopierUpdateLockName, waiting up to `wait`, with the same results. A claim taken removes the temporary
// file of a write of the unpack's mark (kUnpackMarkName) that was cut short: that mark is written under this claim.
platform::ClaimResult claim_update_folder(platform::FileClaim& claim, const std::string& update_path,
                                          std::chrono::milliseconds wait, int* error = nullptr);

// Carries out the moves scheduled for the next start (platform::replay_pending_operations), each under the claim
// of the application folder it changes: an entry with a path inside a folder that holds the copier's lock file
// (the nearest such folder above the path) is carried out only while this process holds that folder, that is
// `held_app_path` (the folder the caller has claimed, ending with "/"; empty for none), or can claim it at once.
// Otherwise it waits for a later start. Returns what the replay did.
platform::ReplayReport replay_scheduled_moves(const std::string& held_app_path);
