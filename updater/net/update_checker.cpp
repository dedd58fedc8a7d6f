// UpdateChecker: does the update service offer a newer version, on which channel, and may it be installed?
#include "updater/net/update_checker.h"

#include <cstring>

#include "install/file_utils.h"
#include "install/update_config.h"
#include "updater/net/transfer_cancel.h"
#include "updater/net/transfer_policy.h"

bool version_text_not_greater(const std::string& a, const std::string& b) {
  // std::string compares chars, which are signed here; the versions compare as unsigned bytes.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int order = std::memcmp(a.data(), b.data(), n);
  if (order != 0) return order < 0;
  return a.size() <= b.size();
}

namespace {

// A text of the configuration, read under its lock; empty without a configuration.
std::string config_text(const ConfigAccess& config, std::string UpdateConfig::*member) {
  return config.read(std::string(), [member](const UpdateConfig& c) { return c.*member; });
}

}  // namespace

UpdateChecker::UpdateChecker(UpdateConfig* config, std::mutex* config_lock)
    : config_(config, config_lock),
      service_(config_text(config_, &UpdateConfig::current_version), config_text(config_, &UpdateConfig::client_type),
               config_text(config_, &UpdateConfig::service_url)) {}

void UpdateChecker::checkForUpdate() {
  // A new check: the stop of an earlier one (out of time) no longer holds.
  transfer_cancel::allow();
  service_.fetchLatestVersions();
  if (!service_.serviceAnswered()) return;
  check_ok_ = true;

  const std::string official = service_.latestVersion(0);
  const std::string beta = service_.latestVersion(1);
  std::string candidate;
  if (allowBeta() && (official.empty() || version_text_not_greater(official, beta))) {
    candidate = beta;
    info_.channel = 1;
    version_type_ = "Beta";
  } else if (allowBeta() || !official.empty()) {
    candidate = official;
    info_.channel = 0;
    version_type_ = "Official";
  } else {
    return;
  }

  if (!isNewerVersion(candidate)) {
    latest_version_ = config_text(config_, &UpdateConfig::current_version);
    newer_ = false;
    return;
  }
  newer_ = true;
  latest_version_ = candidate;
  info_.language = languageName();
  info_.update_url = service_address(service_.serviceUrl(), "update/");
  info_.S.clear();
  check_ok_ = service_.requestUpdateInfo(info_);
  if (info_.deny == "1") {
    update_allowed_ = false;
    newer_ = false;
  }
  // Copied whatever the outcome: the update engine reads these addresses from the configuration only.
  config_.with([this](UpdateConfig& c) {
    c.base_url = info_.baseurl;
    c.download_url = info_.download;
  });
}

void UpdateChecker::changesAndVersion(std::string& changes, std::string& version) const {
  changes = info_.changes;
  version = latest_version_;
}

void UpdateChecker::requestAdPicture() {
  std::string folder, language;
  const bool configured = config_.with([&](const UpdateConfig& c) {
    folder = c.update_temp_path;
    language = c.language_name;
  });
  if (!configured) return;
  if (!folder_exists(folder.c_str())) return;
  folder += "adPixtureTemp/";
  service_.setAdTarget(folder, language);
  service_.addRecommendSlot(kPictureSlot, service_address(service_.serviceUrl(), "recommend/"));
  ad_slot_added_ = true;
}

bool UpdateChecker::findAd(RecommendItem& item) {
  if (!ad_slot_added_) return false;
  return service_.findRecommendation(item);
}

bool UpdateChecker::isNewerVersion(const std::string& candidate) const {
  if (!config_.present() || candidate.empty()) return false;
  const std::string installed = config_text(config_, &UpdateConfig::current_version);
  return !version_text_not_greater(candidate, installed);
}

bool UpdateChecker::allowBeta() const {
  return config_.read(true, [](const UpdateConfig& c) { return c.allow_beta; });
}

std::string UpdateChecker::languageName() const { return config_text(config_, &UpdateConfig::language_name); }
