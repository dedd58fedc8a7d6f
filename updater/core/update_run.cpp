// UpdateRun: the configuration read once per operation, and whether the run may download.
#include "updater/core/update_run.h"

#include "install/file_utils.h"
#include "install/update_config.h"
#include "platform/files/path_text.h"
#include "shared/log/log.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/net/downloader.h"
#include "updater/util/file_misc.h"

namespace {

// Used only when product_name is empty; otherwise the name is product_name plus kSetupNameEnding,
// so a product_name of "Foo" gives "Foo_setup.exe".
constexpr const char* kDefaultSetupName = "Kavrin_setup.exe";
constexpr const char* kSetupNameEnding = "_setup.exe";

}  // namespace

// The updater's own folder is looked up before the configuration lock is taken; every
// configuration value is then copied inside one with() call, so all of them come from the same
// state.
EngineSettings EngineSettings::read(const ConfigAccess& config) {
  EngineSettings settings;
  // The buffer starts empty, so updater_folder stays "" when module_folder fails.
  char own_folder[kMaxPath] = "";
  const bool own_folder_known = module_folder(own_folder, sizeof own_folder);
  settings.updater_folder = own_folder;
  config.with([&](const UpdateConfig& c) {
    settings.download_folder = c.downloadFolder();
    // This is the download folder of current_version, not of the pending one that download_folder
    // holds.
    settings.installed_download_folder = c.downloadFolderOf(c.current_version);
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
    settings.copy_list = c.file_names;
    settings.force_newsetup = c.force_newsetup;
    // copier is left unset when the own folder is unknown, because the command is built from that
    // folder.
    if (own_folder_known) settings.copier = copier_command(c, own_folder);
  });
  return settings;
}

std::string EngineSettings::setupFileName() const {
  return product_name.empty() ? std::string(kDefaultSetupName) : product_name + kSetupNameEnding;
}

std::string EngineSettings::appFolder() const { return app_path.empty() ? updater_folder : app_path; }

std::string EngineSettings::tempFolder() const { return with_final_separator(update_temp_path); }

// This is not a pure query: a missing key also logs and sets the download state to failed.
bool UpdateRun::keyConfigured() const {
  if (!settings.public_key.empty()) return true;
  log_printf("No update signing key is configured: nothing is downloaded.\n");
  status.setState(DownloadState::failed);
  return false;
}

bool UpdateRun::allowsDownloads() const {
  // The checks run in this order and the first one that fails decides the log line; each failure
  // sets the state failed.
  if (!keyConfigured()) return false;
  if (release.rejected()) {
    log_printf("The published update list failed verification: nothing is downloaded.\n");
    status.setState(DownloadState::failed);
    return false;
  }
  if (release.current() == nullptr) {
    log_printf("No signed release description was accepted: nothing is downloaded.\n");
    status.setState(DownloadState::failed);
    return false;
  }
  // This is reached only when every check passed, so transfers are allowed again only for a run
  // that may download.
  Downloader::cancel(false);
  return true;
}
