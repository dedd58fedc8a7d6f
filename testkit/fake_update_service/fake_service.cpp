// zovtest::FakeUpdateService: a test's handle on the scripted fake update service started beside it.
#include "testkit/fake_update_service/fake_service.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/files/path_text.h"

namespace zovtest {
namespace {

// libcurl write callback: appends each received piece to the std::string given as WRITEDATA and
// returns the full byte count, since returning less would make curl abort the transfer with a
// write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Lets the unique_ptr release the easy handle with curl_easy_cleanup on every return path of
// control_request.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One control request; returns true on a 200 answer, with the body in `body`.
bool control_request(const std::string& url, const std::string* post_body, std::string& body) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps curl from using signals for its timeouts.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  // An empty proxy turns off any proxy taken from the environment, so the request goes straight to
  // the service's address.
  curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  // With a body, POSTFIELDS makes the request a POST and the explicit size spares a strlen over
  // the body; without one it stays a GET.
  if (post_body != nullptr) {
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  // A transport failure, a failed status lookup and any status but 200 all give false; `body` may
  // still hold whatever was received.
  long status = 0;
  return curl_easy_perform(handle.get()) == CURLE_OK &&
         curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

// Decodes %XX escapes: "a%20b" gives "a b". A '%' with fewer than two characters after it is
// copied as it is.
std::string unquote(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps empty parts: "a\t\tb" gives "a", "", "b", and "" gives one empty part, so the result
// always has at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string LoggedRequest::field(const std::string& name) const {
  for (const auto& entry : fields) {
    if (entry.first == name) return entry.second;
  }
  return std::string();
}

std::string LoggedRequest::fieldNames() const {
  std::string names;
  // The comma goes before every name after the first: fields a and b give "a,b".
  for (const auto& entry : fields) names += (names.empty() ? "" : ",") + entry.first;
  return names;
}

// When ZOV_FAKE_SERVICE is unset, base_ stays empty, so available() is false and script() and
// requests() return without a request. The final separator lets url() append a path directly.
FakeUpdateService::FakeUpdateService() {
  const char* address = std::getenv("ZOV_FAKE_SERVICE");
  if (address != nullptr) base_ = platform::with_final_separator(address);
  const char* tls_address = std::getenv("ZOV_FAKE_SERVICE_TLS");
  if (tls_address != nullptr) tls_base_ = tls_address;
}

bool FakeUpdateService::script(const std::string& routes_json) {
  if (!available()) return false;
  // `routes_json` is pasted in unchanged, so it must already be the text of a JSON object.
  const std::string body = "{\"routes\": " + routes_json + "}";
  std::string answer;
  return control_request(url("__script"), &body, answer);
}

std::vector<LoggedRequest> FakeUpdateService::requests() {
  std::vector<LoggedRequest> out;
  std::string text;
  // A missing service and an unreadable log both give an empty list, just like a log with no
  // requests.
  if (!available() || !control_request(url("__log"), nullptr, text)) return out;
  std::istringstream lines(text);
  std::string line;
  // Each log line holds tab-separated columns: method, then escaped path, Range and User-Agent,
  // then the fields as escaped name=value pairs joined by '&'. Lines with fewer than five columns
  // are skipped; extra columns are ignored.
  while (std::getline(lines, line)) {
    const std::vector<std::string> columns = split(line, '\t');
    if (columns.size() < 5) continue;
    LoggedRequest request{columns[0], unquote(columns[1]), unquote(columns[2]), unquote(columns[3]), {}};
    if (!columns[4].empty()) {
      for (const std::string& pair : split(columns[4], '&')) {
        const std::size_t equals = pair.find('=');
        // A pair with no '=' becomes a field with an empty value.
        request.fields.emplace_back(unquote(pair.substr(0, equals)),
                                    equals == std::string::npos ? std::string() : unquote(pair.substr(equals + 1)));
      }
    }
    out.push_back(request);
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string generated_bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  // With seed 5 the bytes start 5, 36, 67. The seed is converted to size_t first, so a negative
  // seed wraps, but the low byte is still (i * 31 + seed) mod 256.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) & 0xFF);
  return out;
}

}  // namespace zovtest
