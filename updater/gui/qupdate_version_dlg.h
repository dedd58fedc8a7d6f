// QUpdateVersionDlg: the controller of one update run: the dialog window around the QML pages, the worker thread
// that checks, downloads and installs, and the user's choices recorded in the configuration.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "updater/gui/update_dlg_state.h"
#include "updater/gui/update_services.h"
#include "updater/util/config_access.h"

class IDownload;
class QUpdateVersionDlg;
class NoticeMemory;
class QTimer;
class QUpdateVersionDlgClass;
class UpdateConfig;
class UpdateViewPort;

// Where the worker stands. The dialog stores running before it starts a worker, the worker finished (with release
// ordering) after every result of its job, and the tick idle again once it has handled that end.
enum class WorkerState : int {
  idle = 0,      // no worker runs, and the end of the last one has been handled
  running = 1,   // a worker runs its job
  finished = 2,  // the worker has ended its job; the tick has yet to act on it
};

// Everything a worker job reads or writes. Held through a shared pointer by the dialog and by the running worker,
// so a worker that still runs when the dialog goes away keeps the checker, the engine and these fields valid until
// it ends (the process may end first; nothing waits for the worker).
struct UpdateJobContext {
  UpdateConfig* config = nullptr;  // owned by main, which never frees it while a worker may run
  std::mutex configLock;           // held for each access to *config, never across a transfer or a wait
  std::unique_ptr<UpdateCheckService> checker;
  std::unique_ptr<UpdateEngineService> engine;
  std::unique_ptr<RecommendItem> recommendation;  // null until the first check
  std::atomic<WorkerState> workerState{WorkerState::idle};
  // The QUpdateVersionDlg::WorkerTask of the current or last worker; the check until a worker starts.
  std::atomic<int> currentTask{0};
  // The check runs as an automatic one (silent about a skipped version); cleared when the user asks for it.
  std::atomic<bool> automaticCheck{false};
  // When the running check is out of time: it starts no further transfer after it. Written before its worker
  // starts.
  std::chrono::steady_clock::time_point checkDeadline{};
  // Written by the job, read by the GUI only after it has read WorkerState::finished (or on the GUI thread itself).
  bool checkOk = true;
  bool showDialog = true;
  bool askUser = true;
  CopyResume resumeOutcome = CopyResume::nothing;  // task 8: how the copy under way at start ended
  bool committed = false;  // tasks 6 to 8: the engine committed what the install put in place
  std::string website;  // down_url, in the local 8-bit code page
  // The setup's address found by a check on the worker thread; the GUI tick sends it (the worker never touches
  // Qt objects). Guarded by configLock.
  std::string foundDownloadUrl;
  bool hasFoundDownloadUrl = false;

  // The configuration under configLock.
  ConfigAccess configAccess() { return ConfigAccess(config, &configLock); }
};

// What the controller is built from. The program uses makeDefault(); the tests hand in stand-ins.
struct UpdateDlgParts {
  // Makes the view for the dialog; the dialog owns it. Null: no view (the pages are missing).
  std::function<std::unique_ptr<UpdateViewPort>(QUpdateVersionDlg*)> makeView;
  // The checker, like the engine, gets the configuration lock, which it takes for its own accesses.
  std::function<std::unique_ptr<UpdateCheckService>(UpdateConfig*, std::mutex*)> makeChecker;
  // The engine gets the configuration lock, which it takes for its own accesses to the configuration.
  std::function<std::unique_ptr<UpdateEngineService>(UpdateConfig*, std::mutex*)> makeEngine;
  // How long a check may take in all, its transfers included. Past it the check counts as failed: its transfer
  // is stopped and the dialog goes on without it (an unseen automatic check ends the run).
  std::chrono::milliseconds checkTimeLimit = std::chrono::seconds(60);

  // The QML view, the real update check and the real update engine.
  static UpdateDlgParts makeDefault();
};

class QUpdateVersionDlg : public QDialog {
  Q_OBJECT

 public:
  // The interval of the tick (onTimer) that shows progress and acts on the end of each worker job.
  static constexpr std::chrono::milliseconds kTickInterval{1000};

  // The worker's jobs; the controller starts 3 to 8.
  enum WorkerTask : int {
    TaskCreateUpdateParamsSelf = 0,
    TaskDecideNewVersion = 1,
    TaskFetchUpdateXml = 2,
    TaskCheckAndPrepare = 3,
    TaskDownloadSetup = 4,
    TaskDownloadPackages = 5,
    TaskRunSetup = 6,
    TaskInstallPackages = 7,  // unpacks the packages, records their release, runs the copier and commits
    TaskResumeInstall = 8,    // finishes, before the check, a copy that a crash or a failure left under way
  };

  // `config` is owned by the caller and must stay valid until the process ends (a worker may still use it).
  explicit QUpdateVersionDlg(UpdateConfig* config, QWidget* parent = nullptr);
  QUpdateVersionDlg(UpdateConfig* config, UpdateDlgParts parts, QWidget* parent = nullptr);
  ~QUpdateVersionDlg() override;

  // Returns whether main should show the dialog, as construction left it (a check the user asked for is always
  // shown; an automatic check only when it found something to offer).
  bool shouldShow() const { return shownAtStart; }
  // Returns true while an automatic check runs without a window: main runs the event loop for it anyway. The
  // dialog comes on screen when the check finds something to offer (or a second start asks for it), and
  // otherwise ends the run with done(0) (the finished signal).
  bool checkRunsUnseen() const { return unseenCheck; }
  // Returns true while a worker job runs (main then ends the process without waiting for it).
  bool workerRunning() const { return job->workerState.load(std::memory_order_acquire) == WorkerState::running; }

  // Operations that the view's slots forward to.
  void onUpdateNow();
  void onSkip();
  void onRemindLater();
  void onOk();
  void onClosed();
  void onMinimized();
  void onDownloadCancel();
  void onInstallCancel();
  void onDownloadRetry();
  void onInstallRetry();
  void onInstall();
  void setSize(int width, int height);
  void onCloseAd();
  // Returns product_name (local code page), empty without configuration.
  QString getProductName() const;

  // Outgoing operations, each sending one signal of the view.
  void setVersion(const QString& userVersion, const QString& latestVersion);
  void setVersionType(const QString& userVersionType, const QString& newVersionType);
  void setUpdateInfo(const QString& info);
  void setUserCheckUpdate(bool userCheck);
  void setTotalSize(double kilobytes);
  void setDoneSize(double kilobytes);
  void setInstallPercent(double percent);
  void setState(int state);
  void setTitle(const QString& title);
  void setDownloadUrl(const QString& url);
  void setWebsite(const QString& website);
  void setDownloadSpeed(const QString& speed);
  void setAdEnabled(bool enabled);
  void setAdPicture(const QImage& picture);

  // Returns true when the main application's named mutex (app_modulename) exists; false without configuration or
  // with an empty name. A mutex that cannot be made counts as running. Never keeps the mutex.
  bool isApplicationRunning();
  // Activates and raises the dialog when it is not the active window, and restores it when minimised.
  void bringToFront();

  // The worker entry: runs `task` with the context's configuration, checker and engine and publishes its end.
  static void workerProc(const std::shared_ptr<UpdateJobContext>& context, WorkerTask task);
  // Task 3: the update check and the bookkeeping of the pending version (worker thread, or GUI for an
  // automatic check).
  static void checkAndPrepare(UpdateJobContext& context);
  // Task 6: runs the checked setup program and, when it ran, has the engine commit the version its signed release
  // names.
  static void runSetupAndRecord(UpdateJobContext& context);
  // Task 7: unpacks the packages and, when they are whole, saves the copy list the copier reads, records their
  // release, hands them to the copier, waiting for it, and has the engine commit the release once the copier
  // placed it all (worker thread: the window stays responsive while the copier runs and the configuration is
  // saved).
  static void installAndCopy(UpdateJobContext& context);
  // Task 8: finishes a copy under way (resumeCopy) and has the engine commit the release it belongs to once it is
  // placed (commitResumedCopy).
  static void resumeAndCommit(UpdateJobContext& context);

  // For tests: the job context (the worker's state) and the previous done bytes of the progress display.
  UpdateJobContext& jobContext() { return *job; }
  double previousDoneBytesForTest() const { return previousDoneBytes; }
  // For tests: waits (without spinning the event loop) until no worker runs. Returns false after `timeoutMs`.
  bool waitForWorkerForTest(int timeoutMs);

 public slots:
  void onDownloadFinished();
  void onDownloadSizeChanged(qint64 bytes);
  void onSetNeedDownloadSize(qint64 bytes);
  void onInstallProgressChanged(double percent);
  void onInstallFinished();
  void onDownloadError();
  void onInstallError();
  void onCheckFinished(QString strNewVersion, QString strNewVersionType, QString strNewFeature);
  void onChangeWindowTitle(QString strTitle);
  void runZov();
  void openZovDownloadPage(QString strUrl);
  void openDownloadPage(QString strUrl);
  void onCheckError();
  void onTimer();
  void onAdImageClicked();
  // The pages' title bar moves the frameless window: first through the window system (returns false where it
  // cannot), else by the drag's offset.
  bool startWindowMove();
  void moveWindowBy(int dx, int dy);

 private:
  // Starts a worker with `task` unless one runs or its end has not been handled yet. Returns whether it started.
  bool startWorker(WorkerTask task);
  // Joins a finished worker's thread.
  void releaseWorker();
  // Runs `access` on the configuration under the configuration lock; does nothing without configuration.
  void withConfig(const std::function<void(UpdateConfig&)>& access);
  void tickProgress();
  void tickFinished(int task);
  void watchCheckTime();
  void finishCheck();
  void showCheckFailure();
  void revealCheck();
  // Sends the installed version with an empty latest version: the page of a check that runs.
  void sendInstalledVersion();
  void finishInstall();
  // The end of task 8 (the copy under way is finished and committed, or stays for a later run): starts the check.
  void finishResumedInstall();
  // Records a choice of the user: `choose` changes the configuration, and `parts` of it are saved. The window
  // thread waits at most platform::kChoiceSaveWait (claim_names.h) for another writer: a choice that finds the file
  // held longer is logged and not saved.
  void recordChoice(ConfigParts parts, const std::function<void(UpdateConfig&)>& choose);
  void handleNotice();

  std::unique_ptr<QUpdateVersionDlgClass> ui;
  std::unique_ptr<UpdateViewPort> view;
  QString userVersion;
  QString latestVersion;
  QString userVersionType;
  QString updateInfo;
  std::unique_ptr<IDownload> download;
  std::shared_ptr<UpdateJobContext> job;
  std::unique_ptr<std::thread> worker;
  QTimer* timer = nullptr;
  std::unique_ptr<NoticeMemory> noticeMemory;
  std::string productExe;
  double previousDoneBytes = 0;
  bool shownAtStart = false;
  std::chrono::milliseconds checkTimeLimit;
  bool unseenCheck = false;       // an automatic check runs and the window is not shown
  bool checkOutOfTime = false;    // the running check passed its time limit; its results are not used
  bool checkAgainWanted = false;  // the user asked to check again while such a check was still winding down
};
