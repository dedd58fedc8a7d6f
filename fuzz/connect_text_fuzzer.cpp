// The connect text that names a module's data FIFOs. A text taken names FIFOs within the bounds, and the text the
// parent would write for the same request reads back to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/connect_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zovcore::connect_request request;
  std::string error;
  if (!zovcore::parse_connect_text(text, request, error)) {
    fuzz::check(!error.empty(), "a refusal without a reason");
    return 0;
  }
  fuzz::check(!request.input_name.empty() && request.input_name.size() <= zovcore::max_fifo_name_length,
              "an input name out of bounds");
  fuzz::check(request.input_size > 0 && request.input_size <= zovcore::max_data_fifo_size,
              "an input size out of bounds");
  fuzz::check(request.output_name.size() <= zovcore::max_fifo_name_length, "an output name out of bounds");
  fuzz::check(request.output_size >= 0 && request.output_size <= zovcore::max_data_fifo_size,
              "an output size out of bounds");
  zovcore::connect_request again;
  const std::string written = zovcore::format_connect_text(request.input_name, request.input_size,
                                                           request.output_name, request.output_size);
  fuzz::check(zovcore::parse_connect_text(written, again, error), "a written connect text does not read");
  fuzz::check(again.input_name == request.input_name && again.input_size == request.input_size &&
                  again.output_name == request.output_name && again.output_size == request.output_size,
              "a written connect text reads otherwise");
  return 0;
}
