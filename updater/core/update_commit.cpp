// UpdateInstall's commit of what is in place: the version recorded (and put back when the file refuses it), the
// installed list replaced by the signed published one, the downloads removed, and the copy's record last.
#include <chrono>
#include <string>
#include <vector>

#include "install/copier_claim.h"
#include "install/file_utils.h"
#include "install/plain_name.h"
#include "install/update_config.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_claim.h"
#include "shared/log/log.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_status.h"
#include "updater/core/signed_release.h"
#include "updater/core/update_install.h"
#include "updater/core/update_run.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/scheduled_files.h"

namespace {

namespace signing = updater_signing;

// The version bookkeeping that UpdateConfig::commitInstalledVersion changes, kept to be put back when the file
// refuses the change.
struct VersionBookkeeping {
  std::string current, current_type, pending, pending_type;
  bool skip = false, resume = false;
  std::vector<std::string> copy_list;

  static VersionBookkeeping of(const UpdateConfig& c) {
    return {c.current_version, c.current_version_type, c.pending_version, c.pending_version_type,
            c.skip_version,    c.continue_update,      c.file_names};
  }
  void restore(UpdateConfig& c) const {
    c.current_version = current;
    c.current_version_type = current_type;
    c.pending_version = pending;
    c.pending_version_type = pending_type;
    c.skip_version = skip;
    c.continue_update = resume;
    c.file_names = copy_list;
  }
};

}  // namespace

bool UpdateInstall::commitSetup(const UpdateRun& run) {
  // The version recorded is the one the signed release names, never the service's unsigned answer.
  std::string download_folder;
  return recordInstalledVersion(run.config, run.release.version(run.settings), download_folder);
}

bool UpdateInstall::commitCopy(const UpdateRun& run) {
  const std::string installed = recordedCopyRelease(run);
  if (installed.empty()) {
    // Without it the new files stay in place and the old version recorded: the next check offers it again.
    log_printf("The installed version cannot be recorded: no signed release names it.\n");
    return false;
  }
  return commit(run, installed);
}

bool UpdateInstall::commitResumedCopy(const UpdateRun& run) {
  // The release the copy belongs to, as recorded before its copier started; a copy begun without a record
  // belongs to the pending version, which no check moves while a copy is under way.
  std::string installed = recordedCopyRelease(run);
  if (installed.empty()) installed = run.release.version(run.settings);
  if (installed.empty()) {
    // Kept, the record would hold every later check and install back for good.
    log_printf(
        "No signed release names the copy that is in place: its record is dropped, the installed version "
        "stays as it is.\n");
    remove_copy_release(run.settings.appFolder());
    return false;
  }
  return commit(run, installed);
}

void UpdateInstall::finishCommit(const UpdateRun& run) {
  const std::string& installed = run.settings.current_version;
  const std::string& download_folder = run.settings.installed_download_folder;
  // The download of the installed version goes last but one in a commit: while it is there, the commit was cut
  // after the version was recorded, and the installed list may still be the older one.
  if (is_plain_file_name(installed) && folder_exists(download_folder.c_str())) {
    log_printf("Finish recording version %s.\n", installed.c_str());
    // A list that cannot be written now keeps its download for the next start.
    if (syncUpdateXml(run, download_folder, installed)) remove_download_folder(download_folder, installed);
  }
  // The record goes last in a commit, its description before its signature: a signature alone is all that is
  // left of a commit cut there.
  remove_copy_release(run.settings.appFolder());
}

bool UpdateInstall::commit(const UpdateRun& run, const std::string& installed) const {
  // The version first: a crash after it leaves an older installed list, which only makes the next decision
  // download more; the list first would make it find nothing to do while the version is still the old one. A
  // version that cannot be saved, or a list that cannot be written (a full disk), stops the commit: the download
  // and the record stay, and the next start finishes from them.
  std::string download_folder;
  if (!recordInstalledVersion(run.config, installed, download_folder)) return false;
  if (!syncUpdateXml(run, download_folder, installed)) return false;
  deleteDownloadedPackages(run);
  remove_download_folder(download_folder, installed);
  remove_copy_release(run.settings.appFolder());  // last: until here, the next start finishes this commit
  return true;
}

bool UpdateInstall::recordInstalledVersion(const ConfigAccess& config, const std::string& installed,
                                           std::string& download_folder) {
  VersionBookkeeping before;
  const bool saved = config.save(
      ConfigParts::settings, std::chrono::milliseconds::max(),
      [&](UpdateConfig& c) {
        download_folder = c.downloadFolderOf(installed);
        before = VersionBookkeeping::of(c);
        c.commitInstalledVersion(installed);
      },
      [&before](UpdateConfig& c) { before.restore(c); });  // what is in memory stays what the file says
  if (!saved) log_printf("Version %s is in place but cannot be recorded as installed.\n", installed.c_str());
  return saved;
}

bool UpdateInstall::syncUpdateXml(const UpdateRun& run, const std::string& download_folder,
                                  const std::string& version) const {
  const std::string source = download_folder + kListName;
  if (!path_exists(source.c_str())) return true;
  // The installed list steers later decisions: it is replaced only by the list the signed release of the
  // version just recorded names.
  signing::ReleaseManifest release;
  std::string error;
  if (!signing::load_signed_release(download_folder + signing::kReleaseFileName, run.settings.public_key, release,
                                    error) ||
      release.version != version || !matches_release(source, release, signing::FileRole::list, kListName)) {
    log_printf("The installed list is kept: the published one is not the signed list of version %s.\n",
               version.c_str());
    return true;
  }
  // Replaced whole: a list cut short would steer the next decision as wrongly as a foreign one. Read as the
  // signed size bounds it, from a regular file only.
  const signing::ReleaseFile* signed_list = release.find(signing::FileRole::list, kListName);
  std::string text;
  const std::string app_folder = run.settings.appFolder();
  const std::string target = app_folder + kListName;
  if (signed_list == nullptr ||
      platform::read_whole_file(source, static_cast<std::size_t>(signed_list->size), &text) !=
          platform::FileStatus::ok) {
    log_printf("Cannot read %s.\n", source.c_str());
    return false;
  }
  // Written under the application folder's claim, as every write there is: no copier works meanwhile.
  platform::FileClaim app_claim;
  if (!claim_once_copiers_end(app_claim, app_folder, claim_application_folder)) return false;
  if (!platform::write_file_atomically(target, text)) {
    log_printf("Cannot replace %s.\n", target.c_str());
    return false;
  }
  log_printf("synchronism update config file.\n");
  return true;
}

void UpdateInstall::deleteDownloadedPackages(const UpdateRun& run) const {
  for (const UpdateItem& item : run.status.items()) {
    const std::string path = item.folder + item.name;
    if (!path_exists(path.c_str())) continue;
    delete_file_or_schedule(path.c_str());
    log_printf("Delete file %s.\n", path.c_str());
  }
}
