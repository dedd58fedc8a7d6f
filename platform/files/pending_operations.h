// Moves and deletions postponed to the next start: the stand-in for the system's "delay until restart" moves.
//
// Entries are appended under a "[rename]" section to "pending_operations.ini" in the system folder, one per line
// in the form "new=existing" (move, replacing the target) or "NUL=existing" (delete), the form the old
// "wininit.ini" uses too. The updater and the copier call `replay_pending_operations` when they start; it carries
// out the entries of both files in order, each at most once in effect even when a replay is cut short. The system
// folder is $ZOV_SYSTEM_DIR, else $XDG_STATE_HOME/zov/, else $HOME/.local/state/zov/. The lists move and delete
// files with the rights of whoever runs the program, so they are read, carried out and added to only when they are
// that user's (or the administrator's) alone: the folder reached along a way no other user can change
// (trusted_way.h), each list a regular file of that user or the administrator that nobody else may write. Lists that
// fail are no lists of this run (an administrator's run with a user's home folder leaves them as they are).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/claim_names.h"
#include "platform/files/file_claim.h"

namespace platform {

// The system folder ("/" at its end), where "pending_operations.ini" and "wininit.ini" are kept. Empty when
// no folder can be named (no $ZOV_SYSTEM_DIR, $XDG_STATE_HOME or home folder).
std::string system_folder();

// Name of the pending-operations file inside the system folder.
constexpr const char* kPendingOperationsFile = "pending_operations.ini";
// Every reader and writer of both files holds the claim on kPendingOperationsLockFile beside them (claim_names.h),
// waiting kSharedFileClaimWait at most; a program that cannot have it in that time does not touch the files.
// Name of the old-style file that `wininit_rename` writes, also carried out at the next start.
constexpr const char* kWininitFile = "wininit.ini";

// Records that `existing` is to be moved to `new_path` (replacing a file there) at the next start; an empty
// `new_path` records that `existing` is to be deleted. Refused (false, nothing written) when `existing` does not
// exist, when a path is not absolute, holds a line break, or `new_path` holds "=" (the line could not be read
// back as written), or when the files' lock stays held by another program. True once the entry is on the disk.
bool schedule_at_restart(const std::string& existing, const std::string& new_path);

// One move or deletion for schedule_at_restart.
struct ScheduledMove {
  std::string existing;
  std::string new_path;  // empty: a deletion
};

// Records `moves`, in their order, all or none: every one is checked as above before any is written, and they are
// appended in one write that is taken back whole when it does not reach the disk (a full disk). True once all are
// on the disk; false (nothing recorded) otherwise.
bool schedule_at_restart(const std::vector<ScheduledMove>& moves);

// The paths that entries still waiting in either file name (both paths of a move, the path of a deletion), as
// read when it was made. An entry's path is only carried out at a later start, so a program that holds the folder
// an entry changes knows with this that nothing else will change those paths before that start.
class ScheduledPaths {
 public:
  ScheduledPaths() = default;
  explicit ScheduledPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  // Reads both files now, under their lock. Files that cannot be read add nothing. nullopt when the lock stays held
  // by another program: the waiting paths are then unknown.
  static std::optional<ScheduledPaths> read();

  // True when a waiting entry names `path` (with or without a final "/"), a path inside it or a folder around it.
  bool touch(const std::string& path) const;

 private:
  std::vector<std::string> paths_;
};

// What one replay did.
struct ReplayReport {
  int done = 0;     // entries carried out, or found already carried out (the source gone, the target in place)
  int dropped = 0;  // entries whose source and target are both gone (nothing left to do)
  int kept = 0;     // entries that failed now, wait for their owner, or wait behind an earlier entry on the same
                    // path: they stay in the file for the next start
  bool locked_out = false;  // the files' lock stayed held by another program: nothing was read or carried out
  bool not_this_users = false;  // another user could change the files or the way to them: nothing was read or
                                // carried out
  ScheduledPaths waiting;   // the paths the entries still in the files name, when the replay ended
};

// Asked before each entry is carried out, with the entry's paths (`new_path` empty for a deletion). Returns false
// to keep the entry for a later start. It may take a claim into `hold` (for example on the folder the entry
// changes), which the replay keeps while the entry is carried out and releases right after.
using ReplayGate = std::function<bool(const std::string& new_path, const std::string& existing, FileClaim& hold)>;

// Carries out the pending entries of "pending_operations.ini" and then "wininit.ini" in the system folder, in
// file order, each one only when `gate` (when given) lets it. Each entry is dropped from its file (one atomic
// rewrite) as soon as it is settled, so a replay cut short at any point repeats at most that one entry, which
// then finds its source gone and counts as done. An entry that stays keeps every later entry on one of its
// paths (or a path inside or around them) waiting too, so moves of one file keep their order. A file whose entries
// are all settled is deleted; other lines are kept as they are. A file over 1 MiB is not one of ours and is left
// alone. Safe against a second program replaying or scheduling at the same time: the lock is held for the whole
// replay, and a replay that cannot have it within kSharedFileClaimWait carries out nothing (`locked_out`).
ReplayReport replay_pending_operations(const ReplayGate& gate = nullptr);

// True when an entry still waiting in either file moves or deletes something under `folder` (which ends with "/"),
// or moves something into it: the folder's content is then still needed by the next start. Also true when the
// files' lock stays held by another program (what waits is unknown then).
bool pending_operations_refer_to(const std::string& folder);

}  // namespace platform
