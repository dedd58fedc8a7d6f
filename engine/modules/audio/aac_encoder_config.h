// The AAC encoder's open payload and reply record (aac_encoder_config, 40 bytes; the reply appends the
// decoder-specific info), with explicit little-endian readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/byte_order.h"

namespace mobile {

struct aac_encoder_config {
  int32_t channels = 0;             // 1 to 6
  int32_t sample_rate = 0;          // Hz
  int32_t bit_rate = 0;             // total, bits per second
  int32_t sample_format = 0;        // FFmpeg sample-format number of the input PCM
  int32_t profile = 0;              // FFmpeg AAC profile: 0 main, 1 LC, 2 SSR, 3 LTP
  int32_t global_quality = 0;       // quality x 118, used with codec flag 2
  int32_t codec_flags = 0;          // 2 fixed quality; 0x400000 raw frames (global header)
  int32_t channel_order = 0;        // 1, 2, 3 or the encoder's own order
  int32_t samples_per_channel = 0;  // reply only
  int32_t dsi_size = 0;             // reply only: bytes of decoder-specific info that follow
};

constexpr std::size_t aac_encoder_config_size = 40;
constexpr int32_t codec_flag_quality = 2;
constexpr int32_t codec_flag_global_header = 0x400000;

namespace encoder_config_offset {
constexpr std::size_t channels = 0;
constexpr std::size_t sample_rate = 4;
constexpr std::size_t bit_rate = 8;
constexpr std::size_t sample_format = 12;
constexpr std::size_t profile = 16;
constexpr std::size_t global_quality = 20;
constexpr std::size_t codec_flags = 24;
constexpr std::size_t channel_order = 28;
constexpr std::size_t samples_per_channel = 32;
constexpr std::size_t dsi_size = 36;
}  // namespace encoder_config_offset
static_assert(encoder_config_offset::dsi_size + 4 == aac_encoder_config_size, "the record is 40 bytes");
static_assert(sizeof(aac_encoder_config) == aac_encoder_config_size, "ten int32 fields");

// Returns the record stored at `bytes` (40 readable bytes).
inline aac_encoder_config read_encoder_config(const uint8_t* bytes) {
  namespace off = encoder_config_offset;
  aac_encoder_config c;
  c.channels = zovcore::load_i32_le(bytes + off::channels);
  c.sample_rate = zovcore::load_i32_le(bytes + off::sample_rate);
  c.bit_rate = zovcore::load_i32_le(bytes + off::bit_rate);
  c.sample_format = zovcore::load_i32_le(bytes + off::sample_format);
  c.profile = zovcore::load_i32_le(bytes + off::profile);
  c.global_quality = zovcore::load_i32_le(bytes + off::global_quality);
  c.codec_flags = zovcore::load_i32_le(bytes + off::codec_flags);
  c.channel_order = zovcore::load_i32_le(bytes + off::channel_order);
  c.samples_per_channel = zovcore::load_i32_le(bytes + off::samples_per_channel);
  c.dsi_size = zovcore::load_i32_le(bytes + off::dsi_size);
  return c;
}

// Writes `c` at `bytes` (40 writable bytes).
inline void write_encoder_config(uint8_t* bytes, const aac_encoder_config& c) {
  namespace off = encoder_config_offset;
  zovcore::store_i32_le(bytes + off::channels, c.channels);
  zovcore::store_i32_le(bytes + off::sample_rate, c.sample_rate);
  zovcore::store_i32_le(bytes + off::bit_rate, c.bit_rate);
  zovcore::store_i32_le(bytes + off::sample_format, c.sample_format);
  zovcore::store_i32_le(bytes + off::profile, c.profile);
  zovcore::store_i32_le(bytes + off::global_quality, c.global_quality);
  zovcore::store_i32_le(bytes + off::codec_flags, c.codec_flags);
  zovcore::store_i32_le(bytes + off::channel_order, c.channel_order);
  zovcore::store_i32_le(bytes + off::samples_per_channel, c.samples_per_channel);
  zovcore::store_i32_le(bytes + off::dsi_size, c.dsi_size);
}

}  // namespace mobile
