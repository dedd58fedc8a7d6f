// PublicationFetch: the signed release description, its signature and the package list, fetched and verified.
#include "updater/core/publication_fetch.h"

#include <cstdint>
#include <memory>
#include <string>

#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_run.h"
#include "updater/net/downloader.h"
#include "updater/net/transfer_caps.h"
#include "updater/signing/release_manifest.h"

namespace signing = updater_signing;
using signing::FileRole;
using signing::ReleaseManifest;

PublicationFetch::PublicationFetch(EngineStatus& status) : downloader_(status.makeDownloader()) {}

PublicationFetch::~PublicationFetch() = default;

void PublicationFetch::run(const UpdateRun& run) {
  run.status.clearItems();
  if (!run.keyConfigured()) return;
  Downloader::cancel(false);
  fetch(run);
}

void PublicationFetch::fetch(const UpdateRun& run) {
  const EngineSettings& settings = run.settings;
  EngineStatus& status = run.status;
  status.clearItems();
  const std::string& folder = settings.download_folder;
  const std::string description_name = signing::kReleaseFileName;
  const std::string signature_name = description_name + signing::kSignatureSuffix;
  // The signed release description comes first, under small fixed caps: it gives every later file its size.
  UpdateItem description = unsized_item(folder, description_name, settings.base_url + description_name,
                                        static_cast<std::int64_t>(signing::kReleaseMaxBytes));
  UpdateItem signature =
      unsized_item(folder, signature_name, settings.base_url + signature_name, transfer_caps::signature_file);
  signature.size_unknown = false;
  signature.total = static_cast<double>(signing::kReleaseSignatureBytes);
  status.setItems({description, signature});
  downloader_->run();
  if (!status.settle()) {
    // Nothing unverified may lie in the folder, where the dialog would take the publication as fetched.
    remove_publication(folder);
    return;
  }
  auto release = std::make_shared<ReleaseManifest>();
  if (!SignedRelease::load(settings, *release)) {
    run.release.accept(nullptr);
    status.setState(DownloadState::failed);
    remove_publication(folder);
    return;
  }
  run.release.accept(release);  // a setup may be fetched even when the list cannot be
  const signing::ReleaseFile* list_entry = release->find(FileRole::list, kListName);  // the reader demands one
  UpdateItem list = unsized_item(folder, kListName, settings.base_url + kListName, transfer_caps::package_list);
  list.size_unknown = false;
  list.total = static_cast<double>(list_entry->size);
  status.setItems({list});
  downloader_->run();
  if (!status.settle()) return;  // a broken transfer keeps its partial file for the next attempt
  if (!matches_release(folder + kListName, *release, FileRole::list, kListName)) {
    run.release.accept(nullptr);
    status.setState(DownloadState::failed);
    remove_publication(folder);
    return;
  }
  log_download_success(kListName);
}

bool PublicationFetch::refetch(const UpdateRun& run, bool with_list) {
  log_printf("A downloaded file is not the one the signed release names: its description is fetched again.\n");
  // Fetched afresh, not resumed: the files of the earlier signing go, partial ones too.
  remove_publication(run.settings.download_folder, true);
  fetch(run);
  if (run.release.current() == nullptr) return false;
  return !with_list || run.status.downloadState() == DownloadState::all_done;
}
