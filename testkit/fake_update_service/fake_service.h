// zovtest::FakeUpdateService: a test's handle on the scripted fake update service started beside it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zovtest {

// One request the fake service received.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string range;  // the Range header; empty when none
  std::string agent;  // the User-Agent header; empty when none
  std::vector<std::pair<std::string, std::string>> fields;  // multipart fields in order

  // Returns the value of the first field called `name`; empty when there is none.
  std::string field(const std::string& name) const;
  // Returns the field names in order, joined by ",".
  std::string fieldNames() const;
};

// Talks to the service whose address run_with_fake_service.py put into ZOV_FAKE_SERVICE.
class FakeUpdateService {
 public:
  FakeUpdateService();

  // Returns true when the environment names a service.
  bool available() const { return !base_.empty(); }
  // Returns the service's base address, ending in "/".
  const std::string& baseUrl() const { return base_; }
  // Returns the base address + `path` (without a leading "/").
  std::string url(const std::string& path) const { return base_ + path; }
  // Returns the base address of the service's https listener, whose self-signed certificate no trust store
  // knows; empty when the wrapper could not make one.
  const std::string& tlsBaseUrl() const { return tls_base_; }

  // Replaces the script with `routes_json`, the JSON object of routes ({"/path": [answer, ...], ...}), and clears
  // the request log. Returns true when the service took it.
  bool script(const std::string& routes_json);
  // Returns the requests received since the last script, in order (empty when the log cannot be read).
  std::vector<LoggedRequest> requests();

 private:
  std::string base_;
  std::string tls_base_;
};

// Returns `text` as a JSON string literal, quotes included.
std::string json_string(const std::string& text);
// Returns the generated body the service sends for {"size": size, "seed": seed}: byte i is (i * 31 + seed) & 0xFF.
std::string generated_bytes(std::size_t size, int seed);

}  // namespace zovtest
