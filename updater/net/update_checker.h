// UpdateChecker: does the update service offer a newer version, on which channel, and may it be installed?
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "updater/net/recommend_item.h"
#include "updater/net/service_facade.h"
#include "updater/net/update_info.h"
#include "updater/util/config_access.h"

class UpdateConfig;

// Created once per process by the dialog; checkForUpdate() runs once and the accessors read its results.
class UpdateChecker {
 public:
  // `config` is not owned and may be null (then nothing is newer, beta is allowed and the language is empty).
  // `config_lock` (not owned, may be null) is the lock that guards every access to `config` (the dialog's
  // configuration lock): the checker takes it for each of its own reads and writes, briefly and never across a
  // transfer, so callers must not hold it while calling the checker.
  // The service client is made with the configuration's current_version, client_type and service_url.
  explicit UpdateChecker(UpdateConfig* config, std::mutex* config_lock = nullptr);
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // The update check: latest versions, channel choice, comparison, and for a newer version the update
  // information (whose base and download addresses are copied into the configuration). Allows transfers again
  // first (transfer_cancel.h), as every operation that starts transfers does; a stop_all while it runs ends its
  // request at once, without the remaining attempts.
  void checkForUpdate();
  // Returns true when the service answered the check (and, for a newer version, the update information).
  bool checkOk() const { return check_ok_; }
  // Returns true when a newer version was found and the service did not refuse it.
  bool hasNewVersion() const { return newer_; }
  // Copies the changes (HTML) and the version text the check settled on.
  void changesAndVersion(std::string& changes, std::string& version) const;
  void downloadUrl(std::string& url) const { url = info_.download; }
  void baseUrl(std::string& url) const { url = info_.baseurl; }
  // Copies "Official" or "Beta"; empty until a channel was chosen.
  void versionType(std::string& label) const { label = version_type_; }
  // Returns false once the service refused the update.
  bool updateAllowed() const { return update_allowed_; }

  // The id of the dialog's one recommendation slot, the picture beside the offer.
  static constexpr std::int32_t kPictureSlot = 2;

  // Adds the recommendation slot (kPictureSlot) when the configuration's update_temp_path exists; its pictures go to
  // update_temp_path + "adPixtureTemp/".
  void requestAdPicture();
  // Returns the service's recommendation for item.id (item filled), or false when no slot was added or the
  // service gave nothing usable.
  bool findAd(RecommendItem& item);

  // Returns true when `candidate` is not empty and compares greater than current_version byte by byte (unsigned
  // bytes, a proper prefix counting as smaller); false without a configuration. No numeric reading: 10.0 < 9.9.
  bool isNewerVersion(const std::string& candidate) const;
  // Returns the configuration's allow_beta; true without a configuration.
  bool allowBeta() const;
  // Returns the configuration's language_name; empty without a configuration.
  std::string languageName() const;

 private:
  bool check_ok_ = false;
  bool newer_ = false;
  UpdateInfo info_;
  ConfigAccess config_;  // before service_, which is made from the configuration's values
  ServiceFacade service_;
  std::string latest_version_;
  std::string version_type_;
  bool ad_slot_added_ = false;
  bool update_allowed_ = true;
};

// Returns true when `a` ≤ `b` in byte-wise order (unsigned bytes in turn, a proper prefix counting as smaller).
bool version_text_not_greater(const std::string& a, const std::string& b);
