// QUpdateVersionDlg::onTimer: the once-a-second tick that shows progress, acts on the end of each worker job and
// answers the notice of a second start.
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <chrono>

#include "install/file_utils.h"
#include "install/plain_name.h"
#include "install/update_config.h"
#include "shared/log/log.h"
#include "updater/gui/ad_picture.h"
#include "updater/gui/kilobytes.h"
#include "updater/gui/named_mutex.h"
#include "updater/gui/notice_memory.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/update_view_port.h"
#include "updater/gui/web_page.h"
#include "updater/util/system_utils.h"

void QUpdateVersionDlg::onTimer() {
  const WorkerState state = job->workerState.load(std::memory_order_acquire);
  if (state == WorkerState::running) {
    tickProgress();
    if (job->currentTask.load(std::memory_order_relaxed) == TaskCheckAndPrepare) watchCheckTime();
  } else if (state == WorkerState::finished) {
    releaseWorker();
    job->workerState.store(WorkerState::idle, std::memory_order_release);
    tickFinished(job->currentTask.load(std::memory_order_relaxed));
  }
  handleNotice();
}

void QUpdateVersionDlg::tickProgress() {
  const int task = job->currentTask.load(std::memory_order_relaxed);
  UpdateEngineService& engine = *job->engine;
  if (task == TaskDownloadSetup || task == TaskDownloadPackages) {
    double done = 0, total = 0;
    for (const UpdateItem& item : engine.items()) {
      done += item.done ? item.total : item.done_bytes;
      total += item.total;
    }
    if (total > 1.0 && done <= total) {
      setTotalSize(bytes_to_kilobytes(total));
      setDoneSize(bytes_to_kilobytes(done));
      double speed = 0;
      if (previousDoneBytes > 1.0 && done > previousDoneBytes) speed = bytes_to_kilobytes(done - previousDoneBytes);
      setDownloadSpeed(QString("%1 ").arg(static_cast<qlonglong>(speed), 0, 10, QLatin1Char(' ')));
      previousDoneBytes = done;
    }
  } else if (task == TaskInstallPackages) {
    setInstallPercent(static_cast<double>(engine.unpackedPercent()));
  }
}

void QUpdateVersionDlg::watchCheckTime() {
  if (std::chrono::steady_clock::now() < job->checkDeadline) return;
  // Every tick while the check still runs: a transfer it started after the first stop ends too.
  job->engine->cancelTransfers();
  if (checkOutOfTime) return;
  checkOutOfTime = true;
  log_printf("The update check did not end within %lld seconds.\n",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(checkTimeLimit).count()));
  if (unseenCheck) {
    // An automatic check fails silently: the run ends.
    unseenCheck = false;
    done(QDialog::Rejected);
    return;
  }
  showCheckFailure();
  bringToFront();
}

void QUpdateVersionDlg::tickFinished(int task) {
  switch (task) {
    case TaskCheckAndPrepare:
      if (checkOutOfTime) {
        // The page already shows the failure; what the late check found is not used.
        checkOutOfTime = false;
        if (checkAgainWanted) {
          checkAgainWanted = false;
          startWorker(TaskCheckAndPrepare);
        }
        break;
      }
      finishCheck();
      break;
    case TaskDownloadSetup:
    case TaskDownloadPackages:
      if (job->engine->downloadState() == kDownloadAllDone) setState(DOWNLOADSUCCESS);
      else setState(job->engine->publicationRejected() ? VERIFYFAIL : DOWNLOADFAIL);
      bringToFront();
      break;
    case TaskRunSetup:
    case TaskInstallPackages:
      finishInstall();
      break;
    case TaskResumeInstall:
      finishResumedInstall();
      break;
    default:
      break;  // no worker runs tasks 0 to 2
  }
}

void QUpdateVersionDlg::finishCheck() {
  UpdateCheckService& checker = *job->checker;
  const bool autoCheck = job->automaticCheck.load();
  std::string currentVersion, currentVersionType, faqLink, foundUrl;
  bool hasFoundUrl = false;
  withConfig([&](UpdateConfig& c) {
    currentVersion = c.current_version;
    currentVersionType = c.current_version_type;
    faqLink = c.faq_link;
  });
  {
    std::lock_guard<std::mutex> hold(job->configLock);
    foundUrl = job->foundDownloadUrl;
    hasFoundUrl = job->hasFoundDownloadUrl;
    job->hasFoundDownloadUrl = false;
  }
  // The address the check found, delivered here on the GUI thread.
  if (hasFoundUrl) setDownloadUrl(QString::fromLocal8Bit(foundUrl.c_str()));
  setUserCheckUpdate(!autoCheck);

  const QString installed = QString::fromLocal8Bit(currentVersion.c_str());
  const QString installedType = QString::fromLocal8Bit(currentVersionType.c_str());
  std::string changes, latest, label;
  checker.changesAndVersion(changes, latest);
  checker.versionType(label);
  if (!job->askUser) {
    setVersionType(installedType, QString::fromLocal8Bit(label.c_str()));
    setVersion(installed, QString::fromLocal8Bit(latest.c_str()));
    onUpdateNow();
  } else if (!job->checkOk) {
    showCheckFailure();
  } else {
    std::string picture;
    {
      std::lock_guard<std::mutex> hold(job->configLock);
      const RecommendItem* item = job->recommendation.get();
      if (item != nullptr && !item->title.empty()) picture = item->local_image_path;
    }
    if (!picture.empty()) {
      const QImage shown = load_ad_picture(picture);
      if (!shown.isNull()) {
        setAdEnabled(true);
        setAdPicture(shown);
      }
    }
    if (job->showDialog) {
      setState(NOTDOWNLOAD);
      setVersionType(installedType, QString::fromLocal8Bit(label.c_str()));
      setVersion(installed, QString::fromLocal8Bit(latest.c_str()));
      setUpdateInfo(QString::fromUtf8(changes.c_str()));
    } else if (checker.updateAllowed()) {
      setVersionType(installedType, installedType);
      setVersion(installed, installed);
      setState(NOTDOWNLOAD);
    } else {
      // The service refused the update: a user who asked gets the explanation page; an automatic check is silent.
      if (!autoCheck) {
        open_web_page(QString::fromLocal8Bit(faqLink.c_str()));
        done(QDialog::Rejected);
        return;
      }
    }
  }
  if (unseenCheck) {
    // An automatic check comes on screen only with something to show; otherwise the run ends here.
    unseenCheck = false;
    if (!job->checkOk || !job->showDialog) {
      done(QDialog::Rejected);
      return;
    }
    show();
  }
  bringToFront();
}

void QUpdateVersionDlg::showCheckFailure() {
  setWebsite(QString::fromLocal8Bit(job->website.c_str()));
  setState(CHECKINGFAIL);
}

void QUpdateVersionDlg::revealCheck() {
  // The user asked for the updater while its automatic check ran: from now on it is a check the user asked for.
  unseenCheck = false;
  job->automaticCheck.store(false);
  setUserCheckUpdate(true);
  sendInstalledVersion();
  show();
}

void QUpdateVersionDlg::finishInstall() {
  // The worker ran the setup, or unpacked the packages, handed them to the copier and committed what it placed
  // (qupdate_version_dlg_commit.cpp). Whatever did not reach the recorded version is a failed install: the
  // version stays pending, and what a later run needs to finish stays.
  if (!job->committed) setState(INSTALLFAIL);
  else setState(isApplicationRunning() ? INSTALLSUCCESS_EXIT_ZOV : INSTALLSUCCESS);
  bringToFront();
}

void QUpdateVersionDlg::finishResumedInstall() {
  // The worker finished the copy under way and committed it (resumeAndCommit), or left it for a later run.
  // Now the check, on the version the application folder holds.
  if (!unseenCheck) sendInstalledVersion();
  setState(CHECKING);
  if (!startWorker(TaskCheckAndPrepare) && unseenCheck) {
    unseenCheck = false;
    done(QDialog::Rejected);
  }
}

void QUpdateVersionDlg::finishRecordedVersion() {
  std::string installedVersion, installedDownload;
  withConfig([&](UpdateConfig& c) {
    installedVersion = c.current_version;
    installedDownload = c.downloadFolderOf(c.current_version);
  });
  // The download of the installed version goes last in a commit: while it is there, the commit was cut after
  // the version was recorded, and the installed list may still be the older one.
  if (is_plain_file_name(installedVersion) && folder_exists(installedDownload.c_str())) {
    log_printf("Finish recording version %s.\n", installedVersion.c_str());
    // A list that cannot be written now keeps its download for the next start.
    if (job->engine->syncUpdateXml(installedDownload)) {
      delete_folder_tree(installedDownload.c_str(), kDeleteFolderTree);
    }
  }
  // The record goes last in a commit, its description before its signature: a signature alone is all that is
  // left of a commit cut there.
  job->engine->forgetCopyRelease();
}

void QUpdateVersionDlg::handleNotice() {
  if (isActiveWindow() || noticeMemory == nullptr) return;
  if (!noticeMemory->attach()) return;
  const bool notice = noticeMemory->takeNotice();
  noticeMemory->detach();
  if (!notice) return;
  if (unseenCheck) revealCheck();
  bringToFront();
}

bool QUpdateVersionDlg::isApplicationRunning() {
  std::string name;
  withConfig([&](UpdateConfig& c) { name = c.app_modulename; });
  if (name.empty()) return false;
  NamedMutex mutex(name);
  mutex.create();
  const bool running = mutex.alreadyExists();
  mutex.close();
  return running;
}

void QUpdateVersionDlg::bringToFront() {
  if (!isActiveWindow()) {
    activateWindow();
    raise();
  }
  if (isMinimized()) showNormal();
}
