// UpdateInfo: what the update-information request sent and what its answer said.
#pragma once

#include <cstdint>
#include <string>

struct UpdateInfo {
  std::int32_t channel = 0;  // 0 official, 1 beta
  std::string language;      // language_name of the configuration; sent as field "L"
  std::string status;        // value of the answer's status element
  std::string download;      // value of download: URL of the full setup program
  std::string baseurl;       // value of baseurl: base URL of the packages and of the published "update.xml"
  std::string changes;       // the list of changes, turned into HTML
  std::string date;          // value of date
  std::string update_url;    // service base address + "update/"
  std::string S;             // value of the request field "S"; always empty
  std::string deny;          // "1" when the service refuses the update
};
