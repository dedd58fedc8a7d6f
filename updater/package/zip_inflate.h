// Raw inflate of one zip entry's deflate stream into a caller-supplied buffer.
#pragma once

#include <cstdint>

// One inflate run: the caller fills output/input, inflate_raw fills produced and zlib_result.
struct InflateJob {
  uint8_t* output = nullptr;  // may be null when output_capacity is 0 (an empty entry)
  uint32_t output_capacity = 0;
  const uint8_t* input = nullptr;
  uint32_t input_length = 0;
  uint32_t produced = 0;  // bytes written to output
  int zlib_result = 0;    // last zlib result (Z_STREAM_END on success)
  bool overflow = false;  // the stream holds more than output_capacity bytes
};

// Decodes a raw deflate stream (no zlib header) into job.output.
// Returns true only when the stream reached its end marker inside the input and its whole output fitted into
// output_capacity; a truncated, corrupt or longer stream returns false (output may then hold a partial result).
bool inflate_raw(InflateJob& job);
