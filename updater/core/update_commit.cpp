// UpdateCommit: the installed list replaced by the signed published one, and the downloads removed.
#include "updater/core/update_commit.h"


#include "install/copier_claim.h"
#include "install/file_utils.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_claim.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/scheduled_files.h"

namespace signing = updater_signing;

bool UpdateCommit::syncUpdateXml(const EngineSettings& settings, const std::string& download_folder) {
  const std::string source = download_folder + kListName;
  if (!path_exists(source.c_str())) return true;
  // The installed list steers later decisions: it is replaced only by the list the signed release of the
  // version just recorded names.
  signing::ReleaseManifest release;
  std::string error;
  if (!signing::load_signed_release(download_folder + signing::kReleaseFileName, settings.public_key, release, error) ||
      release.version != settings.current_version ||
      !matches_release(source, release, signing::FileRole::list, kListName)) {
    log_printf("The installed list is kept: the published one is not the signed list of version %s.\n",
               settings.current_version.c_str());
    return true;
  }
  // Replaced whole: a list cut short would steer the next decision as wrongly as a foreign one. Read as the
  // signed size bounds it, from a regular file only.
  const signing::ReleaseFile* signed_list = release.find(signing::FileRole::list, kListName);
  std::string text;
  const std::string target = settings.appFolder() + kListName;
  if (signed_list == nullptr ||
      platform::read_whole_file(source, static_cast<std::size_t>(signed_list->size), &text) !=
          platform::FileStatus::ok) {
    log_printf("Cannot read %s.\n", source.c_str());
    return false;
  }
  // Written under the application folder's claim, as every write there is: no copier works meanwhile.
  platform::FileClaim app_claim;
  if (!claim_once_copiers_end(app_claim, settings.appFolder(), claim_application_folder)) return false;
  if (!platform::write_file_atomically(target, text)) {
    log_printf("Cannot replace %s.\n", target.c_str());
    return false;
  }
  log_printf("synchronism update config file.\n");
  return true;
}

void UpdateCommit::deleteDownloadedPackages() {
  for (const UpdateItem& item : status_.items()) {
    const std::string path = item.folder + item.name;
    if (!path_exists(path.c_str())) continue;
    delete_file_or_schedule(path.c_str());
    log_printf("Delete file %s.\n", path.c_str());
  }
}
