// PackageDownload: the chosen packages, fetched and checked; one more fetch under a newer signing of the version.
#include "updater/core/package_download.h"

#include <memory>
#include <utility>

#include "install/file_utils.h"
#include "install/update_config.h"
#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/publication_fetch.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_decision.h"
#include "updater/package/package_node.h"

namespace signing = updater_signing;

void PackageDownload::run(const EngineSettings& settings) {
  if (!release_.allowsDownloads(settings, status_)) return;
  // Packages that are not the signed ones may be of a newer signing of this version: one more try under it.
  for (bool refetched = false;; refetched = true) {
    status_.setState(DownloadState::downloading);
    status_.runTransfers();
    bool refused = status_.sizeRefused();
    if (status_.settle()) {
      if (packagesIntact()) return;
      refused = true;
    }
    if (!refused || refetched || !publication_.refetch(settings, true)) return;
    const std::vector<std::string> copy_list_before = copyList();
    decision_.decide(EngineSettings::read(config_));
    if (status_.mode() != UpdateMode::incremental) {
      log_printf("The release signed again is not installed from packages: nothing more is downloaded.\n");
      status_.setState(DownloadState::failed);
      return;
    }
    // The copier works from the saved copy list: it must name this signing's packages.
    if (copyList() != copy_list_before && !saveCopyList()) {
      status_.setState(DownloadState::failed);
      return;
    }
    dropFilesOfEarlierSigning();
  }
}

void PackageDownload::dropFilesOfEarlierSigning() {
  const std::shared_ptr<const signing::ReleaseManifest> signed_release = release_.current();
  for (const UpdateItem& item : status_.items()) {
    const std::string path = item.folder + item.name;
    // A partial file cannot be told apart: it is fetched afresh. A whole one stays when it is as now signed (a
    // package the fix did not touch).
    remove_download(path + kPartialSuffix);
    if (path_exists(path.c_str()) && signing::check_release_file(path, *signed_release, signing::FileRole::package,
                                                                 item.name) != signing::ReleaseFileCheck::ok) {
      remove_download(path);
    }
  }
}

bool PackageDownload::packagesIntact() {
  // Each package must be the one the signed list describes; one that is not is dropped so a retry fetches it.
  const std::vector<UpdateItem> items = status_.items();
  const std::shared_ptr<const signing::ReleaseManifest> signed_release = release_.current();
  bool intact = true;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::string path = items[index].folder + items[index].name;
    const PackageNode* package = items[index].package;
    if (package != nullptr && package_intact(path, *package, *signed_release)) {
      log_download_success(package->ZipFileName);
      continue;
    }
    remove_download(path);
    intact = false;
    status_.forgetItem(index);
  }
  if (!intact) status_.setState(DownloadState::failed);
  return intact;
}

std::vector<std::string> PackageDownload::copyList() const {
  return config_.read(std::vector<std::string>(), [](const UpdateConfig& c) { return c.file_names; });
}

bool PackageDownload::saveCopyList() {
  if (config_.save(ConfigParts::settings)) return true;
  log_printf("The copy list of the release signed again cannot be saved: nothing more is downloaded.\n");
  return false;
}
