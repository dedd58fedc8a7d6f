// UpdateDecision: the full-or-incremental choice over the published and the installed package list.
#include "updater/core/update_decision.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "install/file_utils.h"
#include "install/update_config.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_run.h"
#include "updater/package/package_list.h"

namespace {

constexpr const char* kDefaultSuffix = "zovup";
constexpr int64_t kDefaultLimitMegabytes = 40;
constexpr int64_t kBytesPerMegabyte = 1048576;

// The byte limit of an incremental download: max_size megabytes from the published list at `list_path`, or 40
// when it gives none or less than 1.
int64_t limit_bytes(const ConfigAccess& config, const std::string& list_path) {
  int64_t megabytes = kDefaultLimitMegabytes;
  config.with([&](UpdateConfig& c) {
    if (c.readMaxSize(list_path) && c.max_size >= 1) megabytes = c.max_size;
  });
  return megabytes * kBytesPerMegabyte;  // 64-bit: every int32 max_size fits
}

}  // namespace

bool UpdateDecision::decide(const UpdateRun& run) {
  const EngineSettings& settings = run.settings;
  run.release.recall(settings);
  if (settings.force_newsetup) {
    log_printf("Download setup.exe file.\n");
    run.status.setDecided(UpdateMode::full_setup);
    return false;
  }
  auto remote = std::make_shared<PackageList>();
  PackageList local;
  const std::string downloaded = settings.download_folder + kListName;
  const std::string installed = settings.appFolder() + kListName;

  // The published list counts only when it is the one the signed release of the offered version names; a list
  // that is there but is not rejects the publication, so that no download of it is used either, and is removed
  // so the next check fetches the publication afresh.
  bool trusted = false;
  if (path_exists(downloaded.c_str())) {
    std::shared_ptr<const updater_signing::ReleaseManifest> release = SignedRelease::loadWithList(settings);
    trusted = release != nullptr;
    run.release.accept(release);
    if (!trusted) remove_publication(settings.download_folder);
  }

  const int64_t limit = trusted ? limit_bytes(run.config, downloaded) : kDefaultLimitMegabytes * kBytesPerMegabyte;
  const bool remote_loaded = trusted && remote->load(downloaded);
  const bool local_loaded = local.load(installed);
  const bool ok = remote_loaded && local_loaded && remote->version() == local.version();

  int64_t sum = 0;
  bool changed = false;
  bool copy_list_changed = false;
  if (ok) {
    std::vector<UpdateItem> chosen;
    std::vector<std::string> copy_names;
    // Each published package is paired with the installed one of its name, looked up once: a pass over the
    // installed list per published package kept an updater over two lists of 100,000 packages busy for minutes.
    const std::unordered_map<std::string_view, PackageNode*> installed_by_name = local.packagesByName();
    for (const auto& package : remote->packages()) {
      const auto paired = installed_by_name.find(package->ZipFileName);
      const PackageNode* installed_entry = paired == installed_by_name.end() ? nullptr : paired->second;
      const bool differs =
          installed_entry == nullptr || (installed_entry->ZipSize != 0 && package->MD5 != installed_entry->MD5);
      if (!differs) continue;
      UpdateItem item;
      item.folder = settings.download_folder;
      item.name = package->ZipFileName;
      item.full_name = package->FullName;
      item.url = settings.base_url + package->ZipFileName;
      item.total = static_cast<double>(static_cast<uint32_t>(package->ZipSize));
      item.package = package.get();
      sum += static_cast<int64_t>(static_cast<uint32_t>(package->ZipSize));
      chosen.push_back(item);
      copy_names.push_back(copyListName(package->ZipFileName, settings.inc_file_suffix));
      package->marked = true;
      log_printf("Need download file: %s\n", package->ZipFileName.c_str());
      changed = true;
    }
    // The copy list of a copy under way is that copy's: its resume reads it.
    if (run.config.present() && copy_under_way(settings.appFolder(), settings.unzip_folder)) {
      log_printf("The copy of an earlier install is not finished: its copy list is kept.\n");
    } else if (run.config.with([&copy_names](UpdateConfig& c) { c.file_names = copy_names; })) {
      copy_list_changed = copy_names != settings.copy_list;
    }
    run.status.setItems(std::move(chosen), remote);
  }

  UpdateMode mode;
  if (!ok) {
    mode = UpdateMode::full_setup;
    log_printf("Download setup.exe file.\n");
  } else if (!changed) {
    mode = UpdateMode::nothing_changed;
    log_printf("Update file is same.\n");
  } else if (limit < sum) {
    mode = UpdateMode::full_setup;
    log_printf("Download setup.exe file.\n");
  } else {
    mode = UpdateMode::incremental;
    log_printf("Download incremental files.\n");
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    published_ = remote;
  }
  run.status.setDecided(mode);
  return copy_list_changed;
}

std::shared_ptr<PackageList> UpdateDecision::publishedList() const {
  std::lock_guard<std::mutex> hold(lock_);
  return published_;
}

std::string UpdateDecision::copyListName(const std::string& zip_name, const std::string& inc_file_suffix) {
  const std::string suffix = "." + (inc_file_suffix.empty() ? std::string(kDefaultSuffix) : inc_file_suffix);
  const std::size_t at = zip_name.find(suffix);
  return at == std::string::npos ? zip_name : zip_name.substr(0, at);
}
