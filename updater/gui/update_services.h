// The update check and the update engine as the dialog controller uses them, behind small interfaces, so the
// controller runs against the real classes in the program and against scripted stand-ins in its tests.
#pragma once

#include <string>
#include <vector>

#include "updater/core/copy_hand_over.h"
#include "updater/core/engine_status.h"
#include "updater/net/recommend_item.h"
#include "updater/net/update_item.h"

// UpdateMode values of the engine.
constexpr int kModeFullSetup = static_cast<int>(UpdateMode::full_setup);
constexpr int kModeIncremental = static_cast<int>(UpdateMode::incremental);
constexpr int kModeNothingChanged = static_cast<int>(UpdateMode::nothing_changed);
constexpr int kModeUndecided = static_cast<int>(UpdateMode::undecided);
// DownloadState values of the engine.
constexpr int kDownloadIdle = static_cast<int>(DownloadState::idle);
constexpr int kDownloadRunning = static_cast<int>(DownloadState::downloading);
constexpr int kDownloadAllDone = static_cast<int>(DownloadState::all_done);
constexpr int kDownloadFailed = static_cast<int>(DownloadState::failed);

// The update check (the update service's answers). Called from one thread at a time: the worker during a check,
// the GUI thread after the worker has published its end.
class UpdateCheckService {
 public:
  virtual ~UpdateCheckService() = default;
  virtual void checkForUpdate() = 0;
  // Returns true when the service answered the check.
  virtual bool checkOk() const = 0;
  // Returns true when a newer version was found and the service did not refuse it.
  virtual bool hasNewVersion() const = 0;
  virtual void changesAndVersion(std::string& changes, std::string& version) const = 0;
  virtual void downloadUrl(std::string& url) const = 0;
  // Copies "Official" or "Beta"; empty before a channel was chosen.
  virtual void versionType(std::string& label) const = 0;
  // Returns false once the service refused the update.
  virtual bool updateAllowed() const = 0;
  virtual void requestAdPicture() = 0;
  // Returns true with `item` filled when the service recommended something usable for item.id.
  virtual bool findAd(RecommendItem& item) = 0;
};

// InstallResult values of the engine.
constexpr int kInstallNone = static_cast<int>(InstallResult::none);
constexpr int kInstallDone = static_cast<int>(InstallResult::installed);
constexpr int kInstallFailed = static_cast<int>(InstallResult::failed);
// How the resume of a copy under way ended (CopyResume).
constexpr int kResumeNothing = static_cast<int>(CopyResume::nothing);
constexpr int kResumePlaced = static_cast<int>(CopyResume::placed);
constexpr int kResumeFailed = static_cast<int>(CopyResume::failed);

// The update engine: package list, decision, downloads and installs. The long operations run on the worker
// thread; mode(), downloadState(), installResult(), items() and unpackedPercent() may be called from the GUI
// thread at any time. The engine takes the dialog's configuration lock itself for each access to the
// configuration, so callers must not hold that lock while calling it.
class UpdateEngineService {
 public:
  virtual ~UpdateEngineService() = default;
  virtual void fetchUpdateXml() = 0;
  virtual void decideUpdateMode() = 0;
  virtual void downloadSetup() = 0;
  virtual void downloadPackages() = 0;
  virtual void runSetup() = 0;
  virtual void installPackages() = 0;
  // Replaces the installed list with the published one kept in `downloadFolder`. Returns false when it could
  // not be read or written: the download folder must stay for a later try.
  virtual bool syncUpdateXml(const std::string& downloadFolder) = 0;
  virtual void deleteDownloadedPackages() = 0;
  // Returns the UpdateMode (kMode...).
  virtual int mode() const = 0;
  // Returns the DownloadState (kDownload...).
  virtual int downloadState() const = 0;
  // Returns a copy of the item list taken under the engine's item lock.
  virtual std::vector<UpdateItem> items() const = 0;
  // Returns the unpacking progress in percent: the expected sizes of the unpacked items times 100 over the done
  // bytes of all items, truncated; 0 without done bytes.
  virtual int unpackedPercent() const = 0;
  // Returns the InstallResult (kInstall...) of the last setup run or package install.
  virtual int installResult() const = 0;
  // Returns the version the signed release of this publication names (what an install puts in place); empty
  // when none is accepted.
  virtual std::string releaseVersion() = 0;
  // Waits until no copier works in the application folder, then starts the copier on the unpacked packages and
  // waits for it, both without a time limit (worker thread only). Returns true only when it reported the whole
  // new version in place; false when it could not start, failed, left moves to the next start or was killed (the
  // unpacked files and the download stay, and a later run of it finishes the install).
  virtual bool runCopier() = 0;
  // Records the pending version's signed release beside the copier's journal, as the release the coming copy
  // belongs to. Returns false when it cannot; the copier must not start then.
  virtual bool recordCopyRelease() = 0;
  // Returns the version of the recorded release; "" when there is none, it does not verify, or no copy of it can
  // be under way (newer than the pending version, or not newer than the installed one).
  virtual std::string recordedCopyRelease() = 0;
  // Removes the record, once its release is recorded as installed.
  virtual void forgetCopyRelease() = 0;
  // Returns true while a copy, or the commit after it, is not done: the pending version, its download folder and
  // the copy list then belong to that copy.
  virtual bool copyUnderWay() = 0;
  // Finishes a copy under way (waits until no copier works in the application folder, runs the copier when it
  // still has work) and returns how it ended (kResume...). Worker thread only.
  virtual int resumeCopy() = 0;
  // Returns true when the published list failed verification: nothing of this publication is downloaded, and
  // retrying cannot change that.
  virtual bool publicationRejected() const = 0;
  // Ends every running transfer of the updater within a second, the service's requests as well as the engine's
  // downloads, and every transfer started before the next operation; a download that ends so keeps its partial
  // file. Any thread.
  virtual void cancelTransfers() = 0;
};
