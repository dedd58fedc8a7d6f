// SetupDownload: the setup program, fetched with its signed size as its limit and checked against its SHA-256.
#include "updater/core/setup_download.h"

#include <string>

#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/publication_fetch.h"
#include "updater/core/signed_release.h"
#include "updater/net/transfer_caps.h"

namespace signing = updater_signing;
using signing::FileRole;

void SetupDownload::run(const EngineSettings& settings) {
  status_.clearItems();
  if (!release_.allowsDownloads(settings, status_)) return;
  const std::string name = settings.setupFileName();
  // A setup that is not the signed one may be of a newer signing of this version: one more try under it.
  for (bool refetched = false;; refetched = true) {
    const std::shared_ptr<const signing::ReleaseManifest> signed_release = release_.current();
    const signing::ReleaseFile* entry = signed_release->find(FileRole::setup, name);
    if (entry == nullptr) {
      log_printf("The signed release names no setup program %s: nothing is downloaded.\n", name.c_str());
      status_.setState(DownloadState::failed);
      return;
    }
    if (!setup_item_) {
      setup_item_ = std::make_unique<UpdateItem>(
          unsized_item(settings.download_folder, name, settings.download_url, transfer_caps::unknown_size_file));
    }
    // Its size is the signed one: the transfer stops there, and a file of another size is never complete.
    setup_item_->size_unknown = false;
    setup_item_->total = static_cast<double>(entry->size);
    status_.startDownload({*setup_item_});
    status_.runTransfers();
    const std::string setup = setup_item_->folder + setup_item_->name;
    bool refused = status_.sizeRefused();
    const bool arrived = status_.settle();
    if (arrived && matches_release(setup, *signed_release, FileRole::setup, name)) {
      log_download_success(setup_item_->name);
    } else if (arrived) {
      // Not kept: a retry fetches it again instead of finding it complete.
      remove_download(setup);
      refused = true;
      status_.forgetItem(0);
      status_.setState(DownloadState::failed);
    }
    *setup_item_ = status_.item(0);
    // A broken transfer keeps its partial file for a retry; only a file that is not the signed one asks for the
    // description again, and only once.
    if (!refused || refetched || !publication_.refetch(settings, false)) return;
  }
}
