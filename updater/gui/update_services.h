// The update check and the update engine as the dialog controller uses them, behind small interfaces, so the
// controller runs against the real classes in the program and against scripted stand-ins in its tests. The engine
// implements its interface itself (update_engine_service.h).
#pragma once

#include <string>
#include <vector>

#include "updater/core/update_engine_service.h"
#include "updater/net/recommend_item.h"

// The update check (the update service's answers). Called from one thread at a time: the worker during a check,
// the GUI thread after the worker has published its end.
class UpdateCheckService {
 public:
  virtual ~UpdateCheckService() = default;
  virtual void checkForUpdate() = 0;
  // Returns true when the service answered the check.
  virtual bool checkOk() const = 0;
  // Returns true when a newer version was found and the service did not refuse it.
  virtual bool hasNewVersion() const = 0;
  virtual void changesAndVersion(std::string& changes, std::string& version) const = 0;
  virtual void downloadUrl(std::string& url) const = 0;
  // Copies "Official" or "Beta"; empty before a channel was chosen.
  virtual void versionType(std::string& label) const = 0;
  // Returns false once the service refused the update.
  virtual bool updateAllowed() const = 0;
  virtual void requestAdPicture() = 0;
  // Returns true with `item` filled when the service recommended something usable for item.id.
  virtual bool findAd(RecommendItem& item) = 0;
};
