// Adapters from the controller's service interfaces to UpdateChecker and UpdateEngine.
#include "updater/gui/real_update_services.h"

#include <string>
#include <vector>

#include "updater/core/update_engine.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/qupdate_version_dlg_view.h"
#include "updater/net/update_checker.h"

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
  EngineService(UpdateConfig* config, std::mutex* config_lock) : engine(config, config_lock) {}
  void fetchUpdateXml() override { engine.fetchUpdateXml(); }
  void decideUpdateMode() override { engine.decideUpdateMode(); }
  void downloadSetup() override { engine.downloadSetup(); }
  void downloadPackages() override { engine.downloadPackages(); }
  void runSetup() override { engine.runSetup(); }
  void installPackages() override { engine.installPackages(); }
  bool syncUpdateXml(const std::string& downloadFolder) override { return engine.syncUpdateXml(downloadFolder); }
  void deleteDownloadedPackages() override { engine.deleteDownloadedPackages(); }
  int mode() const override { return static_cast<int>(engine.mode()); }
  int downloadState() const override { return static_cast<int>(engine.downloadState()); }
  std::vector<UpdateItem> items() const override { return engine.items(); }
  int unpackedPercent() const override { return engine.unpackedPercent(); }
  int installResult() const override { return static_cast<int>(engine.installResult()); }
  bool publicationRejected() const override { return engine.publicationRejected(); }
  std::string releaseVersion() override { return engine.releaseVersion(); }
  bool runCopier() override { return engine.runCopier(); }
  bool recordCopyRelease() override { return engine.recordCopyRelease(); }
  std::string recordedCopyRelease() override { return engine.recordedCopyRelease(); }
  void forgetCopyRelease() override { engine.forgetCopyRelease(); }
  bool copyUnderWay() override { return engine.copyUnderWay(); }
  int resumeCopy() override { return static_cast<int>(engine.resumeCopy()); }
  // The one switch of every transfer, posts included; the next check or download allows transfers again.
  void cancelTransfers() override { Downloader::cancel(true); }

 private:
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
