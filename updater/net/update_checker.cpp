// UpdateChecker: does the update service offer a newer version, on which channel, and may it be installed?
#include "updater/net/update_checker.h"

#include <cstring>

#include "updater/net/transfer_policy.h"
#include "updater/util/file_utils.h"
#include "updater/util/update_config.h"

namespace {

std::string text_or_empty(UpdateConfig* config, std::string UpdateConfig::*member) {
  return config != nullptr ? config->*member : std::string();
}

}  // namespace

bool version_text_not_greater(const std::string& a, const std::string& b) {
  // std::string compares chars, which are signed here; the versions compare as unsigned bytes.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int order = std::memcmp(a.data(), b.data(), n);
  if (order != 0) return order < 0;
  return a.size() <= b.size();
}

UpdateChecker::UpdateChecker(UpdateConfig* config)
    : service_(text_or_empty(config, &UpdateConfig::current_version),
               text_or_empty(config, &UpdateConfig::client_type),
               text_or_empty(config, &UpdateConfig::service_url)),
      config_(config) {}

void UpdateChecker::checkForUpdate() {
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
    latest_version_ = text_or_empty(config_, &UpdateConfig::current_version);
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
  config_->base_url = info_.baseurl;
  config_->download_url = info_.download;
}

void UpdateChecker::changesAndVersion(std::string& changes, std::string& version) const {
  changes = info_.changes;
  version = latest_version_;
}

void UpdateChecker::requestAdPicture() {
  if (config_ == nullptr) return;
  std::string folder = config_->update_temp_path;
  if (!folder_exists(folder.c_str())) return;
  folder += "adPixtureTemp/";
  service_.setAdTarget(folder, config_->language_name);
  service_.addRecommendSlot(2, service_address(service_.serviceUrl(), "recommend/"));
  ad_slot_added_ = true;
}

bool UpdateChecker::findAd(RecommendItem& item) {
  if (!ad_slot_added_) return false;
  return service_.findRecommendation(item);
}

bool UpdateChecker::isNewerVersion(const std::string& candidate) const {
  if (config_ == nullptr || candidate.empty()) return false;
  return !version_text_not_greater(candidate, config_->current_version);
}

bool UpdateChecker::allowBeta() const { return config_ == nullptr || config_->allow_beta; }

std::string UpdateChecker::languageName() const { return text_or_empty(config_, &UpdateConfig::language_name); }
