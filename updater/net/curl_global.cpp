// Process-wide libcurl initialisation: once, on first use, undone when the process exits.
#include "updater/net/curl_global.h"

#include <curl/curl.h>

namespace {

// Holds the one global initialisation; its destructor runs after main() returns, when no transfer runs any more.
struct CurlGlobal {
  CURLcode code;
  CurlGlobal() : code(curl_global_init(CURL_GLOBAL_ALL)) {}
  ~CurlGlobal() {
    if (code == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace

bool curl_global_ready() {
  // A function-local static is initialised exactly once even when two threads get here together.
  static CurlGlobal global;
  return global.code == CURLE_OK;
}
