// UpdateDownload: the setup program or the chosen packages, fetched with their signed sizes as limits and checked.
#include "updater/core/update_download.h"

#include <memory>
#include <string>
#include <vector>

#include "install/file_utils.h"
#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_run.h"
#include "updater/net/downloader.h"
#include "updater/net/transfer_caps.h"
#include "updater/package/package_node.h"

namespace signing = updater_signing;
using signing::FileRole;

UpdateDownload::UpdateDownload(EngineStatus& status) : downloader_(status.makeDownloader()) {}

UpdateDownload::~UpdateDownload() = default;

DownloadPass UpdateDownload::setup(const UpdateRun& run) {
  EngineStatus& status = run.status;
  const std::string name = run.settings.setupFileName();
  const std::shared_ptr<const signing::ReleaseManifest> signed_release = run.release.current();
  const signing::ReleaseFile* entry = signed_release->find(FileRole::setup, name);
  if (entry == nullptr) {
    log_printf("The signed release names no setup program %s: nothing is downloaded.\n", name.c_str());
    status.setState(DownloadState::failed);
    return DownloadPass::ended;
  }
  if (!setup_item_) {
    setup_item_ = std::make_unique<UpdateItem>(
        unsized_item(run.settings.download_folder, name, run.settings.download_url, transfer_caps::unknown_size_file));
  }
  // Its size is the signed one: the transfer stops there, and a file of another size is never complete.
  setup_item_->size_unknown = false;
  setup_item_->total = static_cast<double>(entry->size);
  status.startDownload({*setup_item_});
  downloader_->run();
  const std::string setup = setup_item_->folder + setup_item_->name;
  bool refused = status.sizeRefused();
  const bool arrived = status.settle();
  if (arrived && matches_release(setup, *signed_release, FileRole::setup, name)) {
    log_download_success(setup_item_->name);
  } else if (arrived) {
    // Not kept: a retry fetches it again instead of finding it complete.
    remove_download(setup);
    refused = true;
    status.forgetItem(0);
    status.setState(DownloadState::failed);
  }
  *setup_item_ = status.item(0);
  // A broken transfer keeps its partial file for a retry; only a file that is not the signed one asks for the
  // description again.
  return refused ? DownloadPass::refused : DownloadPass::ended;
}

DownloadPass UpdateDownload::packages(const UpdateRun& run) {
  run.status.setState(DownloadState::downloading);
  downloader_->run();
  bool refused = run.status.sizeRefused();
  if (run.status.settle()) {
    if (packagesIntact(run)) return DownloadPass::ended;
    refused = true;
  }
  return refused ? DownloadPass::refused : DownloadPass::ended;
}

void UpdateDownload::dropFilesOfEarlierSigning(const UpdateRun& run) {
  const std::shared_ptr<const signing::ReleaseManifest> signed_release = run.release.current();
  for (const UpdateItem& item : run.status.items()) {
    const std::string path = item.folder + item.name;
    // A partial file cannot be told apart: it is fetched afresh. A whole one stays when it is as now signed (a
    // package the fix did not touch).
    remove_download(path + kPartialSuffix);
    if (path_exists(path.c_str()) &&
        signing::check_release_file(path, *signed_release, FileRole::package, item.name) !=
            signing::ReleaseFileCheck::ok) {
      remove_download(path);
    }
  }
}

bool UpdateDownload::packagesIntact(const UpdateRun& run) {
  // Each package must be the one the signed list describes; one that is not is dropped so a retry fetches it.
  const std::vector<UpdateItem> items = run.status.items();
  const std::shared_ptr<const signing::ReleaseManifest> signed_release = run.release.current();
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
    run.status.forgetItem(index);
  }
  if (!intact) run.status.setState(DownloadState::failed);
  return intact;
}
