// The MPEG-4 Part 2 encoder's option text, as a parent sends it in its open request: split into words, read into
// the option record, checked, and the encoder created from it (and destroyed again).
#include <xvid.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/xvid/xvid_options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* const quiet = std::fopen("/dev/null", "w");
  fuzz::check(quiet != nullptr, "cannot open /dev/null");
  const std::string options(reinterpret_cast<const char*>(data), size);
  auto context = std::make_unique<zovcore::xvid_context>();
  context->out_stream = quiet;
  context->err_stream = quiet;
  void* handle = zovcore::open_xvid_from_options(options, *context);
  if (handle != nullptr) {
    fuzz::check(context->width > 0 && context->height > 0, "an encoder without a frame size");
    xvid_encore(handle, XVID_ENC_DESTROY, nullptr, nullptr);
  }
  return 0;
}
