// UpdateInstall, the last stage of an update: puts what the download stage fetched in place and commits it. The
// setup program is run, or the packages are unpacked into the unzip folder and handed over to the copier, which
// places them in the application folder; once everything is in place, the commit records the version as installed
// and clears up after it. Every file is checked against the signed release again right before it is used.
//
// Order of an incremental install: the packages are unpacked into the unzip folder, under the update folder's
// claim; the release is recorded beside the copier's journal; the updater waits until no copier holds the
// application folder, lets go of the update folder and starts one; once the copier has placed every item, the
// commit records the release's version as installed, replaces the installed list, removes the downloads and
// removes the record last. A crash at any point leaves enough on the disk for the next start to finish from
// (resumeCopy and commitResumedCopy, or finishCommit).
//
// The install in update_install.cpp, the hand-over to the copier in copy_hand_over.cpp, the commit in
// update_commit.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/files/file_claim.h"
#include "updater/core/update_engine_service.h"

class ConfigAccess;
class PackageList;
struct UpdateRun;

// Each operation is the one of UpdateEngineService of the same name (update_engine_service.h describes it), on the
// run it is handed. Not copyable.
class UpdateInstall {
 public:
  UpdateInstall() = default;
  UpdateInstall(const UpdateInstall&) = delete;
  UpdateInstall& operator=(const UpdateInstall&) = delete;

  // ---- the install ----

  void runSetup(const UpdateRun& run);
  // Unpacks the packages `list` marks (the decision's published list; null when no decision read one).
  void installPackages(const UpdateRun& run, const std::shared_ptr<PackageList>& list);

  // ---- the hand-over to the copier ----

  bool recordCopyRelease(const UpdateRun& run);
  std::string recordedCopyRelease(const UpdateRun& run) const;
  bool copyUnderWay(const UpdateRun& run) const;
  bool runCopier(const UpdateRun& run);
  CopyResume resumeCopy(const UpdateRun& run);

  // ---- the commit ----

  bool commitSetup(const UpdateRun& run);
  bool commitCopy(const UpdateRun& run);
  bool commitResumedCopy(const UpdateRun& run);
  void finishCommit(const UpdateRun& run);

  // The first step of a commit: records `installed` as the installed version (an empty one keeps current_version,
  // clearing the pending version) and saves the configuration, waiting as long as another writer holds it; the
  // configuration in memory changes only when the file took it. Returns false when the save failed (logged).
  // Fills `download_folder` with the download folder of that version.
  static bool recordInstalledVersion(const ConfigAccess& config, const std::string& installed,
                                     std::string& download_folder);
  // The second: replaces the installed list (app folder + "update.xml") whole with the published one in
  // `download_folder` when that exists and is still the one the signed release of `version` names, under the
  // application folder's claim (taken once no copier holds it); logs "synchronism update config file.". Nothing
  // happens otherwise (logged when the list there is not the signed one). Returns false only when the list could
  // not be read or written (a full disk, no claim): the download folder must then stay for a later try.
  bool syncUpdateXml(const UpdateRun& run, const std::string& download_folder, const std::string& version) const;
  // The third: removes the downloaded file of every current item that exists and logs "Delete file <path>." for
  // each.
  void deleteDownloadedPackages(const UpdateRun& run) const;

 private:
  // The commit of `installed` (non-empty) after everything is in place: the steps above in their order, then the
  // download folder of that version and last the record of the copy's release. Returns false when it stopped.
  bool commit(const UpdateRun& run, const std::string& installed) const;

  // The update folder's claim, from the unpack to the hand-over to the copier (worker thread only).
  platform::FileClaim unpack_claim_;
};
