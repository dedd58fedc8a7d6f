// SetupRun: the verified setup program, run silently from the download folder.
#include "updater/core/setup_run.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "install/file_utils.h"
#include "platform/files/process_start.h"
#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/util/system_utils.h"

namespace {

constexpr const char* kSetupParameters = "/silent /NOCLOSEAPPLICATIONS";

}  // namespace

void SetupRun::run(const EngineSettings& settings) {
  status_.setInstallResult(InstallResult::none);
  const std::string name = settings.setupFileName();
  const std::string path = settings.download_folder + name;
  if (!path_exists(path.c_str())) {
    log_printf("Setup program %s is missing.\n", path.c_str());
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  // Checked again right before it runs: only the setup the signed release names is ever started.
  const std::shared_ptr<const updater_signing::ReleaseManifest> signed_release = release_.current();
  if (signed_release == nullptr || !matches_release(path, *signed_release, updater_signing::FileRole::setup, name)) {
    remove_download(path);
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  // Whatever the publisher sent (a binary or a script), it runs as a program, never through a desktop handler.
  std::error_code error;
  std::filesystem::permissions(
      path,
      std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add, error);
  std::string resolved;
  if (error || !platform::find_executable(path, resolved)) {
    log_printf("Setup program %s cannot be made executable.\n", path.c_str());
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  if (!start_program_wait(path.c_str(), kSetupParameters, kShowNormal, kWaitInfinite, nullptr)) {
    log_printf("Setup program %s could not be started.\n", path.c_str());
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  delete_folder_tree(settings.download_folder.c_str(), kDeleteFolderTree);
  status_.setInstallResult(InstallResult::installed);
}
