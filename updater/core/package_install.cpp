// PackageInstall: the marked packages, checked again and unpacked whole into the unzip folder.
#include "updater/core/package_install.h"

#include <memory>
#include <string>
#include <vector>

#include "install/copier_claim.h"
#include "install/copier_files.h"
#include "install/file_utils.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_decision.h"
#include "updater/package/package_list.h"
#include "updater/util/file_misc.h"

namespace {

// Empties the unzip folder: only the packages of one install may reach the copier.
void remove_unzip_folder(const std::string& folder) {
  if (folder_exists(folder.c_str())) delete_folder_tree(folder.c_str(), kDeleteFolderTree);
}

}  // namespace

void PackageInstall::run(const EngineSettings& settings) {
  status_.startInstall();
  const std::shared_ptr<PackageList> list = decision_.publishedList();
  if (!list) {
    log_printf("No package list was decided: nothing is installed.\n");
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  std::vector<PackageNode*> marked;
  for (const auto& package : list->packages()) {
    if (package->marked) marked.push_back(package.get());
  }
  if (marked.empty()) {
    // Reporting success here would send the copier off with a copy list that this install did not fill.
    log_printf("No package is chosen for installation.\n");
    status_.setInstallResult(InstallResult::failed);
    return;
  }
  // From here to the hand-over the unzip folder is this install's: a copier started meanwhile (by hand, or for
  // another application folder whose update shares this folder) waits, and gives up having changed nothing.
  const auto fail = [this] {
    unpack_claim_.release();
    status_.setInstallResult(InstallResult::failed);
  };
  if (!claim_once_copiers_end(unpack_claim_, with_final_separator(settings.update_temp_path), claim_update_folder)) {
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
  const std::shared_ptr<const updater_signing::ReleaseManifest> signed_release = release_.current();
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
  const std::string unpack_mark = with_final_separator(settings.update_temp_path) + kUnpackMarkName;
  if (!platform::write_file_atomically(unpack_mark, std::string())) {
    log_printf("Cannot write %s: nothing is unpacked.\n", unpack_mark.c_str());
    fail();
    return;
  }
  remove_unzip_folder(settings.unzip_folder);
  const int failures =
      list->unpackMarked(settings.download_folder, settings.unzip_folder,
                         [this](PackageNode& package, const std::vector<PackageError>& errors) {
                           for (const PackageError& problem : errors) {
                             log_printf("Cannot unpack %s from %s: error %d.\n", problem.name.c_str(),
                                        package.ZipFileName.c_str(), static_cast<int>(problem.error.code));
                           }
                           status_.markUnpacked(&package);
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
  status_.setInstallResult(InstallResult::installed);
}
