// Every lock file of the system, in one place: its name, who claims it, what its claim guards, and how long each
// claimant waits. Every one of them is claimed through platform::FileClaim (file_claim.h), which decides for all
// of them what a link, a pipe or a foreign file at the name means and which owner and mode a new lock file gets.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// ---- Names ----

// In an application folder (app_path): a copier holds its claim for its whole run; the updater holds it to wait
// until no copier works there and while it writes there itself (the record of a copy's release, the installed
// list). It guards everything the system writes in that folder.
inline constexpr const char* kCopierLockName = "updateTemp.lock";

// In an update folder (update_temp_path): a copier holds its claim for its whole run, after the application folder's;
// the updater holds it from emptying the unzip folder until it hands the unpacked update over to its copier. It
// guards the unzip folder and "unzipTemp.done/".
inline constexpr const char* kCopierUpdateLockName = "unzipTemp.lock";

// In an updater's working folder: one updater holds its claim from its start to its end. It guards the downloads
// and the saves of that run.
inline constexpr const char* kWorkingFolderLockName = "updateRun.lock";

// In the system folder, beside "pending_operations.ini": whoever reads or changes the moves scheduled for the next
// start holds its claim while it does.
inline constexpr const char* kPendingOperationsLockFile = "pending_operations.lock";

// Beside a file that several processes rewrite whole (a registry hive, "update_config.xml"): the file's name with
// this suffix. Its writers hold its claim from their read of the file to their write.
inline constexpr const char* kLockSuffix = ".lock";

// The lock file of the file at `path`: `path` + kLockSuffix, beside it.
inline std::string lock_file_of(const std::string& path) { return path + kLockSuffix; }

// ---- Waits ----

// A claim that a person or a program waits for on a shared file (a hive, the configuration from the updater's
// worker, the list of scheduled moves): long enough for any one transaction on it, short enough that a stuck holder
// is reported instead of hanging the caller. The updater waits for a copier's claims in rounds of this length, as
// long as a copier holds them.
inline constexpr std::chrono::milliseconds kSharedFileClaimWait{10000};

// A copier waits this long for another holder of the application or the update folder before it gives up (exit
// code 1, nothing changed). A copy runs for minutes, and the updater starts a copier only once no copier holds the
// folder, so a claim still held after this wait belongs to a copier that is far from done, or to an updater that is
// unpacking.
inline constexpr std::chrono::milliseconds kCopierClaimWait{5000};

// The updater's window thread waits at most this long for the configuration's writers: enough for a save of this
// process's worker, short enough that the window keeps answering when another process holds the claim.
inline constexpr std::chrono::milliseconds kChoiceSaveWait{250};

// A claim taken only when nobody holds it, tried once: another application folder that a replay of scheduled moves
// changes or that an item of a copy holds (whose copier may be at work), and the updater's first look at a copier's
// claim before it says that it waits.
inline constexpr std::chrono::milliseconds kClaimIfFree{0};

// A start of the updater does not wait for another updater's claim on its working folder: it ends at once, as a
// second start does.
inline constexpr std::chrono::milliseconds kWorkingFolderClaimWait = kClaimIfFree;

}  // namespace platform
