// Parsing of the connect text "input:name %s |size %d ,output:name %s |size %d " that names a module's data FIFOs.
#pragma once

#include <cstdint>
#include <string>

#include "shared/fifo/fifo_control.h"

namespace zovcore {

// The two data FIFOs a connect request names. output_size 0 (and an empty output_name) means no output FIFO.
struct connect_request {
  std::string input_name;
  int32_t input_size = 0;
  std::string output_name;
  int32_t output_size = 0;
};

// Longest FIFO name a connect text may carry.
constexpr std::size_t max_fifo_name_length = 255;
// Largest data FIFO a connect text may ask for: beyond it the request is refused, not attempted.
constexpr int32_t max_data_fifo_size = static_cast<int32_t>(libutilos::kFifoMaxBufferSize);

// Parses `text` with the semantics of scanning it by the format above (blanks in the format match any run of
// white space, %s reads one blank-free word, %d an optionally signed decimal number), but with bounded fields.
// The text ends at its first zero byte. An output part that is absent leaves no output; an output size of 0 too.
// Returns true and fills `result`; on refusal returns false and sets `error` to the text after the module_base tag
// (for example "input fifostream size is zero", "fifo name is too long", "output part is malformed").
bool parse_connect_text(const std::string& text, connect_request& result, std::string& error);

// Returns the connect text for the given names and sizes, as the parent writes it (without a terminating zero).
std::string format_connect_text(const std::string& input_name, int32_t input_size, const std::string& output_name,
                                int32_t output_size);

}  // namespace zovcore
