// QUpdateVersionDlg: construction, the worker thread, and the operations the pages drive.
#include "updater/gui/qupdate_version_dlg.h"

#include <QTimer>
#include <QWindow>

#include <chrono>
#include <new>
#include <system_error>

#include "install/file_utils.h"
#include "install/update_config.h"
#include "platform/files/claim_names.h"
#include "shared/log/log.h"
#include "updater/gui/idownload.h"
#include "updater/gui/kilobytes.h"
#include "updater/gui/notice_memory.h"
#include "updater/gui/update_version_dlg_form.h"
#include "updater/gui/update_view_port.h"
#include "updater/gui/user_choices.h"
#include "updater/gui/web_page.h"
#include "updater/util/system_utils.h"

QUpdateVersionDlg::QUpdateVersionDlg(UpdateConfig* config, QWidget* parent)
    : QUpdateVersionDlg(config, UpdateDlgParts::makeDefault(), parent) {}

QUpdateVersionDlg::QUpdateVersionDlg(UpdateConfig* config, UpdateDlgParts parts, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<QUpdateVersionDlgClass>()),
      job(std::make_shared<UpdateJobContext>()),
      checkTimeLimit(parts.checkTimeLimit) {
  ui->setupUi(this);
  job->config = config;
  job->currentTask.store(TaskCheckAndPrepare, std::memory_order_relaxed);
  // product_name first: the view picks its page by it.
  productExe = config != nullptr ? config->product_name : std::string("Kavrin.exe");

  if (parts.makeView) view = parts.makeView(this);
  if (view != nullptr && view->pageWindow() != nullptr) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    QWidget* container = QWidget::createWindowContainer(view->pageWindow());
    container->setFocusPolicy(Qt::TabFocus);
    ui->verticalLayout->addWidget(container, 0);
  }

  setUserCheckUpdate(true);
  job->checker = parts.makeChecker(config, &job->configLock);
  job->checker->requestAdPicture();
  job->engine = parts.makeEngine(config, &job->configLock);

  if (config != nullptr) job->website = config->down_url;
  noticeMemory = std::make_unique<NoticeMemory>();
  setWebsite(QString::fromLocal8Bit(job->website.c_str()));

  bool loaded = false;
  bool autoCheck = false;
  withConfig([&](UpdateConfig& c) {
    loaded = c.isLoaded();
    autoCheck = c.auto_check;
  });
  // An install that a crash or a failure left under way is finished first, on the worker (a copier that a killed
  // updater left running may hold the application folder for a long time), and the check follows it.
  const bool resume = loaded && job->engine->copyUnderWay();
  if (loaded && !resume) finishRecordedVersion();
  if (!loaded) {
    job->showDialog = false;
  } else if (!autoCheck) {
    sendInstalledVersion();
  }
  // Taken before the check's worker starts, so the answer does not depend on how fast the check is. An automatic
  // check runs unseen, also on the worker: the window thread never waits on the network.
  shownAtStart = loaded && !autoCheck && job->checkOk && job->showDialog;
  job->automaticCheck.store(autoCheck);
  // The release the copy belongs to and the version installed before it, both read before the worker starts: a
  // resume that finishes at once drops its record and records the new version.
  const std::string resuming = resume ? job->engine->recordedCopyRelease() : std::string();
  std::string installed;
  if (resume) withConfig([&](UpdateConfig& c) { installed = c.current_version; });
  if (loaded) unseenCheck = startWorker(resume ? TaskResumeInstall : TaskCheckAndPrepare) && autoCheck;
  if (resume) {
    // The page shows the install being finished, of the release the copy belongs to.
    if (!autoCheck && !resuming.empty()) {
      setVersion(QString::fromLocal8Bit(installed.c_str()), QString::fromLocal8Bit(resuming.c_str()));
    }
    setState(INSTALLING);
  }

  if (shownAtStart || unseenCheck) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &QUpdateVersionDlg::onTimer);
    timer->start(kTickInterval);
  }
}

QUpdateVersionDlg::~QUpdateVersionDlg() {
  // The window container deletes an embedded window it still holds; deleting the view first leaves it none.
  view.reset();
  if (worker != nullptr && worker->joinable()) {
    // A worker still running (a download, a setup being waited for) keeps the job context alive through its own
    // reference and ends with the process; waiting here would hang the exit.
    if (job->workerState.load(std::memory_order_acquire) == WorkerState::running) {
      worker->detach();
    } else {
      worker->join();
    }
  }
}

void QUpdateVersionDlg::sendInstalledVersion() {
  std::string version, type;
  withConfig([&](UpdateConfig& c) {
    version = c.current_version;
    type = c.current_version_type;
  });
  setVersionType(QString::fromLocal8Bit(type.c_str()), QString());
  setVersion(QString::fromLocal8Bit(version.c_str()), QString());
}

void QUpdateVersionDlg::withConfig(const std::function<void(UpdateConfig&)>& access) {
  job->configAccess().with(access);
}

void QUpdateVersionDlg::recordChoice(ConfigParts parts, const std::function<void(UpdateConfig&)>& choose) {
  withConfig(choose);
  job->configAccess().save(parts, platform::kChoiceSaveWait);
}

// ---- worker ----

bool QUpdateVersionDlg::startWorker(WorkerTask task) {
  // One worker at a time; a finished job whose end the tick has not handled yet blocks a new start too, so no
  // result is lost.
  if (job->workerState.load(std::memory_order_acquire) != WorkerState::idle) return false;
  releaseWorker();
  if (task == TaskCheckAndPrepare) {
    job->checkDeadline = std::chrono::steady_clock::now() + checkTimeLimit;
    checkOutOfTime = false;
  }
  job->currentTask.store(task, std::memory_order_relaxed);
  job->workerState.store(WorkerState::running, std::memory_order_release);
  try {
    worker = std::make_unique<std::thread>(&QUpdateVersionDlg::workerProc, job, task);
  } catch (const std::system_error&) {
    job->workerState.store(WorkerState::idle, std::memory_order_release);
    return false;
  }
  return true;
}

void QUpdateVersionDlg::releaseWorker() {
  if (worker == nullptr) return;
  if (worker->joinable()) worker->join();  // only called once its job has published its end
  worker.reset();
}

bool QUpdateVersionDlg::waitForWorkerForTest(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (job->workerState.load(std::memory_order_acquire) == WorkerState::running) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void QUpdateVersionDlg::workerProc(const std::shared_ptr<UpdateJobContext>& context, WorkerTask task) {
  // The task and the running state were published by startWorker before this thread began.
  std::shared_ptr<UpdateJobContext> keep = context;  // the dialog may go away while the job runs
  UpdateEngineService& engine = *keep->engine;
  try {
    switch (task) {
      case TaskFetchUpdateXml: engine.fetchUpdateXml(); break;
      case TaskCheckAndPrepare: checkAndPrepare(*keep); break;
      case TaskDownloadSetup: engine.downloadSetup(); break;
      case TaskDownloadPackages: engine.downloadPackages(); break;
      case TaskRunSetup: runSetupAndRecord(*keep); break;
      case TaskInstallPackages: installAndCopy(*keep); break;
      case TaskResumeInstall: resumeAndCommit(*keep); break;
      case TaskCreateUpdateParamsSelf:
      case TaskDecideNewVersion:
        break;  // no path of this program starts these
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory fails the step, never the process. A download or install that stops here has not
    // reached its success state, so the tick shows it as failed; a check is marked failed here.
    log_printf("Out of memory during an update step: the step failed.\n");
    if (task == TaskCheckAndPrepare) {
      keep->checkOk = false;
      keep->askUser = true;
    }
    if (task == TaskResumeInstall) keep->resumeOutcome = kResumeFailed;
  }
  keep->workerState.store(WorkerState::finished, std::memory_order_release);
}

void QUpdateVersionDlg::installAndCopy(UpdateJobContext& context) {
  UpdateEngineService& engine = *context.engine;
  context.committed = false;
  engine.installPackages();
  if (engine.installResult() != kInstallDone) return;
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
  if (engine.runCopier()) context.committed = commitInstalledUpdate(context, engine.recordedCopyRelease());
}

// ---- operations of the pages ----

void QUpdateVersionDlg::onUpdateNow() {
  if (download != nullptr) return;
  // Deciding touches the engine's lists, which a running worker may be using.
  if (job->workerState.load(std::memory_order_acquire) != WorkerState::idle) return;
  download = std::make_unique<IDownload>();
  IDownload* d = download.get();
  connect(d, &IDownload::needDownloadSize, this, &QUpdateVersionDlg::onSetNeedDownloadSize);
  connect(d, &IDownload::updateDownloadSize, this, &QUpdateVersionDlg::onDownloadSizeChanged);
  connect(d, &IDownload::percentInstalled, this, &QUpdateVersionDlg::onInstallProgressChanged);
  connect(d, &IDownload::downloadFinished, this, &QUpdateVersionDlg::onDownloadFinished);
  connect(d, &IDownload::installFinished, this, &QUpdateVersionDlg::onInstallFinished);
  connect(d, &IDownload::downloadError, this, &QUpdateVersionDlg::onDownloadError);
  connect(d, &IDownload::installError, this, &QUpdateVersionDlg::onInstallError);
  connect(d, &IDownload::checkFinished, this, &QUpdateVersionDlg::onCheckFinished);
  d->beginDownload();

  UpdateEngineService& engine = *job->engine;
  try {
    engine.decideUpdateMode();  // takes the configuration lock itself while it rewrites the copy list
  } catch (const std::bad_alloc&) {
    // The lists did not fit in memory: the download fails, the window stays.
    log_printf("Out of memory while choosing the update's files: the download failed.\n");
    setState(DOWNLOADFAIL);
    return;
  }
  const int mode = engine.mode();
  WorkerTask task = TaskCheckAndPrepare;
  if (mode == kModeFullSetup || mode == kModeNothingChanged) {
    withConfig([](UpdateConfig& c) { c.update_type = kUpdateTypeFullSetup; });
    task = TaskDownloadSetup;
  } else if (mode == kModeIncremental) {
    withConfig([](UpdateConfig& c) { c.update_type = kUpdateTypeIncremental; });
    task = TaskDownloadPackages;
  }
  // Saved before the download starts (the install saves the copy list again before the copier reads it).
  recordChoice(ConfigParts::both, [](UpdateConfig& c) {
    c.nv_selection = kNewVersionUpdateNow;
    c.skip_version = false;
  });
  if (task != TaskCheckAndPrepare) startWorker(task);
  setState(DOWNLOAD);
  double total = 0;
  for (const UpdateItem& item : engine.items()) total += item.total;
  setTotalSize(bytes_to_kilobytes(total));
}

void QUpdateVersionDlg::onSkip() {
  recordChoice(ConfigParts::both, [](UpdateConfig& c) {
    c.skip_version = true;
    c.nv_selection = kNewVersionSkipped;
  });
  reject();
}

void QUpdateVersionDlg::onRemindLater() {
  recordChoice(ConfigParts::user_experience, [](UpdateConfig& c) { c.nv_selection = kNewVersionRemindLater; });
  reject();
}

void QUpdateVersionDlg::onOk() { accept(); }

void QUpdateVersionDlg::onClosed() {
  recordChoice(ConfigParts::user_experience, [](UpdateConfig& c) { c.update_type = kUpdateTypeClosed; });
  done(QDialog::Rejected);
  setState(NOTDOWNLOAD);
}

void QUpdateVersionDlg::onMinimized() { showMinimized(); }

void QUpdateVersionDlg::onDownloadCancel() { reject(); }

void QUpdateVersionDlg::onInstallCancel() {
  if (download != nullptr) download->cancelInstall();
  reject();
}

void QUpdateVersionDlg::onDownloadRetry() {
  const int mode = job->engine->mode();
  if (mode == kModeFullSetup || mode == kModeNothingChanged) startWorker(TaskDownloadSetup);
  else if (mode == kModeIncremental) startWorker(TaskDownloadPackages);
}

void QUpdateVersionDlg::onInstallRetry() {
  if (download != nullptr) download->retryInstall();
}

void QUpdateVersionDlg::onInstall() {
  if (job->engine == nullptr) return;
  const int mode = job->engine->mode();
  if (mode == kModeFullSetup || mode == kModeNothingChanged) startWorker(TaskRunSetup);
  else if (mode == kModeIncremental) startWorker(TaskInstallPackages);
}

void QUpdateVersionDlg::setSize(int width, int height) { resize(width, height); }

void QUpdateVersionDlg::onCloseAd() {
  recordChoice(ConfigParts::user_experience, [](UpdateConfig& c) { c.ad_selection = kAdClosed; });
}

QString QUpdateVersionDlg::getProductName() const {
  return job->configAccess().read(QString(), [](const UpdateConfig& c) {
    return QString::fromLocal8Bit(c.product_name.c_str());
  });
}

void QUpdateVersionDlg::onAdImageClicked() {
  std::string link;
  recordChoice(ConfigParts::user_experience, [&](UpdateConfig& c) {
    c.ad_selection = kAdClicked;
    // The check that fills the recommendation publishes it under this lock.
    if (job->recommendation != nullptr && !job->recommendation->title.empty()) link = job->recommendation->link_url;
  });
  if (!link.empty()) open_web_page(QString::fromLocal8Bit(link.c_str()));
}

void QUpdateVersionDlg::onCheckError() {
  if (job->workerState.load(std::memory_order_acquire) != WorkerState::idle) {
    // A check that ran out of time may still be winding down; the new one starts as soon as it has ended.
    if (checkOutOfTime) checkAgainWanted = true;
    return;
  }
  releaseWorker();
  startWorker(TaskCheckAndPrepare);
}

void QUpdateVersionDlg::runZov() {
  std::string program;
  withConfig([&](UpdateConfig& c) {
    if (!c.app_path.empty()) program = c.app_path + productExe;
  });
  if (!program.empty() && path_exists(program.c_str())) open_program(program.c_str(), nullptr, kShowNormal);
  done(QDialog::Accepted);
}

void QUpdateVersionDlg::openZovDownloadPage(QString strUrl) { open_web_page(strUrl); }

void QUpdateVersionDlg::openDownloadPage(QString strUrl) { open_web_page(strUrl); }

void QUpdateVersionDlg::onChangeWindowTitle(QString strTitle) { setWindowTitle(strTitle); }

bool QUpdateVersionDlg::startWindowMove() {
  QWindow* window = windowHandle();
  return window != nullptr && window->startSystemMove();
}

void QUpdateVersionDlg::moveWindowBy(int dx, int dy) { move(pos() + QPoint(dx, dy)); }

// ---- slots of the IDownload interface ----

void QUpdateVersionDlg::onDownloadFinished() { setState(DOWNLOADSUCCESS); }
void QUpdateVersionDlg::onDownloadError() { setState(DOWNLOADFAIL); }
void QUpdateVersionDlg::onInstallFinished() { setState(INSTALLSUCCESS); }
void QUpdateVersionDlg::onInstallError() { setState(INSTALLFAIL); }
void QUpdateVersionDlg::onSetNeedDownloadSize(qint64 bytes) {
  setTotalSize(static_cast<double>(bytes / kBytesPerKilobyte));
}
void QUpdateVersionDlg::onDownloadSizeChanged(qint64 bytes) {
  setDoneSize(static_cast<double>(bytes / kBytesPerKilobyte));
}
void QUpdateVersionDlg::onInstallProgressChanged(double percent) { setInstallPercent(percent); }

void QUpdateVersionDlg::onCheckFinished(QString strNewVersion, QString strNewVersionType, QString strNewFeature) {
  setState(NOTDOWNLOAD);
  setVersionType(userVersionType, strNewVersionType);
  setVersion(userVersion, strNewVersion);
  if (view != nullptr) view->sendSetUpdateInfo(strNewFeature);
}

// ---- outgoing ----

void QUpdateVersionDlg::setVersion(const QString& user, const QString& latest) {
  userVersion = user;
  latestVersion = latest;
  if (view != nullptr) view->sendSetVersion(user, latest);
}

void QUpdateVersionDlg::setVersionType(const QString& userType, const QString& newType) {
  userVersionType = userType;
  if (view != nullptr) view->sendSetVersionType(userType, newType);
}

void QUpdateVersionDlg::setUpdateInfo(const QString& info) {
  updateInfo = info;
  if (latestVersion != userVersion && view != nullptr) view->sendSetUpdateInfo(info);
}

void QUpdateVersionDlg::setUserCheckUpdate(bool userCheck) {
  if (view != nullptr) view->sendSetUserCheckUpdate(userCheck);
}
void QUpdateVersionDlg::setTotalSize(double kilobytes) {
  if (view != nullptr) view->sendTotalSizeSet(kilobytes);
}
void QUpdateVersionDlg::setDoneSize(double kilobytes) {
  if (view != nullptr) view->sendDoneSizeSet(kilobytes);
}
void QUpdateVersionDlg::setInstallPercent(double percent) {
  if (view != nullptr) view->sendInstallPercentSet(percent);
}
void QUpdateVersionDlg::setState(int state) {
  if (view != nullptr) view->sendStateChanged(update_dlg_state_name(state));
}
void QUpdateVersionDlg::setTitle(const QString& title) {
  if (view != nullptr) view->sendSetTitle(title);
}
void QUpdateVersionDlg::setDownloadUrl(const QString& url) {
  if (view != nullptr) view->sendDownloadUrlChanged(url);
}
void QUpdateVersionDlg::setWebsite(const QString& website) {
  if (view != nullptr) view->sendWebsiteChanged(website);
}
void QUpdateVersionDlg::setDownloadSpeed(const QString& speed) {
  if (view != nullptr) view->sendDownloadSpeedChanged(speed);
}
void QUpdateVersionDlg::setAdEnabled(bool enabled) {
  if (view != nullptr) view->sendEnableAd(enabled);
}
void QUpdateVersionDlg::setAdPicture(const QImage& picture) {
  if (view != nullptr) view->sendAdPicture(picture);
}
