// The hand-over of an install to the copier as the disk shows it: the record of the release a copy belongs to,
// whether a copy (or the commit after it) is under way and whether the copier still has work in it, and the wait
// until no copier works in the application folder.
//
// Order of an install: the packages are unpacked into the unzip folder; the release is recorded beside the
// copier's journal; the updater waits until no copier holds the application folder and starts one; once the
// copier has placed every item, the updater records the release's version as installed and removes the record
// last. A crash at any point leaves enough on the disk for the next start to finish from (resume_copy).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/files/file_claim.h"
#include "updater/util/config_access.h"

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

// How a resumed copy ended.
enum class CopyResume : int {
  nothing = 0,  // no copy was under way
  placed = 1,   // the copier has placed every item: the recorded release is due to be committed
  failed = 2,   // the copier could not finish (see the log); everything stays for a later run
};

// Finishes a copy that a crash or a failure left under way: waits until no copier works in `app_folder`, then runs
// `copier` when it still has work (its journal is there, a move left to the next start names the unzip folder,
// or an item of `copy_list` is still in `unzip_folder`); a copy whose items are all placed needs no copier.
CopyResume resume_copy(const std::string& app_folder, const std::string& unzip_folder,
                       const std::vector<std::string>& copy_list, const CopierCommand& copier);

// The hand-over as one update run makes it: the functions above on the folders, the key and the versions of the
// run's configuration (read under its lock), with the copier the configuration names beside the updater.
class CopyHandOver {
 public:
  // `unpack_claim` is the claim on the update folder that the engine's unpack took (package_install.h) and holds
  // until the hand-over; it must outlive this object.
  CopyHandOver(ConfigAccess config, platform::FileClaim& unpack_claim) : config_(config), unpack_claim_(unpack_claim) {}

  // Records the pending version's signed release of its download folder (record_copy_release). Returns false when
  // it cannot; the copier must not start then, and the unpack's claim on the update folder is let go.
  bool recordRelease() const;
  // The version of the recorded release (recorded_copy_release); "" when there is none, it does not verify, or
  // no copy of it can be under way: a release newer than the pending version or not newer than the installed one
  // (once nothing is pending: any but the installed one, whose commit was cut) is refused (logged).
  std::string recordedRelease() const;
  // Removes the record (remove_copy_release).
  void forgetRelease() const;
  // True while a copy into the application folder is not done (copy_under_way).
  bool underWay() const;
  // Waits until no copier works in the application folder, lets go of the unpack's claim on the update folder (the
  // hand-over: until here no copier could take the unzip folder), then runs the copier and waits for it, all
  // without a time limit. Returns true only when it reported the whole new version in place; false without a
  // configuration, when the updater's own folder is unknown, or when the copier could not start, failed or left
  // moves to the next start.
  bool runCopier() const;
  // Finishes a copy under way (resume_copy), after letting go of an unpack's claim still held. Without a
  // configuration, or when the updater's own folder is unknown, no copier can run: failed when a copy is under way,
  // nothing otherwise.
  CopyResume resume() const;

 private:
  // The copier's path and parameter; false without configuration or when the updater's own folder is unknown.
  bool copierCommand(CopierCommand& command) const;

  ConfigAccess config_;
  platform::FileClaim& unpack_claim_;
};
