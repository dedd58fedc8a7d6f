// UpdateInstall: the checked setup program run silently, or the checked packages unpacked whole into the unzip
// folder for the copier.
#include "updater/core/update_install.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "install/copier_claim.h"
#include "install/copier_files.h"
#include "install/file_utils.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_system.h"
#include "platform/files/process_start.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_run.h"
#include "updater/package/package_list.h"
#include "updater/util/system_utils.h"

namespace {

constexpr const char* kSetupParameters = "/silent /NOCLOSEAPPLICATIONS";

// Empties the unzip folder: only the packages of one install may reach the copier.
void remove_unzip_folder(const std::string& folder) {
  if (folder_exists(folder.c_str())) delete_folder_tree(folder.c_str(), kDeleteFolderTree);
}

}  // namespace

void UpdateInstall::runSetup(const UpdateRun& run) {
  const EngineSettings& settings = run.settings;
  EngineStatus& status = run.status;
  status.setInstallResult(InstallResult::none);
  const std::string name = settings.setupFileName();
  const std::string path = settings.download_folder + name;
  if (!path_exists(path.c_str())) {
    log_printf("Setup program %s is missing.\n", path.c_str());
    status.setInstallResult(InstallResult::failed);
    return;
  }
  // Checked again right before it runs: only the setup the signed release names is ever started.
  const std::shared_ptr<const updater_signing::ReleaseManifest> signed_release = run.release.current();
  if (signed_release == nullptr || !matches_release(path, *signed_release, updater_signing::FileRole::setup, name)) {
    remove_download(path);
    status.setInstallResult(InstallResult::failed);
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
    status.setInstallResult(InstallResult::failed);
    return;
  }
  if (!start_program_wait(path.c_str(), kSetupParameters, kShowNormal, kWaitInfinite, nullptr)) {
    log_printf("Setup program %s could not be started.\n", path.c_str());
    status.setInstallResult(InstallResult::failed);
    return;
  }
  delete_folder_tree(settings.download_folder.c_str(), kDeleteFolderTree);
  status.setInstallResult(InstallResult::installed);
}

void UpdateInstall::installPackages(const UpdateRun& run, const std::shared_ptr<PackageList>& list) {
  const EngineSettings& settings = run.settings;
  EngineStatus& status = run.status;
  status.startInstall();
  if (!list) {
    log_printf("No package list was decided: nothing is installed.\n");
    status.setInstallResult(InstallResult::failed);
    return;
  }
  std::vector<PackageNode*> marked;
  for (const auto& package : list->packages()) {
    if (package->marked) marked.push_back(package.get());
  }
  if (marked.empty()) {
    // Reporting success here would send the copier off with a copy list that this install did not fill.
    log_printf("No package is chosen for installation.\n");
    status.setInstallResult(InstallResult::failed);
    return;
  }
  // From here to the hand-over the unzip folder is this install's: a copier started meanwhile (by hand, or for
  // another application folder whose update shares this folder) waits, and gives up having changed nothing.
  const auto fail = [this, &status] {
    unpack_claim_.release();
    status.setInstallResult(InstallResult::failed);
  };
  if (!claim_once_copiers_end(unpack_claim_, settings.tempFolder(), claim_update_folder)) {
    fail();
    return;
  }
  // The unzip folder still holds new versions that an interrupted copy, or moves left to the next start, have
  // yet to place: emptying it now would lose files the application folder is waiting for.
  if (copy_under_way(settings.appFolder(), settings.unzip_folder)) {
    log_printf("The copy of an earlier install is not finished: the unzip folder is kept.\n");
    fail();
    return;
  }
  // All packages are checked before any is unpacked: a half-installed update is worse than none.
  const std::shared_ptr<const updater_signing::ReleaseManifest> signed_release = run.release.current();
  for (PackageNode* package : marked) {
    const std::string path = settings.download_folder + package->ZipFileName;
    if (signed_release != nullptr && package_intact(path, *package, *signed_release)) continue;
    if (signed_release == nullptr) log_printf("No signed release description was accepted.\n");
    remove_download(path);
    fail();
    return;
  }
  // Until the mark is gone, the unzip folder is a cut unpack for any copier: made before the folder is emptied,
  // removed only once every package is unpacked whole and on the disk, or the folder is gone again.
  const std::string unpack_mark = settings.tempFolder() + kUnpackMarkName;
  if (!platform::write_file_atomically(unpack_mark, std::string())) {
    log_printf("Cannot write %s: nothing is unpacked.\n", unpack_mark.c_str());
    fail();
    return;
  }
  remove_unzip_folder(settings.unzip_folder);
  const int failures =
      list->unpackMarked(settings.download_folder, settings.unzip_folder,
                         [&status](PackageNode& package, const std::vector<PackageError>& errors) {
                           for (const PackageError& problem : errors) {
                             log_printf("Cannot unpack %s from %s: error %d.\n", problem.name.c_str(),
                                        package.ZipFileName.c_str(), static_cast<int>(problem.error.code));
                           }
                           status.markUnpacked(&package);
                         });
  if (failures != 0) {
    // The copier finds nothing half done.
    remove_unzip_folder(settings.unzip_folder);
    if (!folder_exists(settings.unzip_folder.c_str())) platform::delete_file(unpack_mark);
    fail();
    return;
  }
  if (platform::delete_file(unpack_mark) == platform::DeleteResult::failed) {
    log_printf("Cannot remove %s: the copier would take the unpack for a cut one.\n", unpack_mark.c_str());
    fail();
    return;
  }
  status.setInstallResult(InstallResult::installed);
}
