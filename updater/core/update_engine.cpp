// UpdateEngine: each operation reads the configuration once and runs its stages on that run context.
#include "updater/core/update_engine.h"

#include "shared/log/log.h"
#include "updater/core/update_run.h"
#include "updater/net/downloader.h"

UpdateEngine::UpdateEngine(UpdateConfig* config, std::mutex* config_lock)
    : config_(config, config_lock), publication_(status_), download_(status_) {}

UpdateEngine::~UpdateEngine() = default;

UpdateRun UpdateEngine::begin() { return UpdateRun{config_, EngineSettings::read(config_), status_, release_}; }

void UpdateEngine::fetchUpdateXml() { publication_.run(begin()); }

bool UpdateEngine::publicationRejected() const { return release_.rejected(); }

void UpdateEngine::decideUpdateMode() { decision_.decide(begin()); }

UpdateMode UpdateEngine::mode() const { return status_.mode(); }

void UpdateEngine::downloadSetup() {
  const UpdateRun run = begin();
  status_.clearItems();
  if (!run.allowsDownloads()) return;
  // A setup that is not the signed one may be of a newer signing of this version: one more try under it.
  if (download_.setup(run) == DownloadPass::refused && publication_.refetch(run, false)) download_.setup(run);
}

void UpdateEngine::downloadPackages() {
  const UpdateRun run = begin();
  if (!run.allowsDownloads()) return;
  // Packages that are not the signed ones may be of a newer signing of this version: one more try under it, on
  // the decision its list makes.
  if (download_.packages(run) == DownloadPass::ended || !publication_.refetch(run, true)) return;
  const bool copy_list_changed = decision_.decide(run);
  if (status_.mode() != UpdateMode::incremental) {
    log_printf("The release signed again is not installed from packages: nothing more is downloaded.\n");
    status_.setState(DownloadState::failed);
    return;
  }
  // The copier works from the saved copy list: it must name this signing's packages.
  if (copy_list_changed && !config_.save(ConfigParts::settings)) {
    log_printf("The copy list of the release signed again cannot be saved: nothing more is downloaded.\n");
    status_.setState(DownloadState::failed);
    return;
  }
  download_.dropFilesOfEarlierSigning(run);
  download_.packages(run);
}

DownloadState UpdateEngine::downloadState() const { return status_.downloadState(); }

std::vector<UpdateItem> UpdateEngine::items() const { return status_.items(); }

// The one switch of every transfer, posts included; the next check or download allows transfers again.
void UpdateEngine::cancelTransfers() { Downloader::cancel(true); }

void UpdateEngine::runSetup() { install_.runSetup(begin()); }

void UpdateEngine::installPackages() { install_.installPackages(begin(), decision_.publishedList()); }

InstallResult UpdateEngine::installResult() const { return status_.installResult(); }

int32_t UpdateEngine::unpackedPercent() const { return status_.unpackedPercent(); }

bool UpdateEngine::recordCopyRelease() { return install_.recordCopyRelease(begin()); }

std::string UpdateEngine::recordedCopyRelease() { return install_.recordedCopyRelease(begin()); }

bool UpdateEngine::copyUnderWay() { return install_.copyUnderWay(begin()); }

bool UpdateEngine::runCopier() { return install_.runCopier(begin()); }

CopyResume UpdateEngine::resumeCopy() { return install_.resumeCopy(begin()); }

bool UpdateEngine::commitSetup() { return install_.commitSetup(begin()); }

bool UpdateEngine::commitCopy() { return install_.commitCopy(begin()); }

bool UpdateEngine::commitResumedCopy() { return install_.commitResumedCopy(begin()); }

void UpdateEngine::finishCommit() { install_.finishCommit(begin()); }
