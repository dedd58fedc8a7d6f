// The MPEG-4 Part 2 encoder's command-line style option front end.
#pragma once
#include <string>
#include <vector>

#include "engine/xvid/xvid_context.h"

namespace zovcore {

// The largest time base an MPEG-4 Part 2 stream carries: its time resolution field has 16 bits, and xvidcore
// fails (division by zero) beyond it.
constexpr int kMaxXvidTimeBase = 65535;

// A -framerate argument: its value as a float, and the exact fraction of num frames per den seconds reduced by
// their gcd (the digits after the first "." give den: "23.976" is 2997/125). num is 0 when the value is not a
// finite positive rate whose fraction fits an int.
struct xvid_frame_rate {
  double value = 0;
  int num = 0;
  int den = 1;
};
xvid_frame_rate read_frame_rate(const std::string& word);

// Cuts `text` at every `delimiter`; an empty piece becomes `empty_word`; a piece in double quotes loses them (the
// last piece keeps its quotes). Returns no words for an empty text or delimiter.
std::vector<std::string> split_string(const std::string& text, const std::string& delimiter,
                                      const std::string& empty_word);

// Parses `words` into the context, checks them and creates the encoder. Returns 0 with `*handle` set on success;
// -1, or 0 with `*handle` left null, on failure (the reason is written to the context's streams). Never reads the
// process's standard input and never ends the process.
int xvid_encraw(int count, const std::vector<std::string>& words, xvid_context& context, void** handle);

// Splits `options` at blanks and runs xvid_encraw. Returns the encoder handle, or null when anything failed.
void* open_xvid_from_options(const std::string& options, xvid_context& context);

// Writes the help listing to `stream`.
void print_usage(FILE* stream);

}  // namespace zovcore
