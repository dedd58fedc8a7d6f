// Tests of the dialog controller with a recording view and scripted check and engine: what each tick sends at the
// end of each job, the progress display (also beyond 2 GiB), the pending-version bookkeeping, the user's choices
// and what they write into the configuration file, the notice of a second start, and a worker that outlives the
// dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files/file_claim.h"
#include "testkit/support/child_process.h"
#include "testkit/support/eventually.h"
#include "updater/gui/notice_memory.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/tests/gui_test_support.h"
#include "updater/gui/update_dlg_state.h"

namespace fs = std::filesystem;
using namespace guitest;

// Catches the addresses the controller hands to the desktop, so no browser opens.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  std::vector<std::string> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work = folder / "work/";
    fs::create_directories(work);
    fs::create_directories(folder / "app");
    configPath = work + "update_config.xml";
  }
  void TearDown() override {
    // The check and the engine live as long as the dialog's jobs.
    if (dialog != nullptr) {
      if (checker != nullptr) checker->release();
      if (engine != nullptr) engine->release();
      EXPECT_TRUE(dialog->waitForWorkerForTest(5000));
    }
    dialog.reset();
  }

  // Writes the configuration file (a user check unless `extra` says otherwise) and loads it as main does.
  void makeConfig(const std::string& extra = "auto_check=\"false\"", const std::string& last = "") {
    write_config(configPath,
                 "app_path=\"" + folder.path() + "/app/\" product_name=\"Kavrin\" current_version=\"1.0\" "
                 "current_version_type=\"Official\" down_url=\"https://www.example/\" "
                 "faq_link=\"https://www.example/faq\" generate_log=\"false\" " + extra,
                 last);
    config = std::make_unique<UpdateConfig>(configPath);
    ASSERT_TRUE(config->load());
    config->update_temp_path = work;
  }

  void makeDialog() {
    UpdateDlgParts parts;
    parts.makeView = [this](QUpdateVersionDlg*) { return std::make_unique<RecordingView>(&sent); };
    parts.checkTimeLimit = checkLimit;
    parts.makeChecker = [this](UpdateConfig*, std::mutex*) {
      auto made = std::make_unique<ScriptedCheck>(checkScript, holdCheck);
      checker = made.get();
      return made;
    };
    parts.makeEngine = [this](UpdateConfig* config, std::mutex* configLock) {
      auto made = std::make_unique<ScriptedEngine>(engineScript, &engineCalls, ConfigAccess(config, configLock));
      engine = made.get();
      return made;
    };
    dialog = std::make_unique<QUpdateVersionDlg>(config.get(), std::move(parts));
  }

  // Starts a check that will find what the three flags say, with `extra` in the configuration.
  void startCheck(const std::string& extra, bool checkOk, bool newer, bool allowed) {
    checkScript.checkOk = checkOk;
    checkScript.newer = newer;
    checkScript.allowed = allowed;
    urls.opened.clear();
    makeConfig(extra);
    makeDialog();
  }

  // Lets the running worker end and runs the tick that handles its end.
  void finishJob() {
    ASSERT_TRUE(dialog->waitForWorkerForTest(5000));
    sent.clear();
    dialog->onTimer();
  }

  // A user check that found version 2.0: the offer is on the page.
  void reachOffer() {
    makeConfig();
    makeDialog();
    finishJob();
    ASSERT_TRUE(saw("stateChanged(NOTDOWNLOAD)"));
  }

  // Downloads packages and starts their install, whose job `heldJob` of the engine waits until the test releases
  // it; the engine reports `percent` of the packages unpacked.
  void startPackageInstall(int percent, const std::string& heldJob) {
    engineScript.mode = UpdateMode::incremental;
    engineScript.unpackedPercent = percent;
    reachOffer();
    dialog->onUpdateNow();
    finishJob();
    engine->hold(heldJob);
    dialog->onInstall();
  }

  bool saw(const std::string& signal) const { return std::find(sent.begin(), sent.end(), signal) != sent.end(); }
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                          [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  // Returns true when `expected` appear in `sent` in this order (other signals may lie between them).
  bool sawInOrder(const std::vector<std::string>& expected) const {
    auto at = sent.begin();
    for (const std::string& each : expected) {
      at = std::find(at, sent.end(), each);
      if (at == sent.end()) return false;
      ++at;
    }
    return true;
  }
  // The configuration as the file now holds it, user-experience record included.
  std::unique_ptr<UpdateConfig> onDisk() const {
    auto stored = std::make_unique<UpdateConfig>(configPath);
    EXPECT_TRUE(stored->load());
    stored->loadUserExperience(kUserExperienceSection);
    return stored;
  }
  std::string downloadFolder(const std::string& version) const { return work + "downloadTemp_" + version + "/"; }

  testing_util::TestFolder folder;
  std::string work, configPath;
  CheckScript checkScript;
  bool holdCheck = false;  // the check waits until the test releases it
  std::chrono::milliseconds checkLimit{60000};
  EngineScript engineScript;
  ScriptedCheck* checker = nullptr;
  ScriptedEngine* engine = nullptr;
  std::vector<std::string> sent, engineCalls;
  std::unique_ptr<UpdateConfig> config;
  std::unique_ptr<QUpdateVersionDlg> dialog;
  UrlCatcher urls;
};

TEST(UpdateDlgStateNames, EveryValueAndOutsideTheRange) {
  const char* names[] = {"NOTDOWNLOAD",     "CHECKING",   "CHECKINGFAIL", "DOWNLOAD",       "DOWNLOADFAIL",
                         "DOWNLOADSUCCESS", "INSTALLING", "INSTALLFAIL",  "INSTALLSUCCESS", "INSTALLSUCCESS_EXIT_ZOV",
                         "VERIFYFAIL"};
  for (int value = 0; value < 11; ++value) EXPECT_EQ(update_dlg_state_name(value).toStdString(), names[value]);
  EXPECT_TRUE(update_dlg_state_name(-1).isEmpty());
  EXPECT_TRUE(update_dlg_state_name(11).isEmpty());
}

// The end of a check the user asked for: which state and which signals each outcome gives.
TEST_F(ControllerTest, EndOfTheCheckByOutcome) {
  struct Row {
    const char* name;
    bool checkOk, newer, allowed;
    std::vector<std::string> expected;  // in this order
    std::vector<std::string> absent;
    bool faqOpened;
  } rows[] = {
      {"check failed", false, false, true,
       {"SetUserCheckUpdate(true)", "websiteChanged(https://www.example/)", "stateChanged(CHECKINGFAIL)"},
       {"stateChanged(NOTDOWNLOAD)"}, false},
      {"newer version", true, true, true,
       {"downloadUrlChanged(https://files.example/setup)", "SetUserCheckUpdate(true)", "stateChanged(NOTDOWNLOAD)",
        "SetVersionType(Official,Beta)", "SetVersion(1.0,2.0)", "SetUpdateInfo(<b>New</b>)"},
       {"stateChanged(CHECKINGFAIL)"}, false},
      {"nothing newer", true, false, true,
       {"SetVersionType(Official,Official)", "SetVersion(1.0,1.0)", "stateChanged(NOTDOWNLOAD)"},
       {"SetUpdateInfo(<b>New</b>)"}, false},
      {"update refused", true, false, false, {"SetUserCheckUpdate(true)"}, {"stateChanged(NOTDOWNLOAD)"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    startCheck("auto_check=\"false\"", row.checkOk, row.newer, row.allowed);
    EXPECT_TRUE(dialog->shouldShow());  // a user check is shown from the start, whatever it finds
    finishJob();
    EXPECT_TRUE(sawInOrder(row.expected));
    for (const std::string& signal : row.absent) EXPECT_FALSE(saw(signal)) << signal;
    EXPECT_EQ(urls.opened, row.faqOpened ? std::vector<std::string>{"https://www.example/faq"}
                                         : std::vector<std::string>{});
    EXPECT_EQ(config->get_newversion, row.checkOk && row.newer);
    dialog.reset();
  }
}

TEST_F(ControllerTest, UserCheckShowsTheInstalledVersionWhileItRuns) {
  makeConfig();
  makeDialog();
  EXPECT_TRUE(sawInOrder({"SetUserCheckUpdate(true)", "websiteChanged(https://www.example/)",
                          "SetVersionType(Official,)", "SetVersion(1.0,)"}));
}

// An automatic check runs on the worker without a window; it comes on screen only with something to offer, and
// otherwise the run ends (the dialog's finished signal ends the program).
TEST_F(ControllerTest, AutomaticCheckRunsUnseen) {
  struct Row {
    const char* name;
    bool checkOk, newer, allowed;
    bool shown;
  } rows[] = {
      {"newer version", true, true, true, true},
      {"nothing newer", true, false, true, false},
      {"check failed", false, false, true, false},
      {"update refused", true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    startCheck("auto_check=\"true\"", row.checkOk, row.newer, row.allowed);
    EXPECT_FALSE(dialog->shouldShow());
    EXPECT_TRUE(dialog->checkRunsUnseen());
    QSignalSpy ended(dialog.get(), &QDialog::finished);
    finishJob();
    EXPECT_EQ(dialog->isVisible(), row.shown);
    EXPECT_EQ(ended.count(), row.shown ? 0 : 1);
    EXPECT_FALSE(dialog->checkRunsUnseen());
    EXPECT_EQ(config->get_newversion, row.shown);
    if (row.shown) {
      EXPECT_TRUE(sawInOrder({"SetUserCheckUpdate(false)", "stateChanged(NOTDOWNLOAD)", "SetVersion(1.0,2.0)"}));
    }
    EXPECT_TRUE(urls.opened.empty());  // the FAQ page only opens for a check the user asked for
    dialog.reset();
  }
}

// A check held up on the network past its time limit: its transfers are stopped and the dialog goes on without
// it; a check that runs unseen ends the run, one on screen shows the failure and can be tried again.
TEST_F(ControllerTest, CheckPastItsTimeLimit) {
  holdCheck = true;
  checkLimit = std::chrono::milliseconds(0);
  struct Row {
    const char* name;
    bool autoCheck;
  } rows[] = {{"automatic check", true}, {"check asked for", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engineCalls.clear();
    makeConfig(row.autoCheck ? "auto_check=\"true\"" : "auto_check=\"false\"");
    makeDialog();
    QSignalSpy ended(dialog.get(), &QDialog::finished);
    if (dialog->shouldShow()) dialog->show();
    sent.clear();
    dialog->onTimer();
    EXPECT_TRUE(dialog->workerRunning());  // still held up
    EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "cancelTransfers"), 1);
    EXPECT_EQ(ended.count(), row.autoCheck ? 1 : 0);
    EXPECT_EQ(dialog->isVisible(), !row.autoCheck);
    EXPECT_EQ(saw("stateChanged(CHECKINGFAIL)"), !row.autoCheck);
    dialog->onTimer();  // every tick stops what the check may have started since
    EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "cancelTransfers"), 2);

    if (!row.autoCheck) {
      // "Try again" while the late check winds down: the new check starts once it has ended, and what the late
      // one found is not shown.
      dialog->onCheckError();
      ASSERT_TRUE(checker->waitForChecks(1, 5000));
      checker->release();
      finishJob();
      EXPECT_FALSE(saw("stateChanged(NOTDOWNLOAD)"));
      EXPECT_TRUE(checker->waitForChecks(2, 5000));
    }
    checker->release();
    EXPECT_TRUE(dialog->waitForWorkerForTest(5000));
    dialog.reset();
  }
}

// A second start while an automatic check runs unseen: the user asked for the updater, so the check comes on
// screen and ends as a check the user asked for.
TEST_F(ControllerTest, SecondStartBringsAnUnseenCheckOnScreen) {
  NoticeMemory first(kNoticeMemoryName);
  ASSERT_EQ(first.createOrNotify(), NoticeMemory::Outcome::created);
  holdCheck = true;
  checkScript.newer = false;
  makeConfig("auto_check=\"true\"");
  makeDialog();
  QSignalSpy ended(dialog.get(), &QDialog::finished);
  dialog->onTimer();
  EXPECT_FALSE(dialog->isVisible());

  NoticeMemory second(kNoticeMemoryName);
  ASSERT_EQ(second.createOrNotify(), NoticeMemory::Outcome::notified);
  sent.clear();
  dialog->onTimer();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->checkRunsUnseen());
  EXPECT_TRUE(sawInOrder({"SetUserCheckUpdate(true)", "SetVersionType(Official,)", "SetVersion(1.0,)"}));

  checker->release();
  finishJob();
  EXPECT_TRUE(sawInOrder({"SetUserCheckUpdate(true)", "SetVersion(1.0,1.0)", "stateChanged(NOTDOWNLOAD)"}));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(ended.count(), 0);
}

TEST_F(ControllerTest, UnloadedConfigurationShowsNothingAndStartsNoJob) {
  config = std::make_unique<UpdateConfig>(work + "missing.xml");
  makeDialog();
  EXPECT_FALSE(dialog->shouldShow());
  EXPECT_FALSE(dialog->workerRunning());
  EXPECT_EQ(checker->checks, 0);
}

// The bookkeeping of the version being downloaded, in the configuration and in the working folder.
TEST_F(ControllerTest, PendingVersionBookkeeping) {
  struct Row {
    const char* name;
    std::string extra, last;
    std::vector<std::string> folders;  // made before the check
    bool shown;                        // the offer (or the download) reaches the page
    bool downloadStarts;               // askUser false: the tick goes straight to the download
    std::vector<std::string> existAfter, goneAfter;
    bool copyUnderWay = false;         // the copy of an earlier install is not done
    const char* pendingAfter = "2.0";
  } rows[] = {
      {"first offer", "auto_check=\"false\"", "", {}, true, false, {"downloadTemp_2.0/"}, {}},
      {"skipped, automatic check", "auto_check=\"true\"", "current_version=\"2.0\" skip_version=\"true\"",
       {"downloadTemp_2.0/"}, false, false, {}, {"downloadTemp_2.0/"}},
      {"skipped, user check", "auto_check=\"false\"", "current_version=\"2.0\" skip_version=\"true\"",
       {"downloadTemp_2.0/"}, true, false, {"downloadTemp_2.0/"}, {}},
      {"interrupted download continues", "auto_check=\"false\"",
       "current_version=\"2.0\" continue_update=\"true\"", {"downloadTemp_2.0/"}, true, true,
       {"downloadTemp_2.0/"}, {}},
      {"interrupted download offered again", "auto_check=\"false\"",
       "current_version=\"2.0\" continue_update=\"false\"", {"downloadTemp_2.0/"}, true, false,
       {"downloadTemp_2.0/"}, {}},
      {"older pending version replaced", "auto_check=\"false\"",
       "current_version=\"1.5\" skip_version=\"true\" continue_update=\"true\"", {"downloadTemp_1.5/"}, true, false,
       {"downloadTemp_2.0/"}, {"downloadTemp_1.5/"}},
      // A pending version that would lead out of the working folder never reaches a deletion.
      {"pending version with a path", "auto_check=\"false\"", "current_version=\"x/../../victim\"",
       {"downloadTemp_x/", "../victim/"}, true, false, {"../victim/", "downloadTemp_2.0/"}, {}},
      // The pending version, its download folder and the copy list belong to a copy that is not done: the check
      // shows what it found and moves none of them, nor fetches or decides anything for the newer version.
      {"copy under way", "auto_check=\"false\"", "current_version=\"1.5\"", {"downloadTemp_1.5/"}, true, false,
       {"downloadTemp_1.5/"}, {"downloadTemp_2.0/"}, true, "1.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(work);
    fs::remove_all(folder / "victim");
    fs::create_directories(work);
    for (const std::string& made : row.folders) {
      fs::create_directories(work + made);
      std::ofstream(work + made + "part.bin_temp") << "partial";
    }
    makeConfig(row.extra, row.last);
    config->file_names = {"bin", "data.txt"};
    engineScript.copyUnderWay = row.copyUnderWay;
    engineScript.resumeOutcome = CopyResume::failed;  // a copy under way stays so
    engineCalls.clear();
    makeDialog();
    if (row.copyUnderWay) finishJob();  // the start tries to finish the copy first, then checks
    if (dialog->workerRunning() || dialog->jobContext().workerState.load() == WorkerState::finished) finishJob();
    EXPECT_EQ((dialog->shouldShow() || dialog->isVisible()) &&
                  (saw("stateChanged(NOTDOWNLOAD)") || saw("stateChanged(DOWNLOAD)")),
              row.shown);
    EXPECT_EQ(saw("stateChanged(DOWNLOAD)"), row.downloadStarts);
    EXPECT_EQ(config->pending_version, row.pendingAfter);
    if (row.copyUnderWay) {
      EXPECT_EQ(config->file_names, (std::vector<std::string>{"bin", "data.txt"}));
      EXPECT_EQ(engineCalls, std::vector<std::string>{"resumeCopy"}) << "fetched or decided for the newer version";
      EXPECT_TRUE(sawInOrder({"SetVersion(1.0,2.0)"}));
    }
    if (row.downloadStarts) {
      EXPECT_TRUE(sawInOrder({"SetVersion(1.0,2.0)", "stateChanged(DOWNLOAD)"}));
    }
    for (const std::string& each : row.existAfter) EXPECT_TRUE(fs::exists(work + each)) << each;
    for (const std::string& each : row.goneAfter) EXPECT_FALSE(fs::exists(work + each)) << each;
    if (engine != nullptr) engine->release();
    EXPECT_TRUE(dialog->waitForWorkerForTest(5000));
    dialog.reset();
  }
}

// The published package list: fetched up to three times when missing, and the decision made only when it came.
TEST_F(ControllerTest, PackageListFetchAndDecision) {
  struct Row {
    const char* name;
    bool listPresent;
    DownloadState fetchState;
    int fetches;
    bool decided;
  } rows[] = {
      {"list already there", true, DownloadState::all_done, 0, true},
      {"fetched at once", false, DownloadState::all_done, 1, true},
      {"never arrives", false, DownloadState::failed, 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engineCalls.clear();
    fs::remove_all(work);
    fs::create_directories(downloadFolder("2.0"));
    if (row.listPresent) std::ofstream(downloadFolder("2.0") + "update.xml") << "<Config/>";
    engineScript.fetchStateAfter = row.fetchState;
    makeConfig("auto_check=\"false\"", "current_version=\"2.0\"");
    makeDialog();
    finishJob();
    EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "fetchUpdateXml"), row.fetches);
    EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "decideUpdateMode"), row.decided ? 1 : 0);
    dialog.reset();
  }
}

// What each choice of the user writes into the configuration file and how the dialog ends.
TEST_F(ControllerTest, UserChoicesAndWhatTheyStore) {
  struct Row {
    const char* name;
    void (QUpdateVersionDlg::*action)();
    int result;  // the dialog's result code afterwards (QDialog::Rejected 0, Accepted 1)
    bool skip;
    int nvSelection, updateType, adSelection;
  } rows[] = {
      {"skip", &QUpdateVersionDlg::onSkip, 0, true, 0, 2, 2},
      {"remind later", &QUpdateVersionDlg::onRemindLater, 0, false, 1, 2, 2},
      {"ok", &QUpdateVersionDlg::onOk, 1, false, 4, 2, 2},
      {"close", &QUpdateVersionDlg::onClosed, 0, false, 4, 3, 2},
      {"close the picture", &QUpdateVersionDlg::onCloseAd, -1, false, 4, 2, 0},
      {"click the picture without link", &QUpdateVersionDlg::onAdImageClicked, -1, false, 4, 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    urls.opened.clear();
    reachOffer();
    dialog->setResult(-1);
    (dialog.get()->*row.action)();
    if (row.result >= 0) {
      EXPECT_EQ(dialog->result(), row.result);
    }
    const auto stored = onDisk();
    EXPECT_EQ(stored->skip_version, row.skip);
    EXPECT_EQ(stored->nv_selection, row.nvSelection);
    EXPECT_EQ(stored->update_type, row.updateType);
    EXPECT_EQ(stored->ad_selection, row.adSelection);
    EXPECT_TRUE(urls.opened.empty());
    if (row.action == &QUpdateVersionDlg::onClosed) {
      EXPECT_EQ(sent.back(), "stateChanged(NOTDOWNLOAD)");
    }
    dialog.reset();
  }
}

TEST_F(ControllerTest, PictureClickOpensTheRecommendedPage) {
  checkScript.ad.title = "Spring offer";
  checkScript.ad.link_url = "https://www.example/offer";
  reachOffer();
  dialog->onAdImageClicked();
  EXPECT_EQ(urls.opened, std::vector<std::string>{"https://www.example/offer"});
  EXPECT_EQ(onDisk()->ad_selection, 1);
  // Only web addresses reach the desktop: a page handing over anything else opens nothing.
  dialog->openDownloadPage("file:///etc/passwd");
  dialog->openZovDownloadPage("https://www.example/download");
  EXPECT_EQ(urls.opened.back(), "https://www.example/download");
  EXPECT_EQ(urls.opened.size(), 2u);
}

// "Update now": the mode chooses the job, the choice is saved before the download starts, and it happens once.
TEST_F(ControllerTest, UpdateNowByMode) {
  struct Row {
    UpdateMode mode;
    const char* job;  // empty: none
    int updateType;
  } rows[] = {
      {UpdateMode::full_setup, "downloadSetup", 1},
      {UpdateMode::nothing_changed, "downloadSetup", 1},
      {UpdateMode::incremental, "downloadPackages", 0},
      {UpdateMode::undecided, "", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    engineScript.mode = row.mode;
    engineScript.items = {UpdateItem{}, UpdateItem{}};
    engineScript.items[0].total = 3 * kGiB;
    engineScript.items[1].total = 2048;
    engineCalls.clear();
    reachOffer();
    engine->hold();
    dialog->onUpdateNow();
    EXPECT_TRUE(sawInOrder({"stateChanged(DOWNLOAD)", "totalSizeSet(3145730)"}));
    const auto stored = onDisk();
    EXPECT_EQ(stored->update_type, row.updateType);
    EXPECT_EQ(stored->nv_selection, 2);
    EXPECT_FALSE(stored->skip_version);
    EXPECT_EQ(dialog->workerRunning(), row.job[0] != '\0');
    dialog->onUpdateNow();  // a second time: nothing
    dialog->onDownloadRetry();  // while the worker runs: ignored
    engine->release();
    EXPECT_TRUE(dialog->waitForWorkerForTest(5000));
    const auto jobs = std::count(engineCalls.begin(), engineCalls.end(), std::string(row.job));
    EXPECT_EQ(jobs, row.job[0] != '\0' ? 1 : 0);
    EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "decideUpdateMode"), 2);  // check + update now
    dialog.reset();
  }
}

// The end of the download and install jobs: the state sent, the copier hand-over and the commit asked of the
// engine, whose version write the configuration shows.
TEST_F(ControllerTest, EndOfDownloadAndInstallJobs) {
  struct Row {
    const char* name;
    UpdateMode mode;
    DownloadState downloadState;
    InstallResult installResult;
    bool appRunning;
    const char* afterDownload;
    const char* afterInstall;
    std::vector<std::string> engineTail;  // the engine's calls after the install job, in order
    bool committed;  // the version put in place is recorded as installed
    bool copierSucceeds = true;
    bool rejected = false;
    bool recordSucceeds = true;
    bool saveFails = false;  // another writer keeps the configuration from the start of the install on
    bool saveFailsLate = false;  // another writer keeps it from the setup's or the copier's run on
    bool listWritten = true;  // the installed list can be replaced
  } rows[] = {
      {"setup downloaded and run", UpdateMode::full_setup, DownloadState::all_done, InstallResult::installed, false,
       "DOWNLOADSUCCESS", "INSTALLSUCCESS", {"runSetup", "commitSetup"}, true},
      {"setup run, application still open", UpdateMode::full_setup, DownloadState::all_done,
       InstallResult::installed, true, "DOWNLOADSUCCESS", "INSTALLSUCCESS_EXIT_ZOV", {"runSetup", "commitSetup"},
       true},
      {"setup missing or refused", UpdateMode::full_setup, DownloadState::all_done, InstallResult::failed, false,
       "DOWNLOADSUCCESS", "INSTALLFAIL", {"runSetup"}, false},
      // The release is recorded before the copier starts, and committed once the copier placed it all.
      {"packages installed", UpdateMode::incremental, DownloadState::all_done, InstallResult::installed, false,
       "DOWNLOADSUCCESS", "INSTALLSUCCESS", {"installPackages", "recordCopyRelease", "runCopier", "commitCopy"},
       true},
      {"packages installed, application still open", UpdateMode::incremental, DownloadState::all_done,
       InstallResult::installed, true, "DOWNLOADSUCCESS", "INSTALLSUCCESS_EXIT_ZOV",
       {"installPackages", "recordCopyRelease", "runCopier", "commitCopy"}, true},
      // A copier that cannot start, fails, leaves moves to the next start or is killed: nothing is committed.
      {"copier did not complete", UpdateMode::incremental, DownloadState::all_done, InstallResult::installed, false,
       "DOWNLOADSUCCESS", "INSTALLFAIL", {"installPackages", "recordCopyRelease", "runCopier"}, false, false},
      // Without the record of its release, no copier starts.
      {"release cannot be recorded", UpdateMode::incremental, DownloadState::all_done, InstallResult::installed,
       false, "DOWNLOADSUCCESS", "INSTALLFAIL", {"installPackages", "recordCopyRelease"}, false, true, false, false},
      // The version cannot be saved (a full disk, a writer that keeps the lock): the commit fails, the install is
      // reported as failed, and the next start finishes it.
      {"packages placed, version cannot be saved", UpdateMode::incremental, DownloadState::all_done,
       InstallResult::installed, false, "DOWNLOADSUCCESS", "INSTALLFAIL",
       {"installPackages", "recordCopyRelease", "runCopier", "commitCopy"}, false, true, false, true, false, true},
      {"setup run, version cannot be saved", UpdateMode::full_setup, DownloadState::all_done,
       InstallResult::installed, false, "DOWNLOADSUCCESS", "INSTALLFAIL", {"runSetup", "commitSetup"}, false, true,
       false, true, false, true},
      // The copier reads the copy list from the file: without it saved, no copier starts (it would place the
      // items of another decision and report the release whole).
      {"packages unpacked, copy list cannot be saved", UpdateMode::incremental, DownloadState::all_done,
       InstallResult::installed, false, "DOWNLOADSUCCESS", "INSTALLFAIL", {"installPackages"}, false, true, false,
       true, true},
      // The list cannot be written (a full disk): the version is recorded, the commit stops there, and the install
      // is reported as failed; the next start finishes it.
      {"packages placed, list cannot be replaced", UpdateMode::incremental, DownloadState::all_done,
       InstallResult::installed, false, "DOWNLOADSUCCESS", "INSTALLFAIL",
       {"installPackages", "recordCopyRelease", "runCopier", "commitCopy"}, true, true, false, true, false, false,
       false},
      {"damaged package", UpdateMode::incremental, DownloadState::all_done, InstallResult::failed, false,
       "DOWNLOADSUCCESS", "INSTALLFAIL", {"installPackages"}, false},
      {"download failed", UpdateMode::incremental, DownloadState::failed, InstallResult::installed, false,
       "DOWNLOADFAIL", nullptr, {}, false},
      // A publication whose list failed verification: no Retry can help, the page says so.
      {"publication refused", UpdateMode::full_setup, DownloadState::failed, InstallResult::installed, false,
       "VERIFYFAIL", nullptr, {}, false, true, true},
  };
  const std::string mutexName = "ZovTestMainApp" + std::to_string(::getpid());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engineScript.mode = row.mode;
    engineScript.downloadStateAfter = row.downloadState;
    engineScript.installResultAfter = row.installResult;
    engineScript.copierSucceeds = row.copierSucceeds;
    engineScript.rejected = row.rejected;
    engineScript.recordSucceeds = row.recordSucceeds;
    engineScript.listWritten = row.listWritten;
    platform::FileClaim writer;  // another writer keeps the configuration's lock
    engineScript.whileInstalling = [&] {
      if (row.saveFailsLate) {
        EXPECT_EQ(writer.claim(configPath + ".lock", std::chrono::milliseconds(0)), platform::ClaimResult::claimed);
      }
    };
    std::unique_ptr<testing_support::ChildProcess> application;
    if (row.appRunning) {
      application = std::make_unique<testing_support::ChildProcess>(
          std::vector<std::string>{ZOV_HOLD_MUTEX_PATH, mutexName});
      ASSERT_EQ(application->read_line(), "ready");
    }
    makeConfig("auto_check=\"false\" app_modulename=\"" + mutexName + "\"");
    makeDialog();
    finishJob();
    dialog->onUpdateNow();
    finishJob();
    EXPECT_EQ(sent, std::vector<std::string>{std::string("stateChanged(") + row.afterDownload + ")"});
    if (row.afterInstall != nullptr) {
      engineCalls.clear();
      config->save_lock_wait = std::chrono::milliseconds(50);
      if (row.saveFails) {
        ASSERT_EQ(writer.claim(configPath + ".lock", std::chrono::milliseconds(0)), platform::ClaimResult::claimed);
      }
      dialog->onInstall();
      finishJob();
      EXPECT_TRUE(saw(std::string("stateChanged(") + row.afterInstall + ")"));
      EXPECT_EQ(engineCalls, row.engineTail);
      if (std::count(engineCalls.begin(), engineCalls.end(), "runCopier") != 0) {
        EXPECT_NE(engine->copierThread(), std::this_thread::get_id()) << "the window thread waited for the copier";
      }
    }
    writer.release();
    EXPECT_EQ(onDisk()->current_version, row.committed ? "2.0" : "1.0");
    EXPECT_EQ(config->pending_version, row.committed ? "" : "2.0");  // in memory too, as the file says
    dialog.reset();
  }
}

// A start first finishes, on the worker, an install that a crash or a failure left under way and has the engine
// commit it, then checks: the page shows the release being installed, then the version the commit recorded. A copy
// still unfinished commits nothing. Without a copy under way, the start has the engine finish a commit a crash cut
// short, on the window thread before the check.
TEST_F(ControllerTest, AStartFinishesAnInstallACrashCutShort) {
  struct Row {
    const char* name;
    bool underWay;             // a copy (or its commit) is not done
    CopyResume resumeOutcome;
    const char* recorded;      // the version of the release recorded for the copy ("" none)
    const char* installed;     // current_version in memory
    const char* pending;       // pending version
    const char* release;       // the release the engine's commit records ("" none names the copy)
    std::vector<std::string> calls;  // the engine's calls before the check
    const char* versionAfter;
    bool listWritten = true;   // the installed list can be replaced
  } rows[] = {
      {"copy placed by the resume", true, CopyResume::placed, "2.0", "1.0", "2.0", "2.0",
       {"resumeCopy", "commitResumedCopy"}, "2.0"},
      // The pending version's release is 2.1 here (as a check before this fix could leave it): the copy is 2.0's.
      {"copy placed, recorded release older than the pending one", true, CopyResume::placed, "2.0", "1.0", "2.1",
       "2.0", {"resumeCopy", "commitResumedCopy"}, "2.0"},
      {"copy begun without a record: the pending version's", true, CopyResume::placed, "", "1.0", "2.0", "2.0",
       {"resumeCopy", "commitResumedCopy"}, "2.0"},
      {"copy not finished again", true, CopyResume::failed, "2.0", "1.0", "2.0", "2.0", {"resumeCopy"}, "1.0"},
      // No release names the copy: the installed version stays.
      {"copy placed, no release names it", true, CopyResume::placed, "", "1.0", "", "",
       {"resumeCopy", "commitResumedCopy"}, "1.0"},
      // The installed list cannot be written: the commit stops after the version.
      {"copy placed, list cannot be replaced", true, CopyResume::placed, "2.0", "1.0", "2.0", "2.0",
       {"resumeCopy", "commitResumedCopy"}, "2.0", false},
      {"commit cut after the version was recorded", false, CopyResume::nothing, "", "2.0", "", "", {"finishCommit"},
       "2.0"},
      {"nothing cut", false, CopyResume::nothing, "", "1.0", "2.0", "2.0", {"finishCommit"}, "1.0"},
  };
  holdCheck = true;  // the check waits, so only what the start does reaches the engine
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    makeConfig("auto_check=\"false\"", std::string("current_version=\"") + row.pending + "\"");
    config->current_version = row.installed;
    ASSERT_TRUE(config->save());
    engineScript.copyUnderWay = row.underWay;
    engineScript.resumeOutcome = row.resumeOutcome;
    engineScript.recordedRelease = row.recorded;
    engineScript.releaseVersion = row.release;
    engineScript.listWritten = row.listWritten;
    engineCalls.clear();
    makeDialog();
    if (row.underWay) {
      // The page shows the release being installed, and the window thread is free while the copy is finished.
      EXPECT_TRUE(dialog->workerRunning() || dialog->jobContext().workerState.load() == WorkerState::finished);
      EXPECT_TRUE(saw("stateChanged(INSTALLING)"));
      if (row.recorded[0] != '\0') {
        EXPECT_TRUE(saw(std::string("SetVersion(1.0,") + row.recorded + ")"));
      }
      finishJob();
      EXPECT_TRUE(sawInOrder({std::string("SetVersion(") + row.versionAfter + ",)", "stateChanged(CHECKING)"}));
      ASSERT_TRUE(checker->waitForChecks(1, 5000)) << "the check follows";
    }
    EXPECT_EQ(engineCalls, row.calls);
    EXPECT_EQ(onDisk()->current_version, row.versionAfter);
    if (checker != nullptr) checker->release();
    ASSERT_TRUE(dialog->waitForWorkerForTest(5000));
    dialog.reset();
  }
}

TEST_F(ControllerTest, StartRequestsWithoutDecisionStartNothing) {
  engineScript.mode = UpdateMode::undecided;
  reachOffer();
  engineCalls.clear();
  dialog->onInstall();
  dialog->onDownloadRetry();
  EXPECT_FALSE(dialog->workerRunning());
  EXPECT_TRUE(engineCalls.empty());
}

// Progress of a running download, with sizes beyond what a 32-bit count of bytes holds.
TEST_F(ControllerTest, DownloadProgressTicks) {
  reachOffer();
  engine->hold();
  dialog->onUpdateNow();
  struct Tick {
    double done0, total0, done1, total1;
    bool done1Flag;
    std::vector<std::string> expected;  // empty: nothing sent
  } ticks[] = {
      // Sizes not announced yet: nothing.
      {0, 0, 0, 1, false, {}},
      // First progress: the speed is 0 because nothing was downloaded before.
      {2.5 * kGiB, 3 * kGiB, 0, 1 * kGiB, false,
       {"totalSizeSet(4194304)", "doneSizeSet(2621440)", "downloadSpeedChanged('0 ')"}},
      // 512 KB more since the last tick; a done item counts with its full size.
      {2.5 * kGiB + 512 * 1024, 3 * kGiB, 5, 1 * kGiB, true,
       {"totalSizeSet(4194304)", "doneSizeSet(3670528)", "downloadSpeedChanged('1049088 ')"}},
      // More done than announced: nothing, and the previous value stays.
      {4.5 * kGiB, 3 * kGiB, 0, 1 * kGiB, false, {}},
  };
  for (const Tick& tick : ticks) {
    std::vector<UpdateItem> items(2);
    items[0].done_bytes = tick.done0;
    items[0].total = tick.total0;
    items[1].done_bytes = tick.done1;
    items[1].total = tick.total1;
    items[1].done = tick.done1Flag;
    engine->setItems(items);
    sent.clear();
    dialog->onTimer();
    EXPECT_EQ(sent, tick.expected);
  }
  EXPECT_DOUBLE_EQ(dialog->previousDoneBytesForTest(), 3.5 * kGiB + 512 * 1024);
  engine->release();
}

TEST_F(ControllerTest, InstallProgressTicks) {
  startPackageInstall(40, "installPackages");
  sent.clear();
  dialog->onTimer();
  EXPECT_EQ(sent, std::vector<std::string>{"installPercentSet(40)"});
  engine->release();
}

// A second start leaves the notice; the tick clears it and brings the window back while it is not active.
TEST_F(ControllerTest, NoticeOfASecondStartRaisesTheWindow) {
  const std::string name = "ZovUpdateSharemem";
  NoticeMemory first(name);
  ASSERT_EQ(first.createOrNotify(), NoticeMemory::Outcome::created);
  reachOffer();
  dialog->show();
  dialog->showMinimized();
  ASSERT_TRUE(dialog->isMinimized());
  QWidget other;
  other.show();

  dialog->onTimer();  // no notice yet: nothing changes
  EXPECT_TRUE(dialog->isMinimized());

  NoticeMemory second(name);
  EXPECT_EQ(second.createOrNotify(), NoticeMemory::Outcome::notified);
  EXPECT_FALSE(second.attached());
  NoticeMemory watcher(name);
  ASSERT_TRUE(watcher.attach());
  EXPECT_EQ(watcher.peek(), 1);

  // While the dialog is the active window the notice waits.
  QApplication::setActiveWindow(dialog.get());
  dialog->onTimer();
  EXPECT_EQ(watcher.peek(), 1);

  QApplication::setActiveWindow(&other);
  ASSERT_FALSE(dialog->isActiveWindow());
  dialog->onTimer();
  EXPECT_EQ(watcher.peek(), 0);
  EXPECT_FALSE(dialog->isMinimized());
}

TEST(NoticeMemoryTest, AttachFindsOnlyAHeldObject) {
  const std::string name = "ZovNoticeTest" + std::to_string(::getpid());
  NoticeMemory probe(name);
  EXPECT_FALSE(probe.attach());  // nobody holds it: not attached, and not left behind either
  NoticeMemory first(name);
  EXPECT_EQ(first.createOrNotify(), NoticeMemory::Outcome::created);
  EXPECT_TRUE(probe.attach());
  EXPECT_FALSE(probe.takeNotice());
}

// The main application's mutex, held by another process, is seen without being kept.
TEST_F(ControllerTest, ApplicationRunningFollowsItsMutex) {
  const std::string name = "ZovTestModule" + std::to_string(::getpid());
  makeConfig("auto_check=\"false\" app_modulename=\"" + name + "\"");
  makeDialog();
  EXPECT_FALSE(dialog->isApplicationRunning());
  EXPECT_FALSE(dialog->isApplicationRunning());  // the test itself left nothing behind
  {
    testing_support::ChildProcess application({ZOV_HOLD_MUTEX_PATH, name});
    ASSERT_EQ(application.read_line(), "ready");
    EXPECT_TRUE(dialog->isApplicationRunning());
  }
  EXPECT_FALSE(dialog->isApplicationRunning());
  config->app_modulename.clear();
  EXPECT_FALSE(dialog->isApplicationRunning());
}

// A download still running when the dialog goes away keeps what it uses and ends without harm.
TEST_F(ControllerTest, WorkerOutlivesTheDialog) {
  reachOffer();
  engine->hold();
  dialog->onUpdateNow();
  ASSERT_TRUE(dialog->workerRunning());
  ScriptedEngine* running = engine;
  auto freed = std::make_shared<std::atomic<bool>>(false);
  running->reportDestruction(freed);
  dialog.reset();
  engine = nullptr;
  EXPECT_FALSE(freed->load());  // the worker's context holds it
  running->release();
  // The job ends, and with it the last holder of the context: the engine goes then, not before, not never.
  ASSERT_TRUE(testing_support::eventually([&] { return freed->load(); }));
  EXPECT_EQ(std::count(engineCalls.begin(), engineCalls.end(), "downloadSetup"), 1);
}

// The copier may run for minutes: the window thread never waits for it. While it runs, every tick returns at once
// with the install page's progress, and its end arrives through the tick like the end of any job.
TEST_F(ControllerTest, TheWindowThreadNeverWaitsForTheCopier) {
  startPackageInstall(100, "runCopier");
  ASSERT_TRUE(testing_support::eventually([&] { return engine->calls("runCopier") == 1; },
                                          std::chrono::milliseconds(5000)))
      << "the copier was not started by the worker";
  for (int tick = 0; tick < 3; ++tick) {
    sent.clear();
    dialog->onTimer();
    EXPECT_EQ(sent, std::vector<std::string>{"installPercentSet(100)"});
  }
  EXPECT_TRUE(dialog->workerRunning());
  engine->release();
  finishJob();
  EXPECT_TRUE(saw("stateChanged(INSTALLSUCCESS)"));
  EXPECT_EQ(onDisk()->current_version, "2.0");
}

}  // namespace

#include "controller_test.moc"
