// Adapters from the controller's service interfaces to UpdateChecker and UpdateEngine.
#include "updater/gui/real_update_services.h"

#include <functional>
#include <string>
#include <vector>

#include "updater/core/copier_command.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/update_engine.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/qupdate_version_dlg_view.h"
#include "updater/net/update_checker.h"
#include "updater/util/config_access.h"
#include "updater/util/file_utils.h"
#include "updater/util/update_config.h"

namespace {

class CheckService final : public UpdateCheckService {
 public:
  CheckService(UpdateConfig* config, std::mutex* config_lock) : checker(config, config_lock) {}
  void checkForUpdate() override { checker.checkForUpdate(); }
  bool checkOk() const override { return checker.checkOk(); }
  bool hasNewVersion() const override { return checker.hasNewVersion(); }
  void changesAndVersion(std::string& changes, std::string& version) const override {
    checker.changesAndVersion(changes, version);
  }
  void downloadUrl(std::string& url) const override { checker.downloadUrl(url); }
  void versionType(std::string& label) const override { checker.versionType(label); }
  bool updateAllowed() const override { return checker.updateAllowed(); }
  void requestAdPicture() override { checker.requestAdPicture(); }
  bool findAd(RecommendItem& item) override { return checker.findAd(item); }

 private:
  UpdateChecker checker;
};

class EngineService final : public UpdateEngineService {
 public:
  EngineService(UpdateConfig* config, std::mutex* config_lock)
      : config(config, config_lock), engine(config, config_lock) {}
  void fetchUpdateXml() override { engine.fetchUpdateXml(); }
  void decideUpdateMode() override { engine.decideUpdateMode(); }
  void downloadSetup() override { engine.downloadSetup(); }
  void downloadPackages() override { engine.downloadPackages(); }
  void runSetup() override { engine.runSetup(); }
  void installPackages() override { engine.installPackages(); }
  void syncUpdateXml(const std::string& downloadFolder) override { engine.syncUpdateXml(downloadFolder); }
  void deleteDownloadedPackages() override { engine.deleteDownloadedPackages(); }
  int mode() const override { return static_cast<int>(engine.mode()); }
  int downloadState() const override { return static_cast<int>(engine.downloadState()); }
  std::vector<UpdateItem> items() const override { return engine.items(); }
  int unpackedPercent() const override { return engine.unpackedPercent(); }
  int installResult() const override { return static_cast<int>(engine.installResult()); }
  bool publicationRejected() const override { return engine.publicationRejected(); }
  std::string releaseVersion() override { return engine.releaseVersion(); }
  bool runCopier() override {
    CopierCommand command;
    if (!copierCommand(command)) return false;
    wait_until_no_copier(engine.appFolder());
    return run_copier(command);
  }
  bool recordCopyRelease() override {
    std::string downloadFolder, key, version;
    config.with([&](const UpdateConfig& c) {
      downloadFolder = c.downloadFolder();
      key = c.update_public_key;
      version = c.pending_version;
    });
    return record_copy_release(downloadFolder, engine.appFolder(), key, version);
  }
  std::string recordedCopyRelease() override {
    std::string key;
    config.with([&](const UpdateConfig& c) { key = c.update_public_key; });
    return recorded_copy_release(engine.appFolder(), key);
  }
  void forgetCopyRelease() override { remove_copy_release(engine.appFolder()); }
  bool copyUnderWay() override {
    std::string unzipFolder;
    config.with([&](const UpdateConfig& c) { unzipFolder = c.unzipFolder(); });
    return copy_under_way(engine.appFolder(), unzipFolder);
  }
  int resumeCopy() override {
    CopierCommand command;
    std::string unzipFolder;
    std::vector<std::string> copyList;
    config.with([&](const UpdateConfig& c) {
      unzipFolder = c.unzipFolder();
      copyList = c.file_names;
    });
    if (!copierCommand(command)) return copyUnderWay() ? kResumeFailed : kResumeNothing;
    switch (resume_copy(engine.appFolder(), unzipFolder, copyList, command)) {
      case CopyResume::nothing: return kResumeNothing;
      case CopyResume::placed: return kResumePlaced;
      case CopyResume::failed: break;
    }
    return kResumeFailed;
  }
  // The one switch of every transfer, posts included; the next check or download allows transfers again.
  void cancelTransfers() override { Downloader::cancel(true); }

 private:
  // The copier's path and parameter; false without configuration or when the updater's folder is unknown.
  bool copierCommand(CopierCommand& command) {
    char ownFolder[kMaxPath] = {0};
    if (!config.present() || !module_folder(ownFolder, sizeof ownFolder)) return false;
    config.with([&](const UpdateConfig& c) { command = copier_command(c, ownFolder); });
    return true;
  }

  ConfigAccess config;
  UpdateEngine engine;
};

}  // namespace

std::unique_ptr<UpdateCheckService> make_update_check_service(UpdateConfig* config, std::mutex* config_lock) {
  return std::make_unique<CheckService>(config, config_lock);
}

std::unique_ptr<UpdateEngineService> make_update_engine_service(UpdateConfig* config, std::mutex* config_lock) {
  return std::make_unique<EngineService>(config, config_lock);
}

UpdateDlgParts UpdateDlgParts::makeDefault() {
  UpdateDlgParts parts;
  parts.makeView = [](QUpdateVersionDlg* dialog) -> std::unique_ptr<UpdateViewPort> {
    return std::make_unique<QUpdateVersionDlgView>(dialog);
  };
  parts.makeChecker = make_update_check_service;
  parts.makeEngine = make_update_engine_service;
  return parts;
}
