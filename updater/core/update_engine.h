// UpdateEngine: carries out an update once the check found a newer version, as the dialog asks for it through
// UpdateEngineService (update_engine_service.h, which describes every operation). The engine is the run: at the
// start of each operation it reads the configuration once into the run context (UpdateRun, update_run.h) and hands
// that to its stages, in the order of the work:
//   PublicationFetch (publication_fetch.h)  the signed release description, its signature and the list, fetched
//                                           and verified
//   UpdateDecision (update_decision.h)      full setup, changed packages or nothing; the download and copy lists
//   UpdateDownload (update_download.h)      the setup program or the packages, fetched and checked
//   UpdateInstall (update_install.h)        the setup run or the packages unpacked and handed to the copier, and the
//                                           commit of what is in place
// A stage never calls another: where a step needs an earlier stage again (a file of a newer signing of the version
// makes the download fetch the publication again and decide again), the engine runs them in turn.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "updater/core/engine_status.h"
#include "updater/core/publication_fetch.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_decision.h"
#include "updater/core/update_download.h"
#include "updater/core/update_engine_service.h"
#include "updater/core/update_install.h"
#include "updater/util/config_access.h"

class UpdateConfig;
struct UpdateRun;

// One update run. Lives as long as the dialog (a worker may still use it while the dialog closes, so the owner
// keeps it until the process ends). Not copyable.
class UpdateEngine final : public UpdateEngineService {
 public:
  // `config` (not owned, may be null) must outlive the engine; `config_lock` (not owned, may be null) is the
  // dialog's configuration lock, taken for every access of the engine to `config`. Mode undecided, state idle,
  // no items, no published list yet.
  explicit UpdateEngine(UpdateConfig* config, std::mutex* config_lock = nullptr);
  ~UpdateEngine() override;
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  void fetchUpdateXml() override;
  bool publicationRejected() const override;
  void decideUpdateMode() override;
  UpdateMode mode() const override;
  void downloadSetup() override;
  void downloadPackages() override;
  DownloadState downloadState() const override;
  std::vector<UpdateItem> items() const override;
  void cancelTransfers() override;
  void runSetup() override;
  void installPackages() override;
  InstallResult installResult() const override;
  int32_t unpackedPercent() const override;
  bool recordCopyRelease() override;
  std::string recordedCopyRelease() override;
  bool copyUnderWay() override;
  bool runCopier() override;
  CopyResume resumeCopy() override;
  bool commitSetup() override;
  bool commitCopy() override;
  bool commitResumedCopy() override;
  void finishCommit() override;

 private:
  // The run context of one operation: the configuration read now, once.
  UpdateRun begin();

  ConfigAccess config_;
  EngineStatus status_;
  SignedRelease release_;
  PublicationFetch publication_;
  UpdateDecision decision_;
  UpdateDownload download_;
  UpdateInstall install_;
};
