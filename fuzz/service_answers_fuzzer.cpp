// The update service's three XML answers (latest versions, update information with its changes, recommendation)
// read from the same bytes. A versions answer that is taken names only plain version texts, which later name a
// folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/plain_name.h"
#include "updater/net/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);

  LatestVersions versions;
  if (read_versions_answer(answer, versions)) {
    for (const std::string* text : {&versions.official, &versions.beta}) {
      fuzz::check(text->empty() || is_plain_file_name(*text), "a version text that is no plain name was taken");
    }
  } else {
    fuzz::check(versions.official.empty() && versions.beta.empty(), "a refused versions answer left texts");
  }

  UpdateInfo info;
  read_update_info_answer(answer, info);

  RecommendAnswer recommendation;
  const int code = read_recommend_answer(answer, recommendation);
  fuzz::check(code == 1 || code == -1, "the recommendation reader returned another code");
  return 0;
}
