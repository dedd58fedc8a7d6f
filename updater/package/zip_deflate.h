// Raw deflate of one entry's bytes into a caller-supplied buffer.
#pragma once

#include <cstdint>

// One deflate run: the caller fills input/output, deflate_raw fills produced and zlib_result.
struct DeflateJob {
  const uint8_t* input = nullptr;
  uint32_t input_length = 0;
  uint8_t* output = nullptr;
  uint32_t output_capacity = 0;  // compressBound(input_length) always suffices
  uint32_t produced = 0;
  int zlib_result = 0;
};

// Compresses the input into a raw deflate stream (level default, window bits -15, memory level 9, default
// strategy) in one Z_FINISH call. An empty input gives the valid two-byte empty stream.
// Returns true when the stream was completed in the output; false when zlib failed or the output was too small.
bool deflate_raw(DeflateJob& job);
