// UpdateEngine: the published list, the full-or-incremental decision, verified downloads and installs.
#include "updater/core/update_engine.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/files/atomic_file.h"
#include "platform/files/process_start.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/package_check.h"
#include "updater/net/transfer_caps.h"
#include "updater/net/update_checker.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/file_misc.h"
#include "updater/util/file_utils.h"
#include "updater/util/system_utils.h"
#include "updater/util/update_config.h"

namespace {

using Node = PackageNode;
namespace signing = updater_signing;
using signing::FileRole;
using signing::ReleaseManifest;

constexpr const char* kListName = "update.xml";
constexpr const char* kSignatureSuffix = signing::kSignatureSuffix;
constexpr const char* kReleaseName = signing::kReleaseFileName;
constexpr const char* kDefaultSetupName = "Kavrin_setup.exe";
constexpr const char* kSetupParameters = "/silent /NOCLOSEAPPLICATIONS";
constexpr const char* kDefaultSuffix = "zovup";
constexpr int64_t kDefaultLimitMegabytes = 40;
constexpr int64_t kBytesPerMegabyte = 1048576;

// An item whose size is not known before it arrives; its transfer stops at `cap` bytes.
UpdateItem make_item(const std::string& folder, const std::string& name, const std::string& url, std::int64_t cap) {
  UpdateItem item;
  item.folder = folder;
  item.name = name;
  item.url = url;
  item.size_unknown = true;
  item.size_cap = cap;
  return item;
}

// The downloader reports what arrived; a file counts as a success only once it passed its checks.
void log_success(const std::string& name) { log_printf("Success download file: %s\n", name.c_str()); }

void remove_file(const std::string& path) {
  if (path_exists(path.c_str())) delete_file_or_schedule(path.c_str());
}

// Checks the downloaded file at `path` against the signed release's entry of that role and name (size and
// SHA-256); logs why it was refused.
bool matches_release(const std::string& path, const ReleaseManifest& release, FileRole role,
                     const std::string& name) {
  const signing::ReleaseFileCheck check = signing::check_release_file(path, release, role, name);
  if (check == signing::ReleaseFileCheck::ok) return true;
  log_printf("Verification of %s failed: %s.\n", path.c_str(), signing::describe(check));
  return false;
}

// Checks a downloaded package: the whole file as the signed release names it, then its contents against the
// list's MD5 as the list describes them. Logs why it was refused.
bool package_intact(const std::string& path, const Node& package, const ReleaseManifest& release) {
  if (!matches_release(path, release, FileRole::package, package.ZipFileName)) return false;
  const PackageCheck check = check_downloaded_package(path, package);
  if (check == PackageCheck::ok) return true;
  log_printf("Package %s is refused: %s.\n", path.c_str(), describe(check));
  return false;
}

// Removes the published list and the release description with its signature from the download folder, so the
// next check fetches them afresh.
void remove_publication(const std::string& folder) {
  remove_file(folder + kListName);
  remove_file(folder + kReleaseName);
  remove_file(folder + kReleaseName + kSignatureSuffix);
}

}  // namespace

// The configuration values one operation works with, copied under the configuration lock.
struct UpdateEngine::Settings {
  bool has_config = false;
  std::string download_folder;
  std::string unzip_folder;
  std::string app_path;
  std::string update_temp_path;
  std::string base_url;
  std::string download_url;
  std::string product_name;
  std::string inc_file_suffix;
  std::string public_key;
  std::string current_version;
  std::string pending_version;
  bool force_newsetup = false;
};

UpdateEngine::UpdateEngine(UpdateConfig* config, std::mutex* config_lock)
    : config_(config, config_lock), downloader_(items_, item_lock_) {}

UpdateEngine::~UpdateEngine() = default;

UpdateEngine::Settings UpdateEngine::settings() const {
  Settings settings;
  settings.has_config = config_.with([&settings](const UpdateConfig& c) {
    settings.download_folder = c.downloadFolder();
    settings.unzip_folder = c.unzipFolder();
    settings.app_path = c.app_path;
    settings.update_temp_path = c.update_temp_path;
    settings.base_url = c.base_url;
    settings.download_url = c.download_url;
    settings.product_name = c.product_name;
    settings.inc_file_suffix = c.inc_file_suffix;
    settings.public_key = c.update_public_key;
    settings.current_version = c.current_version;
    settings.pending_version = c.pending_version;
    settings.force_newsetup = c.force_newsetup;
  });
  return settings;
}

void UpdateEngine::setState(DownloadState state) {
  std::lock_guard<std::mutex> hold(item_lock_);
  state_ = state;
}

void UpdateEngine::setInstallResult(InstallResult result) {
  std::lock_guard<std::mutex> hold(item_lock_);
  install_result_ = result;
}

void UpdateEngine::resetItems() {
  std::lock_guard<std::mutex> hold(item_lock_);
  items_.clear();
  items_list_.reset();
}

// The common end of a download operation: items that are not done or not valid lose their progress and their
// final file. Returns true (state all_done) when no item failed.
bool UpdateEngine::settle() {
  std::vector<std::string> leftovers;
  bool failed = false;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    for (UpdateItem& item : items_) {
      if (item.done && item.valid) continue;
      item.done_bytes = 0;
      item.resume_offset = 0;
      leftovers.push_back(item.folder + item.name);
      failed = true;
    }
    state_ = failed ? DownloadState::failed : DownloadState::all_done;
  }
  for (const std::string& path : leftovers) remove_file(path);
  return !failed;
}

// Downloads only run with a key to check them against.
bool UpdateEngine::keyConfigured(const Settings& settings) {
  if (!settings.public_key.empty()) return true;
  log_printf("No update signing key is configured: nothing is downloaded.\n");
  setState(DownloadState::failed);
  return false;
}

bool UpdateEngine::trustedRelease(const Settings& settings, ReleaseManifest& release) const {
  std::string error;
  if (!signing::load_signed_release(settings.download_folder + kReleaseName, settings.public_key, release, error)) {
    log_printf("The published release is refused: %s.\n", error.c_str());
    return false;
  }
  // Signed but old data replayed under a newer version's name must not install, nor name the installed version.
  if (release.version != settings.pending_version) {
    log_printf("The published release is refused: it is signed as version %s, the service offered %s.\n",
               release.version.c_str(), settings.pending_version.c_str());
    return false;
  }
  if (version_text_not_greater(release.version, settings.current_version)) {
    log_printf("The published release is refused: its version %s is not newer than the installed %s.\n",
               release.version.c_str(), settings.current_version.c_str());
    return false;
  }
  return true;
}

std::shared_ptr<const ReleaseManifest> UpdateEngine::trustedList(const Settings& settings) const {
  auto release = std::make_shared<ReleaseManifest>();
  if (!trustedRelease(settings, *release)) return nullptr;
  if (!matches_release(settings.download_folder + kListName, *release, FileRole::list, kListName)) return nullptr;
  return release;
}

void UpdateEngine::recallRelease(const Settings& settings) {
  // A decision may run in a later process than the fetch (an interrupted download continued), or after a new
  // check chose another version: the signed release of the pending version is read again from its download folder.
  const std::shared_ptr<const ReleaseManifest> known = release();
  if (known != nullptr && known->version == settings.pending_version) return;
  auto fresh = std::make_shared<ReleaseManifest>();
  const bool found = path_exists((settings.download_folder + kReleaseName).c_str()) && trustedRelease(settings, *fresh);
  std::lock_guard<std::mutex> hold(item_lock_);
  if (found) rejected_ = false;
  release_ = found ? std::move(fresh) : nullptr;
}

void UpdateEngine::setRelease(std::shared_ptr<const ReleaseManifest> release) {
  std::lock_guard<std::mutex> hold(item_lock_);
  rejected_ = release == nullptr;
  release_ = std::move(release);
}

// Downloads run only with a key, and not after the published list was refused.
bool UpdateEngine::downloadsAllowed(const Settings& settings) {
  if (!keyConfigured(settings)) return false;
  if (publicationRejected()) {
    log_printf("The published update list failed verification: nothing is downloaded.\n");
    setState(DownloadState::failed);
    return false;
  }
  if (release() == nullptr) {
    log_printf("No signed release description was accepted: nothing is downloaded.\n");
    setState(DownloadState::failed);
    return false;
  }
  Downloader::cancel(false);
  return true;
}

void UpdateEngine::fetchUpdateXml() {
  const Settings settings = this->settings();
  resetItems();
  if (!keyConfigured(settings)) return;
  Downloader::cancel(false);
  fetchPublication(settings);
}

void UpdateEngine::fetchPublication(const Settings& settings) {
  resetItems();
  const std::string& folder = settings.download_folder;
  // The signed release description comes first, under small fixed caps: it gives every later file its size.
  const std::string release_url = settings.base_url + kReleaseName;
  {
    UpdateItem description =
        make_item(folder, kReleaseName, release_url, static_cast<std::int64_t>(signing::kReleaseMaxBytes));
    UpdateItem signature = make_item(folder, std::string(kReleaseName) + kSignatureSuffix,
                                     release_url + kSignatureSuffix, transfer_caps::signature_file);
    signature.size_unknown = false;
    signature.total = static_cast<double>(signing::kReleaseSignatureBytes);
    std::lock_guard<std::mutex> hold(item_lock_);
    items_ = {description, signature};
  }
  downloader_.run();
  if (!settle()) {
    // Nothing unverified may lie in the folder, where the dialog would take the publication as fetched.
    remove_publication(folder);
    return;
  }
  auto release = std::make_shared<ReleaseManifest>();
  if (!trustedRelease(settings, *release)) {
    setRelease(nullptr);
    setState(DownloadState::failed);
    remove_publication(folder);
    return;
  }
  setRelease(release);  // a setup may be fetched even when the list cannot be
  const signing::ReleaseFile* list_entry = release->find(FileRole::list, kListName);  // the reader demands one
  {
    UpdateItem list = make_item(folder, kListName, settings.base_url + kListName, transfer_caps::package_list);
    list.size_unknown = false;
    list.total = static_cast<double>(list_entry->size);
    std::lock_guard<std::mutex> hold(item_lock_);
    items_ = {list};
  }
  downloader_.run();
  if (!settle()) return;  // a broken transfer keeps its partial file for the next attempt
  if (!matches_release(folder + kListName, *release, FileRole::list, kListName)) {
    setRelease(nullptr);
    setState(DownloadState::failed);
    remove_publication(folder);
    return;
  }
  log_success(kListName);
}

bool UpdateEngine::refetchPublication(const Settings& settings, bool with_list) {
  log_printf("A downloaded file is not the one the signed release names: its description is fetched again.\n");
  // Fetched afresh, not resumed: the files of the earlier signing go, partial ones too.
  remove_publication(settings.download_folder);
  for (const std::string& name :
       {std::string(kListName), std::string(kReleaseName), std::string(kReleaseName) + kSignatureSuffix}) {
    remove_file(settings.download_folder + name + "_temp");
  }
  fetchPublication(settings);
  if (release() == nullptr) return false;
  return !with_list || downloadState() == DownloadState::all_done;
}

bool UpdateEngine::sizeRefused() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  for (const UpdateItem& item : items_) {
    if (item.oversize || (item.done && !item.valid)) return true;
  }
  return false;
}

void UpdateEngine::decideUpdateMode() {
  const Settings settings = this->settings();
  recallRelease(settings);
  if (settings.force_newsetup) {
    log_printf("Download setup.exe file.\n");
    std::lock_guard<std::mutex> hold(item_lock_);
    mode_ = UpdateMode::full_setup;
    state_ = DownloadState::idle;
    return;
  }
  auto remote = std::make_shared<PackageList>();
  PackageList local;
  const std::string downloaded = settings.download_folder + kListName;
  const std::string installed = appFolder() + kListName;

  // The published list counts only when it is the one the signed release of the offered version names; a list
  // that is there but is not rejects the publication, so that no download of it is used either, and is removed
  // so the next check fetches the publication afresh.
  bool trusted = false;
  if (path_exists(downloaded.c_str())) {
    std::shared_ptr<const ReleaseManifest> release = trustedList(settings);
    trusted = release != nullptr;
    setRelease(release);
    if (!trusted) remove_publication(settings.download_folder);
  }

  int64_t limit_megabytes = kDefaultLimitMegabytes;
  if (trusted) {
    config_.with([&](UpdateConfig& c) {
      if (c.readMaxSize(downloaded) && c.max_size >= 1) limit_megabytes = c.max_size;
    });
  }
  const int64_t limit = limit_megabytes * kBytesPerMegabyte;  // 64-bit: every int32 max_size fits

  const bool remote_loaded = trusted && remote->load(downloaded);
  const bool local_loaded = local.load(installed);
  const bool ok = remote_loaded && local_loaded && remote->version() == local.version();

  int64_t sum = 0;
  bool changed = false;
  if (ok) {
    std::vector<UpdateItem> chosen;
    std::vector<std::string> copy_names;
    for (const auto& package : remote->packages()) {
      Node* installed_entry = findPackage(package->ZipFileName, local);
      const bool differs = installed_entry == nullptr ||
                           (installed_entry->ZipSize != 0 && package->MD5 != installed_entry->MD5);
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
    if (config_.present() && copyUnderWay(settings)) {
      log_printf("The copy of an earlier install is not finished: its copy list is kept.\n");
    } else {
      config_.with([&copy_names](UpdateConfig& c) { c.file_names = copy_names; });
    }
    std::lock_guard<std::mutex> hold(item_lock_);
    items_ = std::move(chosen);
    items_list_ = remote;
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
  std::lock_guard<std::mutex> hold(item_lock_);
  remote_list_ = remote;
  mode_ = mode;
  state_ = DownloadState::idle;
}

void UpdateEngine::downloadSetup() {
  const Settings settings = this->settings();
  resetItems();
  if (!downloadsAllowed(settings)) return;
  // A setup that is not the signed one may be of a newer signing of this version: one more try under it.
  for (bool refetched = false;; refetched = true) {
    const std::shared_ptr<const ReleaseManifest> signed_release = release();
    const signing::ReleaseFile* entry = signed_release->find(FileRole::setup, setupFileName());
    if (entry == nullptr) {
      log_printf("The signed release names no setup program %s: nothing is downloaded.\n", setupFileName().c_str());
      setState(DownloadState::failed);
      return;
    }
    if (!setup_item_) {
      setup_item_ = std::make_unique<UpdateItem>(make_item(settings.download_folder, setupFileName(),
                                                           settings.download_url, transfer_caps::unknown_size_file));
    }
    // Its size is the signed one: the transfer stops there, and a file of another size is never complete.
    setup_item_->size_unknown = false;
    setup_item_->total = static_cast<double>(entry->size);
    {
      std::lock_guard<std::mutex> hold(item_lock_);
      items_ = {*setup_item_};
      state_ = DownloadState::downloading;
    }
    downloader_.run();
    const std::string setup = setup_item_->folder + setup_item_->name;
    bool refused = sizeRefused();
    const bool arrived = settle();
    if (arrived && matches_release(setup, *signed_release, FileRole::setup, setupFileName())) {
      log_success(setup_item_->name);
    } else if (arrived) {
      // Not kept: a retry fetches it again instead of finding it complete.
      remove_file(setup);
      refused = true;
      std::lock_guard<std::mutex> hold(item_lock_);
      for (UpdateItem& item : items_) {
        item.done = item.valid = false;
        item.done_bytes = item.resume_offset = 0;
      }
      state_ = DownloadState::failed;
    }
    {
      std::lock_guard<std::mutex> hold(item_lock_);
      *setup_item_ = items_[0];
    }
    // A broken transfer keeps its partial file for a retry; only a file that is not the signed one asks for the
    // description again, and only once.
    if (!refused || refetched || !refetchPublication(settings, false)) return;
  }
}

void UpdateEngine::downloadPackages() {
  const Settings settings = this->settings();
  if (!downloadsAllowed(settings)) return;
  // Packages that are not the signed ones may be of a newer signing of this version: one more try under it.
  for (bool refetched = false;; refetched = true) {
    setState(DownloadState::downloading);
    downloader_.run();
    bool refused = sizeRefused();
    if (settle()) {
      if (packagesIntact()) return;
      refused = true;
    }
    if (!refused || refetched || !refetchPublication(settings, true)) return;
    const std::vector<std::string> copy_list_before = copyList();
    decideUpdateMode();
    if (mode() != UpdateMode::incremental) {
      log_printf("The release signed again is not installed from packages: nothing more is downloaded.\n");
      setState(DownloadState::failed);
      return;
    }
    // The copier works from the saved copy list: it must name this signing's packages.
    if (copyList() != copy_list_before && !saveCopyList()) {
      setState(DownloadState::failed);
      return;
    }
    dropFilesOfEarlierSigning();
  }
}

void UpdateEngine::dropFilesOfEarlierSigning() {
  const std::shared_ptr<const ReleaseManifest> signed_release = release();
  std::vector<std::pair<std::string, std::string>> files;  // folder + name, name
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    for (const UpdateItem& item : items_) files.emplace_back(item.folder + item.name, item.name);
  }
  for (const auto& [path, name] : files) {
    // A partial file cannot be told apart: it is fetched afresh. A whole one stays when it is as now signed (a
    // package the fix did not touch).
    remove_file(path + "_temp");
    if (path_exists(path.c_str()) &&
        signing::check_release_file(path, *signed_release, FileRole::package, name) != signing::ReleaseFileCheck::ok) {
      remove_file(path);
    }
  }
}

bool UpdateEngine::packagesIntact() {
  // Each package must be the one the signed list describes; one that is not is dropped so a retry fetches it.
  std::vector<std::pair<std::string, Node*>> packages;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    for (const UpdateItem& item : items_) packages.emplace_back(item.folder + item.name, item.package);
  }
  const std::shared_ptr<const ReleaseManifest> signed_release = release();
  bool intact = true;
  for (std::size_t index = 0; index < packages.size(); ++index) {
    const auto& [path, package] = packages[index];
    if (package != nullptr && package_intact(path, *package, *signed_release)) {
      log_success(package->ZipFileName);
      continue;
    }
    remove_file(path);
    intact = false;
    std::lock_guard<std::mutex> hold(item_lock_);
    UpdateItem& item = items_[index];
    item.done = item.valid = false;
    item.done_bytes = item.resume_offset = 0;
  }
  if (!intact) setState(DownloadState::failed);
  return intact;
}

std::vector<std::string> UpdateEngine::copyList() const {
  return config_.read(std::vector<std::string>(), [](const UpdateConfig& c) { return c.file_names; });
}

bool UpdateEngine::saveCopyList() {
  if (config_.read(true, [](UpdateConfig& c) { return c.save(); })) return true;
  log_printf("The copy list of the release signed again cannot be saved: nothing more is downloaded.\n");
  return false;
}

void UpdateEngine::runSetup() {
  const Settings settings = this->settings();
  setInstallResult(InstallResult::none);
  const std::string path = settings.download_folder + setupFileName();
  if (!path_exists(path.c_str())) {
    log_printf("Setup program %s is missing.\n", path.c_str());
    setInstallResult(InstallResult::failed);
    return;
  }
  // Checked again right before it runs: only the setup the signed release names is ever started.
  const std::shared_ptr<const ReleaseManifest> signed_release = release();
  if (signed_release == nullptr || !matches_release(path, *signed_release, FileRole::setup, setupFileName())) {
    remove_file(path);
    setInstallResult(InstallResult::failed);
    return;
  }
  // Whatever the publisher sent (a binary or a script), it runs as a program, never through a desktop handler.
  std::error_code error;
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, error);
  std::string resolved;
  if (error || !platform::find_executable(path, resolved)) {
    log_printf("Setup program %s cannot be made executable.\n", path.c_str());
    setInstallResult(InstallResult::failed);
    return;
  }
  if (!start_program_wait(path.c_str(), kSetupParameters, kShowNormal, kWaitInfinite, nullptr)) {
    log_printf("Setup program %s could not be started.\n", path.c_str());
    setInstallResult(InstallResult::failed);
    return;
  }
  delete_folder_tree(settings.download_folder.c_str(), 0);
  setInstallResult(InstallResult::installed);
}

void UpdateEngine::installPackages() {
  const Settings settings = this->settings();
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    install_result_ = InstallResult::none;
    unpacked_.clear();
  }
  std::shared_ptr<PackageList> list;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    list = remote_list_;
  }
  if (!list) {
    log_printf("No package list was decided: nothing is installed.\n");
    setInstallResult(InstallResult::failed);
    return;
  }
  std::vector<Node*> marked;
  for (const auto& package : list->packages()) {
    if (package->marked) marked.push_back(package.get());
  }
  if (marked.empty()) {
    // Reporting success here would send the copier off with a copy list that this install did not fill.
    log_printf("No package is chosen for installation.\n");
    setInstallResult(InstallResult::failed);
    return;
  }
  // The unzip folder still holds new versions that an interrupted copy, or moves left to the next start, have
  // yet to place: emptying it now would lose files the application folder is waiting for.
  if (copyUnderWay(settings)) {
    log_printf("The copy of an earlier install is not finished: the unzip folder is kept.\n");
    setInstallResult(InstallResult::failed);
    return;
  }
  // All packages are checked before any is unpacked: a half-installed update is worse than none.
  const std::shared_ptr<const ReleaseManifest> signed_release = release();
  for (Node* package : marked) {
    const std::string path = settings.download_folder + package->ZipFileName;
    if (signed_release != nullptr && package_intact(path, *package, *signed_release)) continue;
    if (signed_release == nullptr) log_printf("No signed release description was accepted.\n");
    remove_file(path);
    setInstallResult(InstallResult::failed);
    return;
  }
  // Only this run's packages may reach the copier.
  if (folder_exists(settings.unzip_folder.c_str())) delete_folder_tree(settings.unzip_folder.c_str(), 0);
  const int failures = list->unpackMarked(
      settings.download_folder, settings.unzip_folder,
      [this](Node& package, const std::vector<PackageError>& errors) {
        for (const PackageError& problem : errors) {
          log_printf("Cannot unpack %s from %s: error %d.\n", problem.name.c_str(), package.ZipFileName.c_str(),
                     static_cast<int>(problem.error.code));
        }
        std::lock_guard<std::mutex> hold(item_lock_);
        unpacked_.push_back(&package);
      });
  if (failures != 0) {
    if (folder_exists(settings.unzip_folder.c_str())) delete_folder_tree(settings.unzip_folder.c_str(), 0);
    setInstallResult(InstallResult::failed);
    return;
  }
  setInstallResult(InstallResult::installed);
}

bool UpdateEngine::copyUnderWay(const Settings& settings) const {
  return copy_under_way(appFolder(), settings.unzip_folder);
}

void UpdateEngine::syncUpdateXml(const std::string& download_folder) {
  const Settings settings = this->settings();
  const std::string source = download_folder + kListName;
  if (!path_exists(source.c_str())) return;
  // The installed list steers later decisions: it is replaced only by the list the signed release of the
  // version just recorded names.
  ReleaseManifest release;
  std::string error;
  if (!signing::load_signed_release(download_folder + kReleaseName, settings.public_key, release, error) ||
      release.version != settings.current_version ||
      !matches_release(source, release, FileRole::list, kListName)) {
    log_printf("The installed list is kept: the published one is not the signed list of version %s.\n",
               settings.current_version.c_str());
    return;
  }
  // Replaced whole: a list cut short would steer the next decision as wrongly as a foreign one.
  std::ifstream in(source, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string target = appFolder() + kListName;
  if (!in.is_open() || in.bad()) {
    log_printf("Cannot read %s.\n", source.c_str());
    return;
  }
  if (!platform::write_file_atomically(target, text)) {
    log_printf("Cannot replace %s.\n", target.c_str());
    return;
  }
  log_printf("synchronism update config file.\n");
}

void UpdateEngine::deleteDownloadedPackages() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    for (const UpdateItem& item : items_) paths.push_back(item.folder + item.name);
  }
  for (const std::string& path : paths) {
    if (!path_exists(path.c_str())) continue;
    delete_file_or_schedule(path.c_str());
    log_printf("Delete file %s.\n", path.c_str());
  }
}

UpdateMode UpdateEngine::mode() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return mode_;
}

DownloadState UpdateEngine::downloadState() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return state_;
}

InstallResult UpdateEngine::installResult() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return install_result_;
}

std::vector<UpdateItem> UpdateEngine::items() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return items_;
}

int32_t UpdateEngine::unpackedPercent() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  double unpacked = 0;
  double whole = 0;
  for (const UpdateItem& item : items_) {
    if (std::find(unpacked_.begin(), unpacked_.end(), item.package) != unpacked_.end()) unpacked += item.total;
    whole += item.done_bytes;
  }
  return whole == 0 ? 0 : static_cast<int32_t>(unpacked * 100.0 / whole);
}

std::string UpdateEngine::releaseVersion() {
  recallRelease(settings());
  std::lock_guard<std::mutex> hold(item_lock_);
  return release_ != nullptr ? release_->version : std::string();
}

std::shared_ptr<const ReleaseManifest> UpdateEngine::release() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return release_;
}

bool UpdateEngine::publicationRejected() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return rejected_;
}

std::string UpdateEngine::setupFileName() const {
  const std::string product = config_.read(std::string(), [](const UpdateConfig& c) { return c.product_name; });
  return product.empty() ? std::string(kDefaultSetupName) : product + "_setup.exe";
}

std::string UpdateEngine::appFolder() const {
  const Settings settings = this->settings();
  if (!settings.app_path.empty()) return settings.app_path;
  char folder[kMaxPath] = "";
  module_folder(folder, sizeof folder);
  return folder;
}

std::string UpdateEngine::tempFolder() const {
  const std::string folder = with_final_separator(settings().update_temp_path);
  if (!folder.empty() && !folder_exists(folder.c_str())) make_folders(folder.c_str());
  return folder;
}

Node* UpdateEngine::findPackage(const std::string& name, const PackageList& list) {
  for (const auto& package : list.packages()) {
    if (package->ZipFileName == name) return package.get();
  }
  return nullptr;
}

std::string UpdateEngine::copyListName(const std::string& zip_name, const std::string& inc_file_suffix) {
  const std::string suffix = "." + (inc_file_suffix.empty() ? std::string(kDefaultSuffix) : inc_file_suffix);
  const std::size_t at = zip_name.find(suffix);
  return at == std::string::npos ? zip_name : zip_name.substr(0, at);
}
