// The controller's real parts: the QML view, the update check over UpdateChecker, and UpdateEngine, which
// implements the engine's interface itself.
#include "updater/gui/real_update_services.h"

#include <string>
#include <vector>

#include "updater/core/update_engine.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/qupdate_version_dlg_view.h"
#include "updater/net/update_checker.h"

namespace {

// Adapts UpdateChecker to the controller's UpdateCheckService interface, forwarding each call
// unchanged. The checker is held by value, so it lives and dies with the service.
class CheckService final : public UpdateCheckService {
 public:
  // The configuration pointer and its lock go straight to the checker, which shares them with the
  // rest of the dialog.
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

}  // namespace

std::unique_ptr<UpdateCheckService> make_update_check_service(UpdateConfig* config, std::mutex* config_lock) {
  return std::make_unique<CheckService>(config, config_lock);
}

// The factories build the real view, check and engine. Tests fill the same fields with recording
// or scripted parts instead.
UpdateDlgParts UpdateDlgParts::makeDefault() {
  UpdateDlgParts parts;
  // The controller receives the view only through UpdateViewPort, so the concrete QML view stays
  // behind this factory.
  parts.makeView = [](QUpdateVersionDlg* dialog) -> std::unique_ptr<UpdateViewPort> {
    return std::make_unique<QUpdateVersionDlgView>(dialog);
  };
  parts.makeChecker = make_update_check_service;
  // UpdateEngine is itself an UpdateEngineService, so it is created directly with no adapter.
  parts.makeEngine = [](UpdateConfig* config, std::mutex* config_lock) -> std::unique_ptr<UpdateEngineService> {
    return std::make_unique<UpdateEngine>(config, config_lock);
  };
  return parts;
}
