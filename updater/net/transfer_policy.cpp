// The safety settings every transfer of the updater uses, and the checks on texts that come from the service.
#include "updater/net/transfer_policy.h"

#include <string>

#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/files/path_text.h"

namespace {

int trace_to_debug_output(CURL*, curl_infotype type, char* data, size_t size, void*) {
  // Only libcurl's own text lines: headers could carry proxy credentials, data is the payload.
  if (type != CURLINFO_TEXT || size == 0) return 0;
  platform::debug_output(("curl: " + std::string(data, size)).c_str());
  return 0;
}

bool starts_with_no_case(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equal_folded(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

bool apply_transfer_policy(CURL* handle) {
  if (handle == nullptr) return false;
  bool ok = true;
  ok &= curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // An empty proxy text switches off the http_proxy/https_proxy environment variables.
  ok &= curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  return ok;
}

bool route_transfer_trace_to_debug_output(CURL* handle) {
  if (handle == nullptr) return false;
  return curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, trace_to_debug_output) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L) == CURLE_OK;
}

bool is_web_address(const std::string& text) {
  std::size_t host_start = 0;
  if (starts_with_no_case(text, "http://")) {
    host_start = 7;
  } else if (starts_with_no_case(text, "https://")) {
    host_start = 8;
  } else {
    return false;
  }
  if (host_start >= text.size() || text[host_start] == '/') return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string service_address(const std::string& base, const char* endpoint) {
  return platform::with_final_separator(base) + endpoint;
}
