// The H.264 encoder's option text, as a parent sends it in its open request: split into options, mapped onto
// libx264's parameters by the module's open, and checked through the reply and two coded frames (see
// video_encoder_options.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/core_config.h"
#include "engine/core/message_layout.h"
#include "engine/modules/video/module_x264_encode.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/video_encoder_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::WorkingFolder here(fuzz::scratch_folder());
  zovcore::module_x264_encode module(std::make_shared<zovcore::core_config>());
  fuzz::fuzz_video_options(module, mobile::kind_x264_encode, mobile::payload_x264_config, fuzz::kH264ParameterSets,
                           data, size);
  return 0;
}
