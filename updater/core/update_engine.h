// UpdateEngine: carries out an update once the check found a newer version: fetches the published package list,
// decides between the full setup and the changed packages, downloads, verifies and installs what it chose.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/net/downloader.h"
#include "updater/net/update_item.h"
#include "updater/package/package_list.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/config_access.h"

class UpdateConfig;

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
  // (used only when it is the one the accepted signed release names) and the installed list (app folder + "update.xml") are compared:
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

  // Checks the downloaded setup program against the signed release again, makes it executable and runs it with the two arguments
  // "/silent" and "/NOCLOSEAPPLICATIONS" from the download folder, waiting until it ends (its exit code is not
  // read), then deletes the download folder. installed when it ran; failed when it is missing, fails
  // verification (then it is removed and nothing runs) or cannot be started (the folder stays).
  void runSetup();

  // Checks every marked package against the signed release and the list again and, only when all of them are
  // intact, empties the unzip folder (update_temp_path + "unzipTemp/") and unpacks them into it; each package
  // counts as unpacked as it is done (read it through unpackedPercent). installed when every package unpacked whole; failed
  // when there is no decided list or it marks no package, when a package fails its check (it is removed;
  // nothing is unpacked), when an entry could not be unpacked (the unzip folder is then deleted, so the
  // copier finds nothing half done), or when the copy of an earlier install is still under way
  // (copy_under_way): the unzip folder is then left as it is, for the copier to finish from.
  // After installed, the dialog records the release beside the copier's journal, starts the copier
  // (copy_hand_over.h) and, only once it reports the whole new version in place, commits the version, calls
  // syncUpdateXml and deleteDownloadedPackages; after failed it does none of these.
  void installPackages();

  // Replaces the installed list (app folder + "update.xml") whole with the published one in `download_folder`
  // when that exists and is still the one the signed release names; logs "synchronism update config file.".
  // Nothing happens otherwise. Called once the new version is in place and recorded: the installed list never
  // runs ahead of it.
  void syncUpdateXml(const std::string& download_folder);

  // Removes the downloaded file of every current item that exists and logs "Delete file <path>." for each.
  void deleteDownloadedPackages();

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
  struct Settings;
  Settings settings() const;
  void setState(DownloadState state);
  void setInstallResult(InstallResult result);
  void resetItems();
  bool settle();
  bool keyConfigured(const Settings& settings);
  bool trustedRelease(const Settings& settings, updater_signing::ReleaseManifest& release) const;
  std::shared_ptr<const updater_signing::ReleaseManifest> trustedList(const Settings& settings) const;
  void recallRelease(const Settings& settings);
  void setRelease(std::shared_ptr<const updater_signing::ReleaseManifest> release);
  std::shared_ptr<const updater_signing::ReleaseManifest> release() const;
  bool downloadsAllowed(const Settings& settings);
  bool copyUnderWay(const Settings& settings) const;
  // The description, its signature and the list into the download folder, as fetchUpdateXml describes.
  void fetchPublication(const Settings& settings);
  // After a file failed its signed size or SHA-256: removes the description, its signature and the list (partial
  // files too) and fetches them again. Returns true when a release of the pending version was accepted again,
  // with its list when `with_list`.
  bool refetchPublication(const Settings& settings, bool with_list);
  // Whether a file of the last download arrived with another size than the one it was fetched for (it ran past
  // it, or finished short of it).
  bool sizeRefused() const;
  // Checks every downloaded package against the signed release and the list; removes each that fails (its item
  // reset) and sets the state failed then. Returns true when all are intact.
  bool packagesIntact();
  std::vector<std::string> copyList() const;
  bool saveCopyList();
  // After a new signing was accepted: removes the items' partial files, and their whole files unless the new
  // description names them as they are.
  void dropFilesOfEarlierSigning();

  ConfigAccess config_;
  mutable std::mutex item_lock_;
  std::vector<UpdateItem> items_;
  // The published list of the last decision that read the lists, and the one the items point into (they
  // differ after a later decision whose lists were not usable, which leaves the items as they were).
  std::shared_ptr<PackageList> remote_list_;
  std::shared_ptr<PackageList> items_list_;
  std::unique_ptr<UpdateItem> setup_item_;
  // The signed release description accepted for the pending version; null until one is.
  std::shared_ptr<const updater_signing::ReleaseManifest> release_;
  Downloader downloader_;
  UpdateMode mode_ = UpdateMode::undecided;
  DownloadState state_ = DownloadState::idle;
  InstallResult install_result_ = InstallResult::none;
  // The packages installPackages has unpacked so far (the GUI reads them through unpackedPercent).
  std::vector<const PackageNode*> unpacked_;
  bool rejected_ = false;
};
