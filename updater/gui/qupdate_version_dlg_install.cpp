// QUpdateVersionDlg's install jobs, on the worker: each runs the engine's install (the setup, the packages with
// their hand-over to the copier, or the resume of a copy under way) and, once all of it is in place, asks the
// engine for the commit, whose result the tick shows.
#include "install/update_config.h"
#include "shared/log/log.h"
#include "updater/gui/qupdate_version_dlg.h"

void QUpdateVersionDlg::runSetupAndRecord(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  engine.runSetup();
  // A setup that was missing, failed its signature check or could not start installed nothing: the pending
  // version stays pending and the page offers to fetch it again. A version that cannot be saved makes the install
  // count as failed (the next check offers the version again).
  context.committed = engine.installResult() == InstallResult::installed && engine.commitSetup();
}

void QUpdateVersionDlg::installAndCopy(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  engine.installPackages();
  if (engine.installResult() != InstallResult::installed) return;
  // The copier takes the items to place from the configuration's file: they must be the ones just unpacked. An
  // earlier save that failed (another writer kept the file, a full disk) would leave it the list of another
  // decision, and the copier would place part of this release and report it whole.
  if (!context.configAccess().save(ConfigParts::settings)) {
    log_printf("The copy list cannot be saved for the copier: nothing is handed over.\n");
    return;
  }
  // The release the unzip folder holds is recorded before the copier may change anything: a resumed copy
  // commits exactly that release, whatever a later check offers meanwhile.
  if (!engine.recordCopyRelease()) return;
  // Only a copier that reported the whole new version in place leads to the commit; otherwise the version stays
  // pending, the installed list stays the old one (so the next decision chooses the same packages again) and the
  // download and unzip folders and the record stay for the copier's next run to finish from.
  if (engine.runCopier()) context.committed = engine.commitCopy();
}

void QUpdateVersionDlg::resumeAndCommit(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  context.resumeOutcome = engine.resumeCopy();
  if (context.resumeOutcome == CopyResume::failed) {
    log_printf("The interrupted install is not finished: it stays for the next run of the copier.\n");
  }
  if (context.resumeOutcome == CopyResume::placed) context.committed = engine.commitResumedCopy();
}
