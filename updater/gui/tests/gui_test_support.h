// Stand-ins for the controller's view, update check and update engine, and a test folder with a configuration.
#pragma once

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/update_config.h"
#include "testkit/support/test_folder.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/update_view_port.h"

namespace guitest {

// Records every signal the controller sends, as "name(arg,arg)".
class RecordingView : public UpdateViewPort {
 public:
  explicit RecordingView(std::vector<std::string>* log) : log_(log) {}
  void sendSetVersion(const QString& u, const QString& l) override { add("SetVersion", u + "," + l); }
  void sendSetUpdateInfo(const QString& i) override { add("SetUpdateInfo", i); }
  void sendSetUserCheckUpdate(bool b) override { add("SetUserCheckUpdate", b ? "true" : "false"); }
  void sendSetVersionType(const QString& u, const QString& n) override { add("SetVersionType", u + "," + n); }
  void sendTotalSizeSet(double kb) override { add("totalSizeSet", QString::number(kb, 'f', 0)); }
  void sendDoneSizeSet(double kb) override { add("doneSizeSet", QString::number(kb, 'f', 0)); }
  void sendInstallPercentSet(double p) override { add("installPercentSet", QString::number(p, 'f', 0)); }
  void sendStateChanged(const QString& s) override { add("stateChanged", s); }
  void sendSetTitle(const QString& t) override { add("setTitle", t); }
  void sendDownloadUrlChanged(const QString& u) override { add("downloadUrlChanged", u); }
  void sendWebsiteChanged(const QString& w) override { add("websiteChanged", w); }
  void sendDownloadSpeedChanged(const QString& s) override { add("downloadSpeedChanged", "'" + s + "'"); }
  void sendEnableAd(bool b) override { add("enableAd", b ? "true" : "false"); }
  void sendAdPicture(const QImage& p) override {
    add("adPicture", QString("%1 x %2").arg(p.width()).arg(p.height()));
  }
  QWindow* pageWindow() override { return nullptr; }

 private:
  void add(const char* name, const QString& args) { log_->push_back(std::string(name) + "(" + args.toStdString() + ")"); }
  std::vector<std::string>* log_;
};

// What the scripted update check answers.
struct CheckScript {
  bool checkOk = true;
  bool newer = true;
  bool allowed = true;
  std::string latest = "2.0";
  std::string changes = "<b>New</b>";
  std::string downloadUrl = "https://files.example/setup";
  std::string type = "Beta";
  RecommendItem ad;  // returned by findAd when its title is not empty
};

// The scripted check. While held, checkForUpdate waits until the test releases it (a check stuck on the network).
class ScriptedCheck : public UpdateCheckService {
 public:
  explicit ScriptedCheck(const CheckScript& script, bool held = false) : s(script), held_(held) {}
  void checkForUpdate() override {
    std::unique_lock<std::mutex> h(lock_);
    ++checks;
    wake_.notify_all();
    wake_.wait(h, [this] { return !held_; });
  }
  // Waits until `count` checks have begun. Returns false after `ms`.
  bool waitForChecks(int count, int ms) {
    std::unique_lock<std::mutex> h(lock_);
    return wake_.wait_for(h, std::chrono::milliseconds(ms), [&] { return checks >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> h(lock_);
    held_ = false;
    wake_.notify_all();
  }
  bool checkOk() const override { return s.checkOk; }
  bool hasNewVersion() const override { return s.newer; }
  void changesAndVersion(std::string& changes, std::string& version) const override {
    changes = s.changes;
    version = s.latest;
  }
  void downloadUrl(std::string& url) const override { url = s.downloadUrl; }
  void versionType(std::string& label) const override { label = s.type; }
  bool updateAllowed() const override { return s.allowed; }
  void requestAdPicture() override {}
  bool findAd(RecommendItem& item) override {
    if (s.ad.title.empty()) return false;
    const int id = item.id;
    item = s.ad;
    item.id = id;
    return true;
  }
  std::atomic<int> checks{0};

 private:
  CheckScript s;
  std::mutex lock_;
  std::condition_variable wake_;
  bool held_;
};

// The scripted engine. Its long operations can be held until the test releases them, so a test sees a worker
// that is still running.
struct EngineScript {
  int mode = kModeFullSetup;
  int downloadStateAfter = kDownloadAllDone;  // state a download operation ends with
  int fetchStateAfter = kDownloadAllDone;     // state fetchUpdateXml ends with
  int installResultAfter = kInstallDone;
  bool copierSucceeds = true;  // what runCopier answers
  bool recordSucceeds = true;  // what recordCopyRelease answers
  bool syncSucceeds = true;    // what syncUpdateXml answers
  std::function<void()> whileInstalling;  // called in runSetup and runCopier, as the install runs
  bool copyUnderWay = false;   // what copyUnderWay answers until a commit forgets the record
  int resumeOutcome = kResumeNothing;  // what resumeCopy answers
  bool rejected = false;       // what publicationRejected answers
  std::vector<UpdateItem> items;
  int unpackedPercent = 0;
  std::string releaseVersion = "2.0";  // what the signed release names
  std::string recordedRelease = "2.0";  // the version of the release recorded for the copy
};

class ScriptedEngine : public UpdateEngineService {
 public:
  ScriptedEngine(const EngineScript& script, std::vector<std::string>* calls) : s(script), calls_(calls) {}
  ~ScriptedEngine() override {
    if (destroyed_ != nullptr) destroyed_->store(true);
  }
  // Sets `flag` when the engine is destroyed.
  void reportDestruction(std::shared_ptr<std::atomic<bool>> flag) { destroyed_ = std::move(flag); }
  // How often `name` was called so far (any thread).
  int calls(const std::string& name) const {
    std::lock_guard<std::mutex> h(lock_);
    return static_cast<int>(std::count(calls_->begin(), calls_->end(), name));
  }
  void fetchUpdateXml() override { record("fetchUpdateXml"); state_ = s.fetchStateAfter; }
  void decideUpdateMode() override { record("decideUpdateMode"); mode_ = s.mode; }
  void downloadSetup() override { longJob("downloadSetup"); state_ = s.downloadStateAfter; }
  void downloadPackages() override { longJob("downloadPackages"); state_ = s.downloadStateAfter; }
  void runSetup() override {
    longJob("runSetup");
    if (s.whileInstalling) s.whileInstalling();
    install_ = s.installResultAfter;
  }
  void installPackages() override { longJob("installPackages"); install_ = s.installResultAfter; }
  bool syncUpdateXml(const std::string&) override {
    record("syncUpdateXml");
    return s.syncSucceeds;
  }
  void deleteDownloadedPackages() override { record("deleteDownloadedPackages"); }
  int mode() const override { return mode_; }
  int downloadState() const override { return state_; }
  std::vector<UpdateItem> items() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return s.items;
  }
  int unpackedPercent() const override { return s.unpackedPercent; }
  int installResult() const override { return install_; }
  std::string releaseVersion() override { return s.releaseVersion; }
  bool runCopier() override {
    longJob("runCopier");
    if (s.whileInstalling) s.whileInstalling();
    std::lock_guard<std::mutex> h(lock_);
    copierThread_ = std::this_thread::get_id();
    return s.copierSucceeds;
  }
  bool recordCopyRelease() override { record("recordCopyRelease"); return s.recordSucceeds; }
  std::string recordedCopyRelease() override { return s.recordedRelease; }
  void forgetCopyRelease() override {
    record("forgetCopyRelease");
    s.copyUnderWay = false;
  }
  bool copyUnderWay() override { return s.copyUnderWay; }
  int resumeCopy() override {
    longJob("resumeCopy");
    return s.resumeOutcome;
  }
  bool publicationRejected() const override { return s.rejected; }
  void cancelTransfers() override { record("cancelTransfers"); }

  void setItems(const std::vector<UpdateItem>& items) {
    std::lock_guard<std::mutex> hold(lock_);
    s.items = items;
  }
  // While held, the long operations (only the one called `only`, when given) wait; release() lets them end.
  void hold(const std::string& only = std::string()) {
    std::lock_guard<std::mutex> h(lock_);
    held_ = true;
    heldOnly_ = only;
  }
  void release() {
    // Notified under the lock: once the worker may go on, the engine may be freed with its job context.
    std::lock_guard<std::mutex> h(lock_);
    held_ = false;
    wake_.notify_all();
  }
  void setMode(int mode) { mode_ = mode; }
  // The thread the copier was last waited for on.
  std::thread::id copierThread() const {
    std::lock_guard<std::mutex> h(lock_);
    return copierThread_;
  }

 private:
  void record(const char* name) {
    std::lock_guard<std::mutex> h(lock_);
    calls_->push_back(name);
  }
  void longJob(const char* name) {
    record(name);
    std::unique_lock<std::mutex> h(lock_);
    wake_.wait(h, [&] { return !held_ || (!heldOnly_.empty() && heldOnly_ != name); });
  }
  EngineScript s;
  std::vector<std::string>* calls_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool held_ = false;
  std::string heldOnly_;
  std::thread::id copierThread_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
  std::atomic<int> mode_{kModeUndecided};
  std::atomic<int> state_{kDownloadIdle};
  std::atomic<int> install_{kInstallNone};
};

// Writes a configuration file from the attributes of current_run_config and last_run_config.
inline void write_config(const std::string& path, const std::string& current, const std::string& last = "") {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config " << current << " />\n"
      << "  <last_run_config " << last << " />\n</run_config>\n";
}

}  // namespace guitest
