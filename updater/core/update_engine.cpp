// UpdateEngine: each operation reads the configuration once and hands the work to the class of its stage.
#include "updater/core/update_engine.h"

#include "install/file_utils.h"
#include "updater/net/downloader.h"
#include "updater/util/file_misc.h"

// Every stage is handed references to the same status_ and release_ (and config_ where it reads
// the configuration), so what one stage records is what the next one reads; members are built in
// their declaration order, so only members declared earlier are complete when each stage's
// constructor receives them.
UpdateEngine::UpdateEngine(UpdateConfig* config, std::mutex* config_lock)
    : config_(config, config_lock),
      publication_(status_, release_),
      decision_(config_, status_, release_),
      setup_download_(status_, release_, publication_),
      package_download_(config_, status_, release_, publication_, decision_),
      setup_run_(status_, release_),
      package_install_(status_, release_, decision_, unpack_claim_),
      hand_over_(config_, unpack_claim_),
      commit_(status_) {}

UpdateEngine::~UpdateEngine() = default;

// Read afresh on each call, so every operation sees the configuration as it is when it starts, not
// as it was at construction.
EngineSettings UpdateEngine::settings() const { return EngineSettings::read(config_); }

// The item list is emptied before the key check, so a run without a key leaves no items from an
// earlier decision and fetches nothing.
void UpdateEngine::fetchUpdateXml() {
  const EngineSettings settings = this->settings();
  status_.clearItems();
  if (!SignedRelease::keyConfigured(settings, status_)) return;
  Downloader::cancel(false);
  publication_.fetch(settings);
}

void UpdateEngine::decideUpdateMode() { decision_.decide(settings()); }

void UpdateEngine::downloadSetup() { setup_download_.run(settings()); }

void UpdateEngine::downloadPackages() { package_download_.run(settings()); }

void UpdateEngine::runSetup() { setup_run_.run(settings()); }

void UpdateEngine::installPackages() { package_install_.run(settings()); }

bool UpdateEngine::syncUpdateXml(const std::string& download_folder) {
  return commit_.syncUpdateXml(settings(), download_folder);
}

void UpdateEngine::deleteDownloadedPackages() { commit_.deleteDownloadedPackages(); }

bool UpdateEngine::recordCopyRelease() { return hand_over_.recordRelease(); }

std::string UpdateEngine::recordedCopyRelease() { return hand_over_.recordedRelease(); }

void UpdateEngine::forgetCopyRelease() { hand_over_.forgetRelease(); }

bool UpdateEngine::copyUnderWay() { return hand_over_.underWay(); }

bool UpdateEngine::runCopier() { return hand_over_.runCopier(); }

CopyResume UpdateEngine::resumeCopy() { return hand_over_.resume(); }

UpdateMode UpdateEngine::mode() const { return status_.mode(); }

DownloadState UpdateEngine::downloadState() const { return status_.downloadState(); }

InstallResult UpdateEngine::installResult() const { return status_.installResult(); }

std::vector<UpdateItem> UpdateEngine::items() const { return status_.items(); }

int32_t UpdateEngine::unpackedPercent() const { return status_.unpackedPercent(); }

// recall runs first so that a signed release already in the download folder can be found even when
// none is held in memory; with no accepted release the version is "".
std::string UpdateEngine::releaseVersion() {
  release_.recall(settings());
  const std::shared_ptr<const updater_signing::ReleaseManifest> release = release_.current();
  return release != nullptr ? release->version : std::string();
}

bool UpdateEngine::publicationRejected() const { return release_.rejected(); }

std::string UpdateEngine::setupFileName() const { return settings().setupFileName(); }

std::string UpdateEngine::appFolder() const { return settings().appFolder(); }

// The path gets a final separator so file names can be appended directly; the folder is created
// when it is missing, and an empty path stays empty and creates nothing.
std::string UpdateEngine::tempFolder() const {
  const std::string folder = with_final_separator(settings().update_temp_path);
  if (!folder.empty() && !folder_exists(folder.c_str())) make_folders(folder.c_str());
  return folder;
}

// Static pass-throughs: the package lookup and the copy-list naming rules live in UpdateDecision
// alone, so the engine and the decision cannot drift apart.
PackageNode* UpdateEngine::findPackage(const std::string& name, const PackageList& list) {
  return UpdateDecision::findPackage(name, list);
}

std::string UpdateEngine::copyListName(const std::string& zip_name, const std::string& inc_file_suffix) {
  return UpdateDecision::copyListName(zip_name, inc_file_suffix);
}
