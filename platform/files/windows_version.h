// The version record the system's version query answers with, settable so that tests can reach every branch.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The fields of the version query that the callers read.
struct WindowsVersion {
  uint32_t platform_id = 2;   // 0 Win32s, 1 the Windows 95 family, 2 NT-based
  uint32_t major = 10;        // Linux answers as an NT-based system outside the known version table
  uint32_t minor = 0;
  uint32_t build = 0;
  std::string csd_version;    // service-pack text (up to 127 characters)
  uint8_t product_type = 1;   // 1 workstation, 2 domain controller, 3 server; only in the extended answer
  bool basic_query_works = true;     // the short form of the query succeeds
  bool extended_query_works = true;  // the extended form (with product_type) succeeds
};

// Answers the version query. `extended` asks for the extended form. Returns false when the record says that
// form fails; otherwise fills `out` (product_type is 0 in the short form) and returns true. Thread-safe.
bool query_windows_version(WindowsVersion& out, bool extended);

// Replaces the record that `query_windows_version` answers with; null restores the default record above.
// Meant for tests; callers that cache answers must be told to forget them.
void set_windows_version(const WindowsVersion* version);

}  // namespace platform
