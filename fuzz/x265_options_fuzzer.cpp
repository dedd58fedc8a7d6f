// The H.265 encoder's option text, as a parent sends it in its open request: split into options, mapped onto
// libx265's parameters by the module's open, and checked through the reply and two coded frames (see
// video_encoder_options.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/core_config.h"
#include "engine/core/message_layout.h"
#include "engine/modules/video/module_x265_encode.h"
#include "engine/modules/video/option_text.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/video_encoder_options.h"

namespace {

// x265 3.5 itself leaks one to three strdup copies of the value of "refine-analysis-type" inside x265_param_parse,
// out of reach of its caller. Texts naming it (as x265 reads names: "_" for "-", a "no" or "no-" in front) are left
// out, so that the leaks the engine could mend stay visible.
bool names_leaking_option(const std::string& text) {
  for (const zovcore::encoder_option& option : zovcore::parse_option_text(text, 1024, 0)) {
    std::string name = option.name;
    std::replace(name.begin(), name.end(), '_', '-');
    for (const std::string prefix : {"", "no", "no-"}) {
      if (name.compare(0, prefix.size(), prefix) == 0 && name.substr(prefix.size()) == "refine-analysis-type") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (names_leaking_option(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  const fuzz::WorkingFolder here(fuzz::scratch_folder());
  zovcore::module_x265_encode module(std::make_shared<zovcore::core_config>());
  fuzz::fuzz_video_options(module, mobile::kind_x265_encode, mobile::payload_x265_config, fuzz::kH265ParameterSets,
                           data, size);
  return 0;
}
