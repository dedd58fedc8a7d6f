// The hand-over of an install to the copier as the disk shows it: the record of the release a copy belongs to,
// whether a copy (or the commit after it) is under way and whether the copier still has work in it, and the wait
// until no copier works in the application folder. The install stage (update_install.h) hands its installs over
// through these, in the order it describes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/files/file_claim.h"
#include "updater/core/update_engine_service.h"

struct CopierCommand;

// Copies the signed release description of `download_folder` (its "update.release" and signature) into
// `app_folder` as kCopyReleaseName, each file replaced whole, under the claim on `app_folder` (taken once no copier
// holds it). Returns true only when the record there verifies with `public_key` and names `version`; otherwise no
// record is left (and the reason is logged).
bool record_copy_release(const std::string& download_folder, const std::string& app_folder,
                         const std::string& public_key, const std::string& version);

// The version of the release recorded in `app_folder`, verified with `public_key`; "" when there is no record or
// it does not verify (logged).
std::string recorded_copy_release(const std::string& app_folder, const std::string& public_key);

// Removes the record from `app_folder` (nothing when there is none).
void remove_copy_release(const std::string& app_folder);

// True while a copy into `app_folder` is not done: the copier's journal or a release record is there, or moves
// left to the next start still name a path under `unzip_folder`. The unzip folder, the pending version, its
// download folder and the copy list then belong to that copy and are left as they are.
bool copy_under_way(const std::string& app_folder, const std::string& unzip_folder);

// A claim on a folder a copier claims too (claim_application_folder or claim_update_folder, copier_claim.h).
using CopierFolderClaim = platform::ClaimResult (*)(platform::FileClaim& claim, const std::string& folder,
                                                    std::chrono::milliseconds wait, int* error);

// Takes `claim` on `folder` through `claim_folder`, waiting as long as another process holds it (a copier holds it
// for its whole run, also one that a killed updater left running); logs once when it has to wait. Returns true once
// claimed; false, without waiting, when the claim cannot be had at all (logged: no such folder, a folder at the lock
// file's name, a folder this user may not write).
bool claim_once_copiers_end(platform::FileClaim& claim, const std::string& folder, CopierFolderClaim claim_folder);

// Blocks until no copier holds the claim on `app_folder` (claim_once_copiers_end, let go at once). Returns false
// when the claim cannot be had at all.
bool wait_until_no_copier(const std::string& app_folder);

// Finishes a copy that a crash or a failure left under way: waits until no copier works in `app_folder`, then runs
// `copier` when it still has work (its journal is there, a move left to the next start names the unzip folder,
// or an item of `copy_list` is still in `unzip_folder`); a copy whose items are all placed needs no copier.
CopyResume resume_copy(const std::string& app_folder, const std::string& unzip_folder,
                       const std::vector<std::string>& copy_list, const CopierCommand& copier);
