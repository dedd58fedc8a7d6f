// CZovSocketForUpdate: the process-wide client that sends the update service's requests.
#include "updater/net/update_socket.h"

#include "shared/log/log.h"
#include "updater/net/http_request.h"
#include "updater/net/transfer_cancel.h"
#include "updater/net/transfer_caps.h"

namespace {

// Passed to setTimeout of every request object this client makes, the POSTs and the file download
// alike.
constexpr std::int32_t request_timeout_seconds = 30;
// Tries for the latest-versions and update-information requests; the recommendation request is
// sent once.
constexpr int post_attempts = 3;

// Guards client_slot; the slot is only ever filled, never reset, so once created the client stays
// for the process.
std::mutex client_slot_lock;
std::shared_ptr<CZovSocketForUpdate> client_slot;

// Applies the proxy when its type is HTTP or SOCKS5 and a host is set; the SOCKS4 kinds are not used here.
void apply_proxy(HttpRequest& request, const ProxySettings& proxy) {
  // Any other type, or an empty host, leaves the request without a proxy from here.
  if ((proxy.type != 0 && proxy.type != 1) || proxy.host.empty()) return;
  request.setProxyType(proxy.type);
  request.setProxy(proxy.host, proxy.port);
  request.setProxyCredentials(proxy.user, proxy.password);
}

}  // namespace

CZovSocketForUpdate::CZovSocketForUpdate(const std::string& current_version) : current_version_(current_version) {}

void CZovSocketForUpdate::setProxy(const ProxySettings& proxy) {
  std::lock_guard<std::mutex> hold(request_lock_);
  proxy_ = proxy;
}

std::optional<std::string> CZovSocketForUpdate::postWithRetries(const char* const names[],
                                                                const std::string* const values[],
                                                                int field_count, const std::string& address,
                                                                int attempts, std::size_t answer_cap) {
  // Held across every attempt, so a second thread's request or a setProxy call waits until this
  // whole exchange ends.
  std::lock_guard<std::mutex> hold(request_lock_);
  HttpRequest request;
  request.setRequestUrl(address);
  request.setTimeout(request_timeout_seconds);
  request.setAnswerCap(answer_cap);
  apply_proxy(request, proxy_);
  // names[i] pairs with *values[i]; field_count must not exceed either array.
  for (int i = 0; i < field_count; ++i) request.addFormField(names[i], *values[i], false);
  // A stopped request is not tried again: the updater has given up on this exchange.
  for (int attempt = 0; attempt < attempts && !transfer_cancel::stopped(); ++attempt) {
    if (request.post()) {
      // Only a success sets the flag; a failed exchange leaves whatever an earlier request or
      // setAnswered stored.
      answered_.store(true);
      // The first success ends the loop, even with an empty body.
      return request.responseText();
    }
  }
  return std::nullopt;
}

std::optional<std::string> CZovSocketForUpdate::postLatestVersions(const std::string& C, const std::string& V,
                                                                   const std::string& address) {
  // Two names and two values, matching the field_count of 2 below.
  static const char* const names[] = {"C", "V"};
  const std::string* const values[] = {&C, &V};
  log_printf("Get latest versions start\n");
  return postWithRetries(names, values, 2, address, post_attempts, transfer_caps::versions_answer);
}

std::optional<std::string> CZovSocketForUpdate::postUpdateInfo(const std::string& C, const std::string& V,
                                                               const std::string& L, const std::string& address,
                                                               const std::string& S) {
  static const char* const names[] = {"C", "V", "L", "S"};
  const std::string* const values[] = {&C, &V, &L, &S};
  log_printf("Get update info start\n");
  return postWithRetries(names, values, 4, address, post_attempts, transfer_caps::update_info_answer);
}

std::optional<std::string> CZovSocketForUpdate::postRecommend(const std::string& client, const std::string& id,
                                                              const std::string& lang,
                                                              const std::string& address) {
  static const char* const names[] = {"client", "id", "lang", "version"};
  // "version" always comes from the text given at construction, not from the caller.
  const std::string* const values[] = {&client, &id, &lang, &current_version_};
  // A single attempt: a failed recommendation is not retried.
  return postWithRetries(names, values, 4, address, 1, transfer_caps::recommend_answer);
}

bool CZovSocketForUpdate::downloadFile(const std::string& url, const std::string& file_path) {
  // Serialised with the POSTs by the same lock; one attempt, no retry loop here.
  std::lock_guard<std::mutex> hold(request_lock_);
  HttpRequest request;
  request.setRequestUrl(url);
  request.setTimeout(request_timeout_seconds);
  request.setOutputFile(file_path);
  apply_proxy(request, proxy_);
  return request.getToFile();
}

std::shared_ptr<CZovSocketForUpdate> process_update_client(const std::string& current_version) {
  std::lock_guard<std::mutex> hold(client_slot_lock);
  // Created under the slot lock, so two threads calling at once still share one instance.
  if (!client_slot) client_slot = std::make_shared<CZovSocketForUpdate>(current_version);
  return client_slot;
}

std::shared_ptr<CZovSocketForUpdate> existing_update_client() {
  std::lock_guard<std::mutex> hold(client_slot_lock);
  // A copy taken under the lock; null until process_update_client has run.
  return client_slot;
}
