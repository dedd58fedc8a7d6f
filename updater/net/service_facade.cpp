// ServiceFacade: the update check's view of the update service (versions, update information, recommendations).
#include "updater/net/service_facade.h"

#include <cstdio>

#include "install/file_utils.h"
#include "install/plain_name.h"
#include "shared/log/log.h"
#include "updater/net/service_answers.h"
#include "updater/net/transfer_policy.h"
#include "updater/net/update_socket.h"

namespace {

// The part of an image address after its last "/" or "\\", whichever comes later; the whole text without either.
std::string image_file_name(const std::string& url) {
  const std::size_t cut = url.find_last_of("/\\");
  return cut == std::string::npos ? url : url.substr(cut + 1);
}

}  // namespace

ServiceFacade::ServiceFacade(const std::string& current_version, const std::string& client_type,
                             const std::string& service_url)
    : current_version_(current_version),
      client_type_(client_type),
      service_url_(service_url),
      client_(process_update_client(current_version)) {}

void ServiceFacade::fetchLatestVersions() {
  // Both texts are cleared first, so after a missing or unusable answer latestVersion() returns
  // empty rather than the previous fetch's texts.
  latest_official_.clear();
  latest_beta_.clear();
  const auto answer =
      client_->postLatestVersions(client_type_, current_version_, service_address(service_url_, "version/"));
  LatestVersions versions;
  // With no answer, read_versions_answer is never called; an answer that parses but holds a
  // version text that is not a plain name also counts as unusable.
  const bool usable = answer.has_value() && read_versions_answer(*answer, versions);
  // The flag is written on every call, false included, before the early return.
  client_->setAnswered(usable);
  if (!usable) return;
  latest_official_ = versions.official;
  latest_beta_ = versions.beta;
  log_printf("Latest versions: official %s, beta %s\n", latest_official_.c_str(), latest_beta_.c_str());
}

bool ServiceFacade::serviceAnswered() const { return client_->answered(); }

// Any other channel, such as -1 or 2, yields an empty string.
std::string ServiceFacade::latestVersion(std::int32_t channel) const {
  if (channel == 0) return latest_official_;
  if (channel == 1) return latest_beta_;
  return std::string();
}

bool ServiceFacade::requestUpdateInfo(UpdateInfo& info) {
  // The version sent is the text kept for info.channel, so without an earlier successful
  // fetchLatestVersions() an empty version goes out.
  const auto answer =
      client_->postUpdateInfo(client_type_, latestVersion(info.channel), info.language, info.update_url, info.S);
  if (!answer) return false;
  return read_update_info_answer(*answer, info);
}

void ServiceFacade::setAdTarget(const std::string& ad_folder, const std::string& language) {
  ad_folder_ = ad_folder;
  language_ = language;
}

// The language is copied when the slot is added, so setAdTarget() must come first; a later call
// leaves existing slots as they are.
void ServiceFacade::addRecommendSlot(std::int32_t id, const std::string& request_url) {
  RecommendItem item;
  item.id = id;
  item.language = language_;
  item.request_url = request_url;
  slots_.push_back(item);
}

bool ServiceFacade::findRecommendation(RecommendItem& item) {
  // Only the first slot with a matching id is used; later slots with the same id are never
  // reached.
  for (RecommendItem& slot : slots_) {
    if (slot.id != item.id) continue;
    // A slot that already has an image address is reused without a request; one without an
    // address, also after an empty ad folder, asks the service again on each call.
    const bool found = !slot.image_url.empty() || requestRecommendation(slot);
    // The slot, as the request may have updated it, is copied out even when found is false.
    item = slot;
    return found;
  }
  return false;
}

bool ServiceFacade::requestRecommendation(RecommendItem& item) {
  log_printf("connect 0 : start.\n");
  char id_text[16];
  // The longest int32 text, "-2147483648", is 11 characters plus the terminator, so 16 bytes
  // always suffice.
  std::snprintf(id_text, sizeof id_text, "%d", item.id);
  const auto answer = client_->postRecommend(client_type_, id_text, item.language, item.request_url);

  // The code stays 0 when no answer came, so the log shows "id:0" for that and "id:-1" for a
  // refused answer.
  int code = 0;
  RecommendAnswer read;
  if (answer) code = read_recommend_answer(*answer, read);
  // The picture's name becomes a file in the ad folder and the link is opened in a browser: an answer whose
  // name is not a plain file name, or whose link is no web address, is not used at all.
  if (code == 1 && read.has_image && !read.image_url.empty() &&
      !is_plain_file_name(image_file_name(read.image_url))) {
    code = -1;
  }
  if (code == 1 && read.has_link && !is_web_address(read.link_url)) code = -1;

  if (code == 1) {
    // Without an ad folder the picture is not taken at all and item.image_url keeps its old value.
    if (read.has_image && !ad_folder_.empty()) {
      // An empty img element keeps the slot's previous address.
      if (!read.image_url.empty()) item.image_url = read.image_url;
      // The folder is made before the path check, so the download has somewhere to write.
      if (!folder_exists(ad_folder_.c_str())) make_folders(ad_folder_.c_str());
      if (!item.image_url.empty()) {
        const std::string path = ad_folder_ + image_file_name(item.image_url);
        // A file already at that path is used as it is, with no download and no check of its
        // content.
        if (path_exists(path.c_str())) {
          item.local_image_path = path;
        } else if (client_->downloadFile(item.image_url, path) && path_exists(path.c_str())) {
          item.local_image_path = path;
        }
      }
    }
    // The link and title change only when their element had text; otherwise the slot keeps earlier
    // values.
    if (read.has_link) item.link_url = read.link_url;
    if (read.has_title) item.title = read.title;
  }
  char result_text[32];
  // Two int32 texts and a colon need at most 23 bytes; id 2 with code 1 logs "connect 0 : 2:1".
  std::snprintf(result_text, sizeof result_text, "%d:%d", item.id, code);
  log_printf("connect 0 : %s\n", result_text);
  return code == 1;
}

bool ServiceFacade::setProxy(const ProxySettings& proxy) {
  // Being static, it reaches the client through existing_update_client() instead of client_, and
  // fails before any facade has created one.
  const auto client = existing_update_client();
  if (!client) return false;
  client->setProxy(proxy);
  return true;
}
