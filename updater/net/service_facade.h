// ServiceFacade: the update check's view of the update service (versions, update information, recommendations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/net/proxy_settings.h"
#include "updater/net/recommend_item.h"
#include "updater/net/update_info.h"

class CZovSocketForUpdate;

class ServiceFacade {
 public:
  // `service_url` is the service's base address (the configuration's service_url); the endpoints "version/",
  // "update/" and "recommend/" are appended to it. Creates the process-wide client when none exists yet.
  ServiceFacade(const std::string& current_version, const std::string& client_type,
                const std::string& service_url);

  // Asks the service for the latest official and beta version texts (POST to base + "version/" with the fields
  // C and V). Sets the client's answered flag to whether a usable answer came, and keeps both texts (empty when
  // there was none).
  void fetchLatestVersions();
  // Returns the process-wide client's answered flag.
  bool serviceAnswered() const;
  // Returns the text kept by the last fetchLatestVersions() for channel 0 (official) or 1 (beta); empty for
  // another channel or when none is kept.
  std::string latestVersion(std::int32_t channel) const;

  // Update-information request to info.update_url. Returns false when no answer came or the answer has no root
  // element (info unchanged); true otherwise, with info filled from the answer.
  bool requestUpdateInfo(UpdateInfo& info);

  // Stores the folder of the recommendation pictures and the language of new slots.
  void setAdTarget(const std::string& ad_folder, const std::string& language);
  // Appends a slot with `id`, the facade's language and `request_url`.
  void addRecommendSlot(std::int32_t id, const std::string& request_url);
  // Looks up the first slot with item.id; false when there is none (item unchanged). A slot without an image
  // address asks the service first. Returns true when the slot has (or now got) a usable answer; item becomes a
  // copy of the slot.
  bool findRecommendation(RecommendItem& item);
  // Recommendation request for `item`; fetches the named picture into the ad folder unless it is there already.
  // Returns true when the service gave a usable answer.
  bool requestRecommendation(RecommendItem& item);

  // Copies `proxy` into the process-wide client. Returns false when no client exists yet.
  static bool setProxy(const ProxySettings& proxy);

  const std::string& serviceUrl() const { return service_url_; }

 private:
  std::string language_;
  std::string ad_folder_;
  std::string current_version_;
  std::string client_type_;
  std::string service_url_;
  std::vector<RecommendItem> slots_;
  std::string latest_official_;
  std::string latest_beta_;
  std::shared_ptr<CZovSocketForUpdate> client_;
};
