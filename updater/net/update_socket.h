// CZovSocketForUpdate: the process-wide client that sends the update service's requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "updater/net/proxy_settings.h"

// Performs the service requests over HttpRequest, one new request object per request, with a 30-second
// time-out, the answer cap of its kind (transfer_caps.h) and the proxy set through setProxy. One instance per
// process (see process_update_client()).
// Requests are serialised by an internal lock, so two threads may use the client. When transfers are stopped
// (transfer_cancel.h) a request ends within about a second and is not tried again.
class CZovSocketForUpdate {
 public:
  // `current_version` is sent as field "version" of the recommendation request.
  explicit CZovSocketForUpdate(const std::string& current_version);
  CZovSocketForUpdate(const CZovSocketForUpdate&) = delete;
  CZovSocketForUpdate& operator=(const CZovSocketForUpdate&) = delete;

  // Latest-versions request: multipart POST of the fields "C" and "V" to `address`, tried up to 3 times.
  // Returns the body of the first successful attempt (possibly empty); none when every attempt failed.
  std::optional<std::string> postLatestVersions(const std::string& C, const std::string& V,
                                                const std::string& address);
  // Update-information request: POST of "C", "V", "L", "S" to `address`, tried up to 3 times. Returns the body
  // of the first successful attempt (possibly empty); none when every attempt failed.
  std::optional<std::string> postUpdateInfo(const std::string& C, const std::string& V, const std::string& L,
                                            const std::string& address, const std::string& S);
  // Recommendation request: one POST of "client", "id", "lang", "version" to `address`. Returns the body, or
  // none when the request failed.
  std::optional<std::string> postRecommend(const std::string& client, const std::string& id,
                                           const std::string& lang, const std::string& address);
  // GETs `url` into `file_path` (up to 5 redirects). Returns true when the complete file is there.
  bool downloadFile(const std::string& url, const std::string& file_path);

  // Returns the answered flag: set by every request whose transfer succeeded; the latest-versions query of
  // ServiceFacade sets it to whether the service gave a usable answer.
  bool answered() const { return answered_.load(); }
  void setAnswered(bool value) { answered_.store(value); }
  // Copies all five proxy fields; later requests use them.
  void setProxy(const ProxySettings& proxy);

 private:
  std::optional<std::string> postWithRetries(const char* const names[], const std::string* const values[],
                                             int field_count, const std::string& address, int attempts,
                                             std::size_t answer_cap);

  std::string current_version_;
  std::atomic<bool> answered_{false};
  std::mutex request_lock_;  // guards proxy_ and serialises requests
  ProxySettings proxy_;
};

// Returns the process-wide client, creating it with `current_version` when none exists yet; later calls reuse it
// (their version is ignored). The client lives until the process ends.
std::shared_ptr<CZovSocketForUpdate> process_update_client(const std::string& current_version);
// Returns the process-wide client, or null when none has been created.
std::shared_ptr<CZovSocketForUpdate> existing_update_client();
