// HttpRequest: one multipart POST or one GET into a file over a libcurl easy handle.
#include "updater/net/http_request.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>

#include "shared/log/log.h"
#include "updater/net/curl_global.h"
#include "updater/net/transfer_cancel.h"
#include "updater/net/transfer_common.h"
#include "updater/net/transfer_policy.h"

namespace {

using transfer_common::FileHolder;
using transfer_common::is_success_status;

constexpr std::size_t text_buffer_size = 260;  // "%s:%s" proxy texts are cut to 259 characters

// Where post() collects the answer, with the cap the write callback enforces.
struct ResponseSink {
  std::vector<char>* buffer;
  std::size_t cap;
};

// Where getToFile() writes, with its size cap.
struct FileSink {
  std::FILE* file;
  std::int64_t written;
  std::int64_t cap;
};

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t n = size * count;
  if (n == 0) return 0;
  if (sink->written + static_cast<std::int64_t>(n) > sink->cap) return 0;
  const std::size_t done = std::fwrite(data, 1, n, sink->file);
  sink->written += static_cast<std::int64_t>(done);
  return done;
}

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimeHolder = std::unique_ptr<curl_mime, MimeDeleter>;

// snprintf cuts the joined text to fit the buffer and always ends it with a zero. For example,
// "proxy" and "8080" give "proxy:8080". The result is returned as a new string, and libcurl copies
// string options, so the temporary may die right after setopt.
std::string joined_text(const std::string& first, const std::string& second) {
  char buffer[text_buffer_size];
  std::snprintf(buffer, sizeof buffer, "%s:%s", first.c_str(), second.c_str());
  return buffer;
}

// The transfer ends, like the downloads, when the updater stops all transfers (a check out of time).
void stop_with_the_others(CURL* handle) {
  // NOPROGRESS must be 0, or libcurl never calls the transfer-info function. The data pointer is
  // null because end_when_stopped is passed no per-transfer state.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &transfer_cancel::end_when_stopped);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
}

// Runs the transfer; libcurl is C and never throws, but a callback of ours could run out of memory.
CURLcode perform(CURL* handle) {
  try {
    return curl_easy_perform(handle);
  } catch (...) {
    log_printf("exception at curl_easy_perform\n");
    // Any exception that escapes a callback is turned into a failure code, so callers log it and
    // return false like any other libcurl error.
    return CURLE_FAILED_INIT;
  }
}

}  // namespace

// A handle is made only once libcurl's global setup is ready. A handle the transfer policy cannot
// be applied to is freed, so every method then fails or does nothing. The response starts as one
// zero byte, so responseText() works before any post().
HttpRequest::HttpRequest() : handle_(curl_global_ready() ? curl_easy_init() : nullptr) {
  response_.push_back('\0');
  if (handle_ != nullptr && !apply_transfer_policy(static_cast<CURL*>(handle_))) {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = nullptr;
  }
}

HttpRequest::~HttpRequest() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void HttpRequest::addFormField(const std::string& name, const std::string& value, bool is_file) {
  fields_.push_back(FormField{name, value, is_file});
}

void HttpRequest::setProxyType(std::int32_t type) {
  static const long proxy_types[] = {CURLPROXY_HTTP, CURLPROXY_SOCKS5, CURLPROXY_SOCKS4A, CURLPROXY_SOCKS4};
  // Types 0 to 3 index proxy_types. Any other type returns early and leaves the earlier setting on
  // the handle.
  if (handle_ == nullptr || type < 0 || type > 3) return;
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_PROXYTYPE, proxy_types[type]);
}

void HttpRequest::setProxy(const std::string& host, const std::string& port) {
  if (handle_ == nullptr) return;
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_PROXY, joined_text(host, port).c_str());
}

void HttpRequest::setProxyCredentials(const std::string& user, const std::string& password) {
  if (handle_ == nullptr) return;
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_PROXYUSERPWD, joined_text(user, password).c_str());
}

// The cap is checked before the append, so the buffer never grows past it. For example, with a cap
// of 10, 8 bytes held and a chunk of 4, 12 > 10 gives 0, and libcurl ends the transfer with a
// write error. A failed allocation also returns 0, so the exception never passes through libcurl.
std::size_t HttpRequest::writeCallback(char* data, std::size_t size, std::size_t count, void* sink) {
  auto* response = static_cast<ResponseSink*>(sink);
  const std::size_t n = size * count;
  if (n == 0) return 0;
  if (response->buffer->size() + n > response->cap) return 0;
  try {
    response->buffer->insert(response->buffer->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

bool HttpRequest::post() {
  if (handle_ == nullptr) return false;
  CURL* handle = static_cast<CURL*>(handle_);
  // Clearing first makes the cap count only this call's bytes; the closing zero is appended after
  // the transfer and is not counted.
  response_.clear();
  status_ = 0;
  if (transfer_cancel::stopped()) {
    // Even a post that never starts keeps the rule that the response ends with a zero byte.
    response_.push_back('\0');
    log_printf("error curl post: %s\n", curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    return false;
  }

  // The sink lives on this call's stack; WRITEDATA is reset below so the handle keeps no pointer
  // to it.
  ResponseSink sink{&response_, answer_cap_};
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Lets libcurl refuse an answer whose announced size passes the cap before its body arrives. The
  // write callback still enforces the cap when no size is announced.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer_cap_));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpRequest::writeCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout_ > 0 ? static_cast<long>(timeout_) : 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
  stop_with_the_others(handle);

  MimeHolder form(curl_mime_init(handle));
  bool form_ok = form != nullptr;
  // The first part that cannot be added, named or filled stops the loop. The request is then not
  // sent and fails as CURLE_OUT_OF_MEMORY.
  for (const FormField& field : fields_) {
    if (!form_ok) break;
    curl_mimepart* part = curl_mime_addpart(form.get());
    form_ok = part != nullptr && curl_mime_name(part, field.name.c_str()) == CURLE_OK &&
              (field.is_file ? curl_mime_filedata(part, field.value.c_str())
                             : curl_mime_data(part, field.value.data(), field.value.size())) == CURLE_OK;
  }
  CURLcode code = CURLE_OUT_OF_MEMORY;
  if (form_ok) {
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    code = perform(handle);
    // The status is read even after a failed transfer; it stays 0 when no answer arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status_);
  }
  // The form dies with this call; the handle must not keep pointing at it for a later post().
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  response_.push_back('\0');

  if (code != CURLE_OK) {
    log_printf("error curl post: %s\n", curl_easy_strerror(code));
    return false;
  }
  // A transfer that completes with a non-2xx status still fails.
  if (!is_success_status(status_)) {
    log_printf("error curl post: HTTP status %ld\n", status_);
    return false;
  }
  return true;
}

bool HttpRequest::getToFile() {
  if (handle_ == nullptr) return false;
  CURL* handle = static_cast<CURL*>(handle_);
  status_ = 0;
  const std::string partial = output_file_ + "_temp";
  if (transfer_cancel::stopped()) {
    log_printf("error curl get: %s\n", curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    return false;
  }
  // The partial file is opened before any transfer; when it cannot be created, the call returns
  // false without logging.
  FileHolder file(std::fopen(partial.c_str(), "wb"));
  if (!file) return false;

  // The cap counts bytes actually written, starting from 0 for each call.
  FileSink sink{file.get(), 0, transfer_caps::picture_file};
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  // An error status ends the transfer before any of its body is written.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer_caps::picture_file));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout_ > 0 ? static_cast<long>(timeout_) : 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  stop_with_the_others(handle);

  CURLcode code = perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status_);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  // release() hands the file to fclose, so the holder does not close it again. A failed close
  // means buffered bytes may be lost, so it counts as a write error.
  const bool closed = std::fclose(file.release()) == 0;

  // The checks run in order, and the first failure decides the logged error. The rename is tried
  // only when the transfer, the status and the close all succeeded.
  if (code == CURLE_OK && !is_success_status(status_)) code = CURLE_HTTP_RETURNED_ERROR;
  if (code == CURLE_OK && !closed) code = CURLE_WRITE_ERROR;
  if (code == CURLE_OK && std::rename(partial.c_str(), output_file_.c_str()) != 0) code = CURLE_WRITE_ERROR;
  if (code != CURLE_OK) {
    // The partial file is removed after any failure, including a failed rename, so no file named
    // output path + "_temp" remains.
    std::remove(partial.c_str());
    log_printf("error curl get: %s\n", curl_easy_strerror(code));
    return false;
  }
  return true;
}
