// HttpRequest: one multipart POST or one GET into a file over a libcurl easy handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/net/transfer_caps.h"

// One field of a multipart form. A text field sends `value` as the part's content; a file field sends the
// content of the file whose path is `value`.
struct FormField {
  std::string name;
  std::string value;
  bool is_file = false;
};

// One request object per request: set the URL, time-out, proxy and fields, then call post() or getToFile().
// post() may be called again on the same object (the service client retries that way). Used by one thread at a
// time; separate objects may run on separate threads. Not copyable (it owns the easy handle).
class HttpRequest {
 public:
  // Creates the easy handle (null when libcurl cannot make one; then both transfers fail at once).
  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  void setRequestUrl(const std::string& url) { url_ = url; }
  void setOutputFile(const std::string& path) { output_file_ = path; }
  // Overall time limit of a transfer in seconds; 0 (the initial value) means none.
  void setTimeout(std::int32_t seconds) { timeout_ = seconds; }
  // Most bytes of an answer post() accepts (initially transfer_caps::largest_answer); a longer answer fails the
  // request.
  void setAnswerCap(std::size_t bytes) { answer_cap_ = bytes; }
  // Appends a form field; fields are sent in the order added.
  void addFormField(const std::string& name, const std::string& value, bool is_file);

  // Proxy settings act on the handle at once and do nothing without a handle. Type 0 HTTP, 1 SOCKS5,
  // 2 SOCKS4A, 3 SOCKS4; any other type sets nothing. The "host:port" and "user:password" texts are cut to
  // 259 characters.
  void setProxyType(std::int32_t type);
  void setProxy(const std::string& host, const std::string& port);
  void setProxyCredentials(const std::string& user, const std::string& password);

  // Sends the fields as a multipart POST to the URL (no redirect is followed). Returns true when the transfer
  // succeeded with a 2xx status and an answer within the answer cap; false otherwise, with the
  // libcurl error text (or the status) logged. The response buffer then holds the answer of this call only.
  // Like every transfer of the updater it ends within about a second when transfers are stopped
  // (transfer_cancel.h), and starts none while they are.
  bool post();

  // GETs the URL (up to 5 redirects, http and https only) into the output file, at most
  // transfer_caps::picture_file bytes (it fetches the recommendation picture). The body is written to the
  // output path + "_temp" and renamed to the output path only after a complete 2xx transfer, so a failed
  // transfer never leaves a file that a later run could take for a finished one. Returns true on success;
  // false when the file cannot be created (nothing transferred), on a transfer error or an error status, and
  // when transfers are stopped (transfer_cancel.h).
  bool getToFile();

  // The bytes of the last post() followed by one zero byte (also after a failure). Owned by this object,
  // valid until the next post() or its destruction.
  const std::vector<char>& response() const { return response_; }
  // The answer of the last post() as text, up to its first zero byte.
  std::string responseText() const { return std::string(response_.data()); }
  // HTTP status of the last transfer's final answer; 0 when no answer arrived.
  long httpStatus() const { return status_; }

  // libcurl write callback of post(): appends size * count bytes to the response sink `sink`. Returns the
  // number of bytes taken; 0 for an empty call or when the answer would pass its size cap (which ends the
  // transfer with a write error).
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* sink);

 private:
  void* handle_;  // CURL*, kept opaque so callers need not include curl
  std::vector<FormField> fields_;
  std::int32_t timeout_ = 0;
  std::string url_;
  std::string user_agent_ = "Kavrin";
  std::string output_file_;
  std::vector<char> response_;
  long status_ = 0;
  std::size_t answer_cap_ = transfer_caps::largest_answer;
};
