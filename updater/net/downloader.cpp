// Downloader: fetches the files of an update run into the download folder, resuming partial files.
#include "updater/net/downloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "install/file_utils.h"
#include "shared/log/log.h"
#include "updater/net/curl_global.h"
#include "updater/net/transfer_cancel.h"
#include "updater/net/transfer_caps.h"
#include "updater/net/transfer_common.h"
#include "updater/net/transfer_policy.h"
#include "updater/util/scheduled_files.h"

namespace {

using transfer_common::FileHolder;
using transfer_common::header_named;
using transfer_common::is_success_status;

// What the callbacks of one running transfer share.
struct Transfer {
  CURL* handle;
  UpdateItem* item;
  std::mutex* item_lock;
  std::FILE* file;
  std::int64_t resume;
  std::int64_t received = 0;
  std::int64_t limit = 0;      // largest final size: Downloader::sizeLimit of the item
  long refused_status = 0;     // an error status whose body was not stored
  bool oversize = false;       // the server sent (or announced) more than the limit
  std::int64_t range_total = -1;  // total length named by the last Content-Range header; -1 when none
};

// Length of a file, measured by opening it; -1 when it cannot be opened.
std::int64_t file_length(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return -1;
  return static_cast<std::int64_t>(file.tellg());
}

// Number after the header name, skipping blanks; -1 when there is none.
std::int64_t header_number(const char* line, std::size_t length, std::size_t from) {
  std::string value(line + from, length - from);
  std::size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos || value[i] < '0' || value[i] > '9') return -1;
  return std::strtoll(value.c_str() + i, nullptr, 10);
}

// Header callback of a download: tracks the total of "Content-Range: bytes a-b/N" or "bytes */N" of the final
// answer (each status line starts a new answer, as after a redirect).
std::size_t transfer_header(char* line, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (header_named(line, n, "http/")) {
    transfer->range_total = -1;
  } else if (header_named(line, n, "content-range:")) {
    const std::string value(line, n);
    const std::size_t slash = value.find('/');
    if (slash != std::string::npos) transfer->range_total = header_number(line, n, slash + 1);
  }
  return n;
}

}  // namespace

Downloader::Downloader(std::vector<UpdateItem>& items, std::mutex& item_lock)
    : handle_(curl_global_ready() ? curl_easy_init() : nullptr), items_(items), item_lock_(item_lock) {}

Downloader::~Downloader() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

void Downloader::cancel(bool flag) {
  if (flag) {
    transfer_cancel::stop_all();
  } else {
    transfer_cancel::allow();
  }
}

std::int64_t Downloader::sizeLimit(const UpdateItem& item) {
  if (!item.size_unknown && item.total >= 1) return static_cast<std::int64_t>(item.total);
  return item.size_cap > 0 ? item.size_cap : transfer_caps::unknown_size_file;
}

bool Downloader::checkComplete(UpdateItem& item) {
  std::string path;
  double total;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    path = item.folder + item.name;
    total = item.total;
  }
  if (!path_exists(path.c_str())) return false;
  const std::int64_t size = file_length(path);
  if (size >= 0 && (total == 0 || static_cast<double>(size) == total)) {
    std::lock_guard<std::mutex> hold(item_lock_);
    item.valid = true;
    item.done = true;
    return true;
  }
  delete_file_or_schedule(path.c_str());
  return false;
}

bool Downloader::checkPartial(UpdateItem& item, std::int64_t& size) {
  std::lock_guard<std::mutex> hold(item_lock_);
  const std::string partial = item.folder + item.name + kPartialSuffix;
  if (!path_exists(partial.c_str())) return false;
  const std::int64_t length = file_length(partial);
  if (length < 0) return false;
  size = length;
  const bool within_total = item.total < 1 || static_cast<double>(length) <= item.total;
  if (within_total && length <= sizeLimit(item)) {
    item.resume_offset = static_cast<double>(length);
    return true;
  }
  return false;
}

void Downloader::finishItem(UpdateItem& item) {
  std::lock_guard<std::mutex> hold(item_lock_);
  const std::string partial = item.folder + item.name + kPartialSuffix;
  const std::string final_path = item.folder + item.name;
  if (!path_exists(partial.c_str())) return;
  const std::int64_t length = file_length(partial);
  // A server that names no length for an item of unknown size: the completed transfer sets the size.
  if (item.size_unknown && item.total < 1 && length >= 0) item.total = static_cast<double>(length);
  if (length >= 0 && static_cast<double>(length) == item.total) item.valid = true;
  if (std::rename(partial.c_str(), final_path.c_str()) != 0) {
    item.valid = false;
    log_printf("Cannot rename the downloaded file: %s\n", item.name.c_str());
    return;
  }
  item.done = true;
}

std::size_t Downloader::writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n == 0 || transfer_cancel::stopped()) return 0;
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success_status(status)) {
    // An error page is never stored as the file.
    transfer->refused_status = status;
    return 0;
  }
  // libcurl only compares announced lengths with its maximum; this holds whatever the server sends.
  if (transfer->resume + transfer->received + static_cast<std::int64_t>(n) > transfer->limit) {
    transfer->oversize = true;
    return 0;
  }
  const std::size_t written = std::fwrite(data, 1, n, transfer->file);
  transfer->received += static_cast<std::int64_t>(written);
  return written;
}

int Downloader::progressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  {
    std::lock_guard<std::mutex> hold(*transfer->item_lock);
    UpdateItem& item = *transfer->item;
    item.done_bytes = item.resume_offset + static_cast<double>(dlnow);
    // The length of an error page is not the item's size.
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (is_success_status(status) && item.size_unknown && dltotal > 0 &&
        (item.total < 1 || static_cast<double>(dltotal) > item.total)) {
      item.total = item.resume_offset + static_cast<double>(dltotal);
    }
  }
  // Ending here, not only in the write callback, lets a cancel stop a transfer that receives nothing.
  return transfer_cancel::stopped() ? 1 : 0;
}

std::size_t Downloader::headerCallback(char* line, std::size_t size, std::size_t count, void* length) {
  const std::size_t n = size * count;
  if (header_named(line, n, "content-length:")) {
    const std::int64_t value = header_number(line, n, std::strlen("content-length:"));
    if (value >= 0) *static_cast<std::int64_t*>(length) = value;
  }
  return n;
}

Downloader::Outcome Downloader::transfer(std::size_t index, std::int64_t resume) {
  UpdateItem& item = items_[index];
  std::string partial, name, url;
  Transfer state{handle_, &item, &item_lock_, nullptr, resume};
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    partial = item.folder + item.name + kPartialSuffix;
    name = item.name;
    url = item.url;
    item.resume_offset = static_cast<double>(resume);
    item.done_bytes = static_cast<double>(resume);
    item.oversize = false;
    state.limit = sizeLimit(item);
  }
  curl_easy_reset(handle_);  // keeps the open connections; options start from the defaults again
  // Without the policy (http/https only, certificates checked) nothing is fetched, and the partial file is kept.
  if (!apply_transfer_policy(handle_)) {
    log_printf("Failed download file: %s, error code is: transfer settings refused\n", name.c_str());
    return Outcome::failed;
  }
  FileHolder file(std::fopen(partial.c_str(), resume > 0 ? "ab+" : "wb+"));
  if (!file) {
    std::perror(nullptr);
    return Outcome::cannot_open;
  }
  state.file = file.get();

  route_transfer_trace_to_debug_output(handle_);
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, limits_.connect_timeout_seconds);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, limits_.low_speed_seconds);
  curl_easy_setopt(handle_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume));
  // The whole limit, not what remains after the offset: a server that ignores the range announces the whole
  // file, and must reach the range check (which starts the file afresh) rather than fail here.
  curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(state.limit));
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Downloader::writeCallback);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, transfer_header);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Downloader::progressCallback);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);

  log_printf("Start download file: %s\n", name.c_str());
  const CURLcode code = curl_easy_perform(handle_);
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  const bool closed = std::fclose(file.release()) == 0;

  if (code == CURLE_RANGE_ERROR && resume > 0) {
    log_printf("Server ignored the resume of %s; downloading it afresh.\n", name.c_str());
    return Outcome::range_ignored;
  }
  char reason[96] = "";
  bool drop_partial = false;
  if (code == CURLE_OK && closed && status == 416 && resume > 0) {
    // The range starts at the end of the file: the partial file is complete when its length is the server's
    // length (or, when the server names none, the expected size).
    double total;
    {
      std::lock_guard<std::mutex> hold(item_lock_);
      total = item.total;
      if (state.range_total >= 0 && item.size_unknown) item.total = static_cast<double>(state.range_total);
    }
    const bool complete = state.range_total >= 0 ? state.range_total == resume
                                                 : (total >= 1 && static_cast<double>(resume) == total);
    if (!complete) {
      std::snprintf(reason, sizeof reason, "HTTP status 416 for a partial file of %lld bytes",
                    static_cast<long long>(resume));
      drop_partial = true;
    }
  } else if (code == CURLE_OK && closed && !is_success_status(status)) {
    std::snprintf(reason, sizeof reason, "HTTP status %ld", status);
  } else if (code == CURLE_OK && !closed) {
    std::snprintf(reason, sizeof reason, "%s", curl_easy_strerror(CURLE_WRITE_ERROR));
  } else if (code != CURLE_OK) {
    if (state.refused_status != 0) {
      std::snprintf(reason, sizeof reason, "HTTP status %ld", state.refused_status);
    } else if (state.oversize || code == CURLE_FILESIZE_EXCEEDED) {
      std::snprintf(reason, sizeof reason, "more data than the %lld bytes allowed",
                    static_cast<long long>(state.limit));
      drop_partial = true;  // it is not the file expected, and must not be resumed
      std::lock_guard<std::mutex> hold(item_lock_);
      item.oversize = true;
    } else {
      std::snprintf(reason, sizeof reason, "%s", curl_easy_strerror(code));
    }
  }
  if (reason[0] != '\0') {
    if (drop_partial) std::remove(partial.c_str());
    log_printf("Failed download file: %s, error code is: %s\n", name.c_str(), reason);
    return Outcome::failed;
  }
  finishItem(item);
  // Success is logged by the caller once the file passed its checks; here only what arrived.
  bool valid;
  double total;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    valid = item.valid;
    total = item.total;
  }
  if (valid) {
    log_printf("Downloaded file: %s, %.0f bytes\n", name.c_str(), total);
  } else {
    log_printf("Failed download file: %s, error code is: not the expected %.0f bytes\n", name.c_str(), total);
  }
  return Outcome::finished;
}

int Downloader::run() {
  if (handle_ == nullptr) return 0;
  // First pass: the progress display starts from what is already on disk.
  for (UpdateItem& item : items_) {
    std::int64_t size = 0;
    if (checkComplete(item)) {
      std::lock_guard<std::mutex> hold(item_lock_);
      item.done_bytes = item.total;
    } else if (checkPartial(item, size)) {
      std::lock_guard<std::mutex> hold(item_lock_);
      item.done_bytes = static_cast<double>(size);
    }
  }
  for (std::size_t index = 0; index < items_.size(); ++index) {
    UpdateItem& item = items_[index];
    {
      std::lock_guard<std::mutex> hold(item_lock_);
      if (item.done) continue;
    }
    if (checkComplete(item)) continue;
    std::int64_t size = 0;
    const std::int64_t resume = checkPartial(item, size) ? size : 0;
    Outcome outcome = transfer(index, resume);
    if (outcome == Outcome::range_ignored) outcome = transfer(index, 0);
    if (outcome == Outcome::cannot_open) break;
  }
  return 0;
}

void Downloader::querySizes() {
  if (handle_ == nullptr) return;
  for (UpdateItem& item : items_) {
    std::int64_t length = 0;
    std::string url;
    {
      std::lock_guard<std::mutex> hold(item_lock_);
      url = item.url;
    }
    curl_easy_reset(handle_);
    if (!apply_transfer_policy(handle_)) continue;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Downloader::headerCallback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &length);
    long status = 0;
    if (curl_easy_perform(handle_) == CURLE_OK &&
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && is_success_status(status)) {
      std::lock_guard<std::mutex> hold(item_lock_);
      item.total = static_cast<double>(length);
    }
  }
}
