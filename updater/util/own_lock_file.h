// Claims on the lock files of folders this program owns: the application folder's copier lock and the writers'
// lock of the update configuration.
#pragma once

#include <chrono>
#include <string>

#include "platform/files/file_claim.h"

// Takes the exclusive claim on the lock file `path` (its folder must exist), waiting up to `wait` for another
// holder. A symbolic link, a pipe or another special file at the name is removed, never followed nor opened:
// nobody can hold a claim on one, so removing it takes nothing away. A claim taken on a lock file that was removed
// or replaced meanwhile is taken again on the file that is there now. The lock file is given to the owner of its
// folder (FileClaim::give_to_folder_owner), so that an administrator's run leaves nothing the folder's owner cannot
// claim. Returns claimed, busy (another process held it for the whole wait), access_denied or failed (a folder is
// at the name); on access_denied and failed the system's error is stored in *error when given.
platform::ClaimResult claim_own_lock_file(platform::FileClaim& claim, const std::string& path,
                                          std::chrono::milliseconds wait, int* error = nullptr);
