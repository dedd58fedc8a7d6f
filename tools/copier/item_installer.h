// Installs one item of an update so that every file of it exists whole, in its old or its new version, at every
// instant, and a run interrupted at any point can be finished by the next one.
//
// Paths of an item X (file or folder):
//   source  S = unzip folder + X            the new version as the updater unpacked it
//   target  T = application folder + X
//   backup  B = application folder + "updateTemp/" + X
//   staged  N = application folder + "updateTemp.work/new/" + X     the whole new version, on the target's disk
//   partial P = application folder + "updateTemp.work/part/" + X    a copy in progress
//   aside   R = application folder + "updateTemp.work/old/" + X     a version replaced that already has a backup
//   done    D = update folder + "unzipTemp.done/" + X               a source that was copied, to be deleted
//
// Steps, each a rename except the copy:
//   1. stage: rename S to N; across file systems copy S to P, flush, rename P to N (S stays);
//   2. back up: rename T to B (to R when B already holds the old version);
//   3. across file systems, rename S to D (a leftover at D removed first; when S cannot go, the item is undone);
//   4. place: rename N to T;
//   5. delete D and R.
// Renames are atomic, so the state on disk tells how far an item got: S present means nothing is placed yet
// (stage again from S), N present without S means steps 2 to 4 are due, neither means the item is installed.
// A step that fails is undone (B back to T, N back to S or dropped) and the item is left in its old version.
#pragma once

#include <string>
#include <vector>

#include "platform/files/pending_operations.h"

// How one item ended.
enum class ItemOutcome {
  installed,     // the new version is in place (or nothing was left to do)
  no_source,     // the item is not in the unzip folder: nothing to do
  scheduled,     // a file that could not be moved now: its backup and its move wait for the next start
  failed,        // left in its old version, its new version still in the unzip folder
  left_staged,   // a failure could not be undone: the next run finishes the item
};

// The folders an item is installed between (each ending with "/").
struct InstallFolders {
  std::string unzip;        // the updater's unzip folder
  std::string application;  // app_path
  std::string backup;       // application + "updateTemp/"
  std::string work;         // application + "updateTemp.work/"
  std::string done;         // update_temp_path + "unzipTemp.done/"
};

InstallFolders install_folders(const std::string& app_path, const std::string& update_temp_path,
                               const std::string& unzip_folder);

// Installs `item` (in normal form), logging what it did and what failed. Symbolic links on the way to its paths in
// the copier's own folders are removed first; a link on the way to its source in the unzip folder fails an item
// that is not staged yet. `nested` names items of an interrupted run inside this one, already settled (installed
// or nothing to do): before this item's backup, a version one of them placed takes the place the new version
// leaves empty for it (its source went with its own install) and its backup goes back, so that this item's backup
// holds the whole old version and its new version the whole new one. Before the old version of a folder moves
// aside, every other application folder inside it (one that holds the copier's lock file) is claimed, without
// waiting, until the new version is in place; the item fails, left as it is, when one cannot be claimed.
ItemOutcome install_item(const InstallFolders& folders, const std::string& item,
                         const std::vector<std::string>& nested = {});

// True when `item` is past its backup: its whole new version staged, its old version moved aside whole. Items of an
// interrupted run inside it were taken in before that backup: they are settled, and acting on them on their own
// would take their paths out of the item's staged copy and backup.
bool took_in_nested(const InstallFolders& folders, const std::string& item);

// True when the item's new version is still to be placed: its source in the unzip folder or its staged copy.
bool has_new_version(const InstallFolders& folders, const std::string& item);

// True when a move or deletion that waits for the next start names the item's source, target or backup, or a path
// inside or around one of them. Such an item waits for that start: installing it now, or scheduling its moves
// again, would let the waiting moves carry a version over another.
bool waits_for_next_start(const InstallFolders& folders, const std::string& item,
                          const platform::ScheduledPaths& scheduled);

// Deletes a file, a link (never what it names) or a whole folder at `path` (no final "/"), however long the paths
// inside; a missing path counts as deleted. Returns true when nothing is left there.
bool discard_path(const std::string& path);
