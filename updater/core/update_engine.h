// UpdateEngine: carries out an update once the check found a newer version: fetches the published package list,
// decides between the full setup and the changed packages, downloads, verifies and installs what it chose, and
// hands the install over to the copier. A thin front over one class per stage:
//   PublicationFetch (publication_fetch.h)  the signed release description, its signature and the list, fetched
//   SignedRelease (signed_release.h)        which release is trusted; the checks of files against it
//   UpdateDecision (update_decision.h)      full setup, changed packages or nothing; the download and copy lists
//   SetupDownload (setup_download.h)        the setup program, fetched and checked
//   PackageDownload (package_download.h)    the chosen packages, fetched and checked
//   SetupRun (setup_run.h)                  the checked setup program, run
//   PackageInstall (package_install.h)      the checked packages, unpacked for the copier
//   CopyHandOver (copy_hand_over.h)         the release record, the copier's run and its resume
//   UpdateCommit (update_commit.h)          the installed list replaced, the downloads removed
// sharing EngineStatus (engine_status.h: the item list, mode and states under the item lock) and reading the
// configuration once per operation into EngineSettings (engine_settings.h).
//
// Nothing downloaded is used unchecked. The publisher signs one small release description ("update.release",
// release_manifest.h) published beside "update.xml": it names the release's version and every published file with
// its role (list, setup, package), size and SHA-256. Its detached Ed25519 signature is verified against the
// configuration's `update_public_key`, and it is used only when its version is the pending (offered) version and
// newer than the installed one. Every file is then fetched with its signed size as its limit and used only when
// its role, size and SHA-256 are the signed ones; each package must also match the list (size = ZipSize, MD5 of
// its files' contents = MD5). The installed version the dialog records is the signed one (releaseVersion).
// Without a key no download runs at all. Every refusal is logged and shows up as DownloadState::failed or
// InstallResult::failed, never as success.
//
// Threads (the dialog controller's view): the download operations, runSetup and installPackages run on the
// dialog's one worker thread; decideUpdateMode on the worker or the GUI thread; syncUpdateXml and
// deleteDownloadedPackages on the GUI thread after the install. The GUI reads mode(), downloadState(), items(),
// installResult() and unpackedPercent() once a second at any time; they take the item lock, which guards the item
// list with every progress value and flag, the mode, the download state and the install result, and is held only
// for short steps, never across a transfer or a wait. The engine reads and writes the UpdateConfig only under
// the configuration lock handed to its constructor (when one is), each time briefly.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "updater/core/copy_hand_over.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/package_download.h"
#include "updater/core/package_install.h"
#include "updater/core/publication_fetch.h"
#include "updater/core/setup_download.h"
#include "updater/core/setup_run.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_commit.h"
#include "updater/core/update_decision.h"
#include "updater/net/update_item.h"
#include "updater/util/config_access.h"

class PackageList;
class UpdateConfig;
struct PackageNode;

// One update run. Lives as long as the dialog (a worker may still use it while the dialog closes, so the owner
// keeps it until the process ends). Not copyable.
class UpdateEngine {
 public:
  // `config` (not owned, may be null) must outlive the engine; `config_lock` (not owned, may be null) is the
  // dialog's configuration lock, taken for every access of the engine to `config`. Mode undecided, state idle,
  // no items, no published list yet.
  explicit UpdateEngine(UpdateConfig* config, std::mutex* config_lock = nullptr);
  ~UpdateEngine();
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // ---- stages (each returns when its work is done; the outcome is read through the accessors) ----

  // Downloads the signed release description and its signature from base_url (at most 256 KiB and exactly 64
  // bytes) into the download folder (update_temp_path + "downloadTemp_" + pending_version + "/", which must
  // exist) and checks them, then "update.xml" with its signed size as its limit, and checks it against its signed
  // SHA-256. State all_done when all of it holds; failed otherwise: then no unchecked file is left, so the next
  // call fetches them afresh (a broken transfer of the list keeps its partial file). A release that fails its
  // checks, or a list that is not the signed one, marks the publication as rejected (see publicationRejected).
  // The dialog calls this while the folder holds no "update.xml", up to 3 times.
  void fetchUpdateXml();

  // Chooses the mode. First the signed release in the download folder is read again when none was accepted yet
  // in this process. force_newsetup: full_setup at once, no list read or changed. Otherwise the downloaded list
  // (used only when it is the one the accepted signed release names) and the installed list (app folder +
  // "update.xml") are compared:
  // when both load and their version texts are equal, every published package that is missing from the installed
  // list, or whose installed entry has a non-zero ZipSize and another MD5 text (exact comparison), becomes an item
  // (and is marked, and its copy-list name is appended to the configuration's file_names, both emptied first);
  // no such package gives nothing_changed, a sum within max_size megabytes (40 when the published list gives none
  // or less than 1) incremental, a larger sum full_setup. Lists that do not load, differ in version or do not
  // verify give full_setup, with items and file_names unchanged. While a copy is under way (copy_hand_over.h)
  // file_names is left as it is: it is that copy's list. State idle afterwards.
  void decideUpdateMode();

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
  void downloadSetup();

  // Downloads the items chosen by the decision, resuming partial files, and checks each package against the
  // signed release (whole file: size and SHA-256) and the list (ZipSize, MD5). A package that fails (or runs past
  // or ends short of its size) may belong to a newer signing of the same version: the description and the list
  // are then fetched once more, the decision is made again on them (a copy list that changes is saved with the
  // configuration, as the copier reads it from there) and the packages it chooses are fetched under them; a
  // package that fails again is refused, as is a new signing that no longer asks for packages. State
  // downloading while it runs; all_done when every package is there and intact; failed otherwise (a package that
  // fails its check is removed, so a retry fetches it again; a broken transfer keeps its partial file for the
  // retry). Refused (failed) without a key, without an accepted signed release or after the publication was
  // rejected.
  void downloadPackages();

  // Checks the downloaded setup program against the signed release again, makes it executable and runs it with the
  // two arguments "/silent" and "/NOCLOSEAPPLICATIONS" from the download folder, waiting until it ends (its exit code
  // is not read), then deletes the download folder. installed when it ran; failed when it is missing, fails
  // verification (then it is removed and nothing runs) or cannot be started (the folder stays).
  void runSetup();

  // Checks every marked package against the signed release and the list again and, only when all of them are
  // intact, empties the unzip folder (update_temp_path + "unzipTemp/") and unpacks them into it; each package
  // counts as unpacked as it is done (read it through unpackedPercent). installed when every package unpacked
  // whole; failed when there is no decided list or it marks no package, when a package fails its check (it is removed;
  // nothing is unpacked), when an entry could not be unpacked (the unzip folder is then deleted, so the
  // copier finds nothing half done), or when the copy of an earlier install is still under way
  // (copy_under_way): the unzip folder is then left as it is, for the copier to finish from. All of it runs under
  // the update folder's claim (taken once no copier holds it; failed when it cannot be had at all), which an
  // install that ends installed keeps until runCopier hands it over. After installed, the dialog records the release beside the copier's journal, starts the copier
  // (copy_hand_over.h) and, only once it reports the whole new version in place, commits the version, calls
  // syncUpdateXml and deleteDownloadedPackages; after failed it does none of these.
  void installPackages();

  // Replaces the installed list (app folder + "update.xml") whole with the published one in `download_folder`
  // when that exists and is still the one the signed release names, under the application folder's claim (taken
  // once no copier holds it); logs "synchronism update config file.". Nothing happens otherwise (logged when the
  // list there is not the signed one). Called once the new version is in place and recorded: the installed list
  // never runs ahead of it. Returns false only when the list could not be read or written (a full disk, no claim):
  // the download folder must then stay for a later try.
  bool syncUpdateXml(const std::string& download_folder);

  // Removes the downloaded file of every current item that exists and logs "Delete file <path>." for each.
  void deleteDownloadedPackages();

  // ---- the hand-over to the copier (CopyHandOver, copy_hand_over.h, describes each) ----

  // Records the pending version's signed release beside the copier's journal. Returns false when it cannot.
  bool recordCopyRelease();
  // Returns the version of the recorded release; "" when there is none or it does not verify.
  std::string recordedCopyRelease();
  // Removes the record, once its release is recorded as installed.
  void forgetCopyRelease();
  // Returns true while a copy into the application folder, or the commit after it, is not done.
  bool copyUnderWay();
  // Waits until no copier works in the application folder, then runs the copier and waits for it (worker thread
  // only). Returns true only when it reported the whole new version in place.
  bool runCopier();
  // Finishes a copy under way and returns how it ended (worker thread only).
  CopyResume resumeCopy();

  // ---- what the GUI reads (any thread, at any time) ----

  UpdateMode mode() const;
  DownloadState downloadState() const;
  InstallResult installResult() const;
  // Returns a copy of the item list taken under the item lock. The items' `package` pointers point into the
  // engine's published list and stay valid until the next decision that fills the list; do not read through them
  // while an install runs (use unpackedPercent).
  std::vector<UpdateItem> items() const;
  // The install progress of installPackages: the expected sizes of the items whose package is unpacked, times
  // 100, divided by the done bytes of all items, truncated; 0 when there are no done bytes.
  int32_t unpackedPercent() const;
  // The version named by the accepted signed release: the version an install of this publication puts in place,
  // which the dialog records as installed. A later process (an install resumed after a crash) reads the signed
  // release of the pending version again from its download folder. Empty when none is accepted.
  std::string releaseVersion();
  // True when the last published list that arrived (or was found in the download folder) failed verification;
  // downloads are refused then until a fetched list verifies.
  bool publicationRejected() const;

  // ---- names ----

  // product_name + "_setup.exe"; "Kavrin_setup.exe" without configuration or with an empty product_name.
  std::string setupFileName() const;
  // app_path when it is not empty; otherwise the updater's own folder.
  std::string appFolder() const;
  // update_temp_path with a final "/" added when it ends in neither "/" nor "\", created when missing; empty
  // (nothing created) when update_temp_path is empty.
  std::string tempFolder() const;
  // Returns the first package of `list` whose ZipFileName equals `name` exactly; null when there is none. The node
  // belongs to the list.
  static PackageNode* findPackage(const std::string& name, const PackageList& list);
  // The copier's name for a package: `zip_name` cut before the first "." + suffix (suffix = inc_file_suffix, or
  // "zovup" when that is empty); the whole name when it does not contain it.
  static std::string copyListName(const std::string& zip_name, const std::string& inc_file_suffix);

 private:
  EngineSettings settings() const;

  ConfigAccess config_;
  EngineStatus status_;
  SignedRelease release_;
  PublicationFetch publication_;
  UpdateDecision decision_;
  SetupDownload setup_download_;
  PackageDownload package_download_;
  SetupRun setup_run_;
  // The update folder's claim, from the unpack to the hand-over to the copier (worker thread only).
  platform::FileClaim unpack_claim_;
  PackageInstall package_install_;
  CopyHandOver hand_over_;
  UpdateCommit commit_;
};
