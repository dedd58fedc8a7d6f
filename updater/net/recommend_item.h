// RecommendItem: one recommendation slot of the dialog (picture, link and title from the update service).
#pragma once

#include <cstdint>
#include <string>

struct RecommendItem {
  std::int32_t id = -1;        // the updater's picture slot has id 2
  std::int32_t reserved = -1;  // copied with the record, never read
  std::string language;        // sent as field "lang"
  std::string image_url;       // text of the answer's img element
  std::string link_url;        // text of the answer's url element; only ever an http or https address
  std::string title;           // text of the answer's title element
  std::string local_image_path;  // ad folder + file name of the image, once that file exists
  std::string request_url;     // the recommendation address the slot was added with
};
