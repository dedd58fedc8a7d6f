// The updater's start-up: single instance, working folder and configuration, log, resources, then the dialog.
#include "updater/gui/updater_main.h"

#include <QApplication>
#include <QIcon>
#include <QResource>
#include <QTextCodec>
#include <QTranslator>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "install/copier_claim.h"
#include "install/file_utils.h"
#include "install/special_folders.h"
#include "install/update_config.h"
#include "platform/files/file_claim.h"
#include "shared/log/log.h"
#include "shared/log/log_time_text.h"
#include "updater/gui/named_mutex.h"
#include "updater/gui/notice_memory.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/startup_paths.h"
#include "updater/util/file_misc.h"

namespace {

constexpr const char* kUpdaterVersion = "1.0.0.3";
constexpr const char* kInstanceMutexName = "ZovUpdate.exe";
// Exit codes: another updater runs (this start only left it a notice), or this run has ended, whatever its outcome.
constexpr int kExitAnotherRuns = 0;
constexpr int kExitRunEnded = 1;
// The log level is a switch: 0 silences the log, any other value lets every line through.
constexpr int kLogOff = 0;
constexpr int kLogOn = 1;

std::string default_working_folder() {
  SpecialFolders folders;
  folders.load();
  return folders.documentsProductFolder() + "Temp/";
}

}  // namespace

int run_updater(int argc, char** argv) {
  // A second start leaves a notice for the running updater and ends.
  NoticeMemory notice;
  notice.createOrNotify();

  QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));

  NamedMutex instance(kInstanceMutexName);
  instance.create();
  if (instance.alreadyExists()) return kExitAnotherRuns;

  // Moves and deletions that an earlier update could not make while files were in use; those inside an application
  // folder that a copier holds wait for a later start.
  replay_scheduled_moves("");

  QApplication application(argc, argv);

  const StartupPaths paths = resolve_startup_paths(argc, argv, default_working_folder);
  // The configuration lives until the process ends: a worker that still runs at the end may use it.
  UpdateConfig* config = new UpdateConfig(paths.configPath);
  const bool loaded = config->load();
  config->update_temp_path = paths.workingFolder;

  set_log_level(config->generate_log ? kLogOn : kLogOff);
  default_logger()->set_output_mode(log_to_file);
  const std::string logFolder = paths.workingFolder + "updateLog/";
  if (!folder_exists(logFolder.c_str())) make_folders(logFolder.c_str());
  default_logger()->set_file_path((logFolder + "update.log").c_str());
  log_printf("\n\nUpdate %s (%s)\n\n", kUpdaterVersion, log_time_text());
  default_logger()->set_timestamp(true);
  if (paths.fromCommand) log_printf("Use config file by command: %s\n", paths.commandPath.c_str());
  else log_printf("Use default config file: %s\n", paths.configPath.c_str());

  // The claim on the working folder: the single-instance guard covers one session, but updaters of two sessions (or
  // users) can be given one working folder, whose downloads and saves one run at a time may own. Held until the
  // process ends, also when a worker outlives the dialog. Only a claim taken lets the run go on: another updater
  // holding it is a second start, and a claim that cannot be had at all (this user may not write the folder, a
  // folder at the lock file's name) ends the start the same way, with the reason, before anything is changed.
  platform::FileClaim workingFolder;
  const std::string workingFolderLock = paths.workingFolder + platform::kWorkingFolderLockName;
  int claimError = 0;
  const platform::ClaimResult claimed =
      workingFolder.claim(workingFolderLock, platform::kWorkingFolderClaimWait, &claimError);
  if (claimed != platform::ClaimResult::claimed) {
    if (claimed == platform::ClaimResult::busy) {
      log_printf("Another updater works in %s: this start ends.\n", paths.workingFolder.c_str());
    } else {
      log_printf("Cannot claim %s: %s (%s): this start ends.\n", workingFolderLock.c_str(),
                 platform::claim_result_text(claimed), std::strerror(claimError != 0 ? claimError : EIO));
    }
    delete config;
    return kExitAnotherRuns;
  }

  QTranslator translator;
  if (loaded) {
    log_printf("Load run config file successful.\n");
    if (!config->qm_file.empty()) {
      translator.load(QString::fromLocal8Bit(config->qm_file.c_str()), QString(), QString(), QString());
      application.installTranslator(&translator);
    }
  } else {
    log_printf("Load run config file failed.\n");
  }
  if (!paths.hasArgument) config->auto_check = false;

  // The pages come from the program's own folder, never from wherever the program was started: a resource file
  // in a foreign current folder would put someone else's page (and its script) in front of the user.
  char ownFolder[kMaxPath] = {0};
  if (module_folder(ownFolder, sizeof ownFolder)) {
    QResource::registerResource(QString::fromLocal8Bit(ownFolder) + QStringLiteral("update.rcc"), QString());
  }

  const int exitCode = kExitRunEnded;
  {
    QUpdateVersionDlg dialog(config);
    dialog.setWindowIcon(QIcon(QStringLiteral(":/quick/qml/images/Sornet.png")));
    // The run ends with the dialog, also when it was never shown (an automatic check that found nothing).
    QObject::connect(&dialog, &QDialog::finished, &application, &QCoreApplication::quit);
    if (dialog.shouldShow()) dialog.show();
    if (dialog.shouldShow() || dialog.checkRunsUnseen()) application.exec();
    instance.close();
    if (dialog.workerRunning()) {
      // A download or a setup still runs on the worker. End here without tearing anything down, so the worker
      // never meets a destroyed object; the partial files stay for a later resume.
      std::_Exit(exitCode);
    }
  }
  delete config;
  return exitCode;
}
