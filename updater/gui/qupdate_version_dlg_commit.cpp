// QUpdateVersionDlg's commit of an install, on the worker: the version recorded, the installed list replaced, the
// download and the release record removed; after a setup run, after the copier, and after a copy that a start
// finished.
#include <chrono>
#include <vector>

#include "install/file_utils.h"
#include "install/plain_name.h"
#include "install/update_config.h"
#include "shared/log/log.h"
#include "updater/gui/qupdate_version_dlg.h"

namespace {

// The version bookkeeping that UpdateConfig::commitInstalledVersion changes, kept to be put back when the file
// refuses the change.
struct VersionBookkeeping {
  std::string current, currentType, pending, pendingType;
  bool skip = false, resume = false;
  std::vector<std::string> copyList;

  static VersionBookkeeping of(const UpdateConfig& c) {
    return {c.current_version, c.current_version_type, c.pending_version, c.pending_version_type,
            c.skip_version,    c.continue_update,      c.file_names};
  }
  void restore(UpdateConfig& c) const {
    c.current_version = current;
    c.current_version_type = currentType;
    c.pending_version = pending;
    c.pending_version_type = pendingType;
    c.skip_version = skip;
    c.continue_update = resume;
    c.file_names = copyList;
  }
};

}  // namespace

void QUpdateVersionDlg::runSetupAndRecord(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  engine.runSetup();
  // A setup that was missing, failed its signature check or could not start installed nothing: the pending
  // version stays pending and the page offers to fetch it again. The version recorded is the one the signed
  // release names, never the service's unsigned answer; when it cannot be saved, the install counts as failed
  // (the next check offers the version again).
  std::string downloadFolder;
  context.committed = engine.installResult() == kInstallDone &&
                      recordInstalledVersion(context, engine.releaseVersion(), downloadFolder);
}

void QUpdateVersionDlg::resumeAndCommit(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  context.resumeOutcome = engine.resumeCopy();
  if (context.resumeOutcome == kResumeFailed) {
    log_printf("The interrupted install is not finished: it stays for the next run of the copier.\n");
  }
  if (context.resumeOutcome != kResumePlaced) return;
  // The release the copy belongs to, as recorded before its copier started; a copy begun without a record
  // belongs to the pending version, which no check moves while a copy is under way.
  std::string installed = engine.recordedCopyRelease();
  if (installed.empty()) installed = engine.releaseVersion();
  if (installed.empty()) {
    // Kept, the record would hold every later check and install back for good.
    log_printf(
        "No signed release names the copy that is in place: its record is dropped, the installed version "
        "stays as it is.\n");
    engine.forgetCopyRelease();
    return;
  }
  context.committed = commitInstalledUpdate(context, installed);
}

bool QUpdateVersionDlg::recordInstalledVersion(UpdateJobContext& context, const std::string& installed,
                                               std::string& downloadFolder) {
  VersionBookkeeping before;
  const bool saved = context.configAccess().save(
      ConfigParts::settings, std::chrono::milliseconds::max(),
      [&](UpdateConfig& c) {
        downloadFolder = c.downloadFolderOf(installed);
        before = VersionBookkeeping::of(c);
        c.commitInstalledVersion(installed);
      },
      [&before](UpdateConfig& c) { before.restore(c); });  // what is in memory stays what the file says
  if (!saved) log_printf("Version %s is in place but cannot be recorded as installed.\n", installed.c_str());
  return saved;
}

bool QUpdateVersionDlg::commitInstalledUpdate(UpdateJobContext& context, const std::string& installed) {
  UpdateEngineService& engine = *context.engine;
  if (installed.empty()) {
    // Without it the new files stay in place and the old version recorded: the next check offers it again.
    log_printf("The installed version cannot be recorded: no signed release names it.\n");
    return false;
  }
  // The version first: a crash after it leaves an older installed list, which only makes the next decision
  // download more; the list first would make it find nothing to do while the version is still the old one. A
  // version that cannot be saved, or a list that cannot be written (a full disk), stops the commit: the download
  // and the record stay, and the next start finishes from them.
  std::string downloadFolder;
  if (!recordInstalledVersion(context, installed, downloadFolder)) return false;
  if (!engine.syncUpdateXml(downloadFolder)) return false;
  engine.deleteDownloadedPackages();
  // The download folder is named after the version; only a plain name may lead to a deletion.
  if (is_plain_file_name(installed) && folder_exists(downloadFolder.c_str())) {
    delete_folder_tree(downloadFolder.c_str(), kDeleteFolderTree);
  }
  engine.forgetCopyRelease();  // last: until here, the next start finishes this commit
  return true;
}
