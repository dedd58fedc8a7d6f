// Reading the update service's XML answers: latest versions, update information and recommendation.
#pragma once

#include <string>

#include "updater/net/update_info.h"

// The latest version texts of both channels; either may be empty.
struct LatestVersions {
  std::string official;
  std::string beta;
};

// What a recommendation answer holds; each `has_` flag tells whether the element was present with text.
struct RecommendAnswer {
  bool has_image = false;
  std::string image_url;
  bool has_link = false;
  std::string link_url;
  bool has_title = false;
  std::string title;
};

// Answers nested deeper than this are refused before parsing, so a hostile answer cannot exhaust the stack.
constexpr int max_answer_depth = 32;

// Reads `<versions version="1.0"><official value=".."/><beta value=".."/></versions>`. Returns true when the
// answer has the root element `versions` and both texts (absent ones read as empty) are empty or plain names,
// since the version offered later names the download folder; false otherwise, with `out` cleared.
bool read_versions_answer(const std::string& answer, LatestVersions& out);

// Reads an update-information answer into `info` (see the protocol document). Returns false when the answer has
// no root element (also for an empty or unparsable text), leaving `info` unchanged; true otherwise. A root whose
// `version` is not "1.0" sets only deny = "1". Each element present sets its field, and is logged.
bool read_update_info_answer(const std::string& answer, UpdateInfo& info);

// Reads a recommendation answer. Returns 1 when its root has version "1.0" (filling `out`), -1 otherwise (no root
// element, unparsable, or another version).
int read_recommend_answer(const std::string& answer, RecommendAnswer& out);
