// UpdateEngineService: the update engine as the dialog controller calls it, with the engine's own types. The
// engine (UpdateEngine, update_engine.h) implements it; the controller's tests hand in scripted stand-ins.
//
// Nothing downloaded is used unchecked. The publisher signs one small release description ("update.release",
// release_manifest.h) published beside "update.xml": it names the release's version and every published file with
// its role (list, setup, package), size and SHA-256. Its detached Ed25519 signature is verified against the
// configuration's `update_public_key`, and it is used only when its version is the pending (offered) version and
// newer than the installed one. Every file is then fetched with its signed size as its limit and used only when
// its role, size and SHA-256 are the signed ones; each package must also match the list (size = ZipSize, MD5 of
// its files' contents = MD5). The installed version a commit records is the signed one. Without a key no download
// runs at all. Every refusal is logged and shows up as DownloadState::failed or InstallResult::failed, never as
// success.
//
// Threads (the dialog controller's view): the download operations, runSetup, installPackages, the hand-over to the
// copier and the commits run on the dialog's one worker thread; decideUpdateMode on the worker or the GUI thread;
// finishCommit, copyUnderWay and recordedCopyRelease also on the GUI thread before a worker starts. The GUI reads
// mode(), downloadState(), items(), installResult() and unpackedPercent() once a second at any time; they take the
// engine's item lock, which is held only for short steps, never across a transfer or a wait. The engine takes the
// dialog's configuration lock itself for each access to the configuration, so callers must not hold that lock
// while calling it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/net/update_item.h"

// What the decision chose. The dialog takes full_setup and nothing_changed down the setup path (downloadSetup,
// runSetup) and incremental down the package path (downloadPackages, installPackages).
enum class UpdateMode : int32_t {
  full_setup = 0,       // download and run the full setup program
  incremental = 1,      // download the changed packages and unpack them for the copier
  nothing_changed = 2,  // both lists agree; the dialog still offers the full setup
  undecided = 3,        // no decision yet
};

// Where the last download operation stands.
enum class DownloadState : int32_t {
  idle = 0,         // after a decision
  downloading = 1,  // downloadSetup or downloadPackages runs
  all_done = 2,     // every item is present, complete and verified
  failed = 3,       // some item failed, failed verification, or downloads were refused (see the log)
};

// Outcome of the last runSetup or installPackages.
enum class InstallResult : int32_t {
  none = 0,       // no install has run yet (or one is running)
  installed = 1,  // runSetup: the verified setup ran to its end; installPackages: every package unpacked whole
  failed = 2,     // nothing was run or left for the copier (missing or unverified file, damaged package ...)
};

// How the resume of a copy under way ended.
enum class CopyResume : int32_t {
  nothing = 0,  // no copy was under way
  placed = 1,   // the copier has placed every item: the recorded release is due to be committed
  failed = 2,   // the copier could not finish (see the log); everything stays for a later run
};

class UpdateEngineService {
 public:
  virtual ~UpdateEngineService() = default;

  // ---- the publication ----

  // Downloads the signed release description and its signature from base_url (at most 256 KiB and exactly 64
  // bytes) into the download folder (update_temp_path + "downloadTemp_" + pending_version + "/", which must
  // exist) and checks them, then "update.xml" with its signed size as its limit, and checks it against its signed
  // SHA-256. State all_done when all of it holds; failed otherwise: then no unchecked file is left, so the next
  // call fetches them afresh (a broken transfer of the list keeps its partial file). A release that fails its
  // checks, or a list that is not the signed one, marks the publication as rejected (publicationRejected). The
  // release is trusted as soon as it verifies, so a setup may be fetched even when the list cannot be. The dialog
  // calls this while the folder holds no "update.xml", up to 3 times.
  virtual void fetchUpdateXml() = 0;
  // True when the last published list that arrived (or was found in the download folder) failed verification:
  // nothing of this publication is downloaded, and retrying cannot change that.
  virtual bool publicationRejected() const = 0;

  // ---- the decision ----

  // Chooses the mode. First the signed release in the download folder is read again when none of the pending
  // version is held. force_newsetup: full_setup at once, no list read or changed. Otherwise the downloaded list
  // (used only when it is the one the accepted signed release names) and the installed list (app folder +
  // "update.xml") are compared: when both load and their version texts are equal, every published package that
  // is missing from the installed list, or whose installed entry has a non-zero ZipSize and another MD5 text
  // (exact comparison), becomes an item (and is marked, and its copy-list name goes into the configuration's
  // file_names, both emptied first); no such package gives nothing_changed, a sum within max_size megabytes (40
  // when the published list gives none or less than 1) incremental, a larger sum full_setup. Lists that do not
  // load, differ in version or do not verify give full_setup, with items and file_names unchanged. While a copy
  // is under way file_names is left as it is: it is that copy's list. State idle afterwards.
  virtual void decideUpdateMode() = 0;
  virtual UpdateMode mode() const = 0;

  // ---- the downloads ----

  // Downloads the setup program (product_name + "_setup.exe", from download_url) into the download folder,
  // resuming a partial file of an earlier call, with the signed release's size for the setup of that name as its
  // limit, and checks its SHA-256. A setup that is not as signed (another SHA-256, or another size: it runs past
  // the signed one or ends short of it) may belong to a newer signing of the same version, as when the publisher
  // fixed it and signed the release again: it is removed, the description and the list are fetched once more in
  // place of the ones in the download folder (its version must still be the pending one), and the setup is
  // fetched again under the new description; one that fails again is refused. State downloading while it runs;
  // all_done when the setup is there and as signed; failed otherwise (a setup that is not as signed is removed,
  // so a retry fetches it again). Refused (failed, nothing fetched) without a key, without an accepted signed
  // release, when that release names no setup of that name, or after the publication was rejected.
  virtual void downloadSetup() = 0;
  // Downloads the items chosen by the decision, resuming partial files, and checks each package against the
  // signed release (whole file: size and SHA-256) and the list (ZipSize, MD5). A package that fails (or runs past
  // or ends short of its size) may belong to a newer signing of the same version: the description and the list
  // are then fetched once more, the decision is made again on them (a copy list that changes is saved with the
  // configuration, as the copier reads it from there) and the packages it chooses are fetched under them; a
  // package that fails again is refused, as is a new signing that no longer asks for packages. State downloading
  // while it runs; all_done when every package is there and intact; failed otherwise (a package that fails its
  // check is removed, so a retry fetches it again; a broken transfer keeps its partial file for the retry).
  // Refused (failed) without a key, without an accepted signed release or after the publication was rejected.
  virtual void downloadPackages() = 0;
  virtual DownloadState downloadState() const = 0;
  // Returns a copy of the item list taken under the item lock. The items' `package` pointers point into the
  // engine's published list and stay valid until the next decision that fills the list; do not read through them
  // while an install runs (use unpackedPercent).
  virtual std::vector<UpdateItem> items() const = 0;
  // Ends every running transfer of the updater within a second, the service's requests as well as the engine's
  // downloads, and every transfer started before the next operation; a download that ends so keeps its partial
  // file. Any thread.
  virtual void cancelTransfers() = 0;

  // ---- the install ----

  // Checks the downloaded setup program against the signed release again, makes it executable and runs it with
  // the two arguments "/silent" and "/NOCLOSEAPPLICATIONS" from the download folder, waiting until it ends (its
  // exit code is not read), then deletes the download folder. installed when it ran; failed when it is missing,
  // fails verification (then it is removed and nothing runs) or cannot be started (the folder stays).
  virtual void runSetup() = 0;
  // Checks every marked package against the signed release and the list again and, only when all of them are
  // intact, empties the unzip folder (update_temp_path + "unzipTemp/") and unpacks them into it; each package
  // counts as unpacked as it is done (unpackedPercent). installed when every package unpacked whole; failed when
  // there is no decided list or it marks no package, when a package fails its check (it is removed; nothing is
  // unpacked), when an entry could not be unpacked (the unzip folder is then deleted, so the copier finds nothing
  // half done), or when the copy of an earlier install is still under way (copyUnderWay): the unzip folder is
  // then left as it is, for the copier to finish from. All of it runs under the update folder's claim (taken once
  // no copier holds it; failed when it cannot be had at all), which an install that ends installed keeps until
  // runCopier hands it over.
  virtual void installPackages() = 0;
  virtual InstallResult installResult() const = 0;
  // The install progress of installPackages: the expected sizes of the items whose package is unpacked, times
  // 100, divided by the done bytes of all items, truncated; 0 when there are no done bytes.
  virtual int32_t unpackedPercent() const = 0;

  // ---- the hand-over to the copier ----

  // Records the pending version's signed release beside the copier's journal, as the release the coming copy
  // belongs to. Returns false when it cannot; the copier must not start then, and the unpack's claim on the
  // update folder is let go.
  virtual bool recordCopyRelease() = 0;
  // Returns the version of the recorded release; "" when there is none, it does not verify, or no copy of it can
  // be under way (newer than the pending version, or not newer than the installed one; once nothing is pending,
  // any but the installed one, whose commit was cut).
  virtual std::string recordedCopyRelease() = 0;
  // Returns true while a copy, or the commit after it, is not done: the pending version, its download folder and
  // the copy list then belong to that copy.
  virtual bool copyUnderWay() = 0;
  // Waits until no copier works in the application folder, lets go of the unpack's claim on the update folder,
  // then starts the copier on the unpacked packages and waits for it, all without a time limit. Returns true only
  // when it reported the whole new version in place; false when it could not start (also without a configuration
  // or when the updater's own folder is unknown), failed, left moves to the next start or was killed (the
  // unpacked files and the download stay, and a later run of it finishes the install).
  virtual bool runCopier() = 0;
  // Finishes a copy under way (waits until no copier works in the application folder, runs the copier when it
  // still has work: its journal, a move left to the next start, or an item of the copy list still unpacked) and
  // returns how it ended. Without a configuration, or when the updater's own folder is unknown, no copier can
  // run: failed when a copy is under way, nothing otherwise.
  virtual CopyResume resumeCopy() = 0;

  // ---- the commit ----
  //
  // A commit records the version put in place as installed (the configuration saved; in memory it changes only
  // when the file took it), then replaces the installed list (app folder + "update.xml") whole with the signed
  // published one of that version's download folder, then removes the downloads and that folder, and last the
  // record of the copy's release. The version first: a crash after it leaves an older installed list, which only
  // makes the next decision download more; the list first would make it find nothing to do while the version is
  // still the old one. A version that cannot be saved, or a list that cannot be written (a full disk), stops the
  // commit there and it returns false: the download and the record stay, and the next start finishes from them.

  // After runSetup installed: records the version the signed release names (an empty one keeps current_version,
  // clearing the pending version). Returns false when it could not be saved: the install counts as failed, and
  // the next check offers the version again.
  virtual bool commitSetup() = 0;
  // After runCopier placed the whole release: commits the recorded release. Returns false without one (nothing
  // changes) or when the commit stopped.
  virtual bool commitCopy() = 0;
  // After resumeCopy placed the copy: commits the release the copy belongs to, the recorded one, else the pending
  // version's signed release. When neither names it (its record does not verify and nothing is pending), commits
  // nothing and drops the record, so that it holds no later update back; returns false then, as when the commit
  // stopped.
  virtual bool commitResumedCopy() = 0;
  // At a start with no copy under way: finishes a commit cut after the version was recorded (the download folder
  // of the installed version is still there: the installed list is replaced and the folder removed, unless the
  // list cannot be written) or between the two removals of the record (a signature alone is removed).
  virtual void finishCommit() = 0;
};
