// The open payload of the three audio decoders (audio_decoder_config, 40 bytes plus extradata) and their open reply
// (audio_format_reply, 16 bytes), with explicit little-endian readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/byte_order.h"

namespace mobile {

struct audio_decoder_config {
  int32_t channels = 0;        // channels of the source stream
  int32_t sample_rate = 0;     // Hz
  int32_t bit_rate = 0;        // not used by the decoders
  int32_t out_channels = 0;    // 1 or 2 below `channels` asks for a down-mix
  int32_t downmix_mode = 0;    // flags 4 and 8 select the kind of stereo down-mix
  float drc_scale = 0.0f;      // dynamic range control setting (AC-3)
  uint8_t downmix = 0;         // enables down-mixing (AAC) or the DRC and down-mix settings (AC-3)
  uint8_t adjust_level = 0;    // asks the decoder to adjust the output level
  int32_t extradata_size = 0;  // bytes of extradata behind the record
  uint8_t passthrough = 0;     // copy whole compressed frames instead of decoding (AC-3, DTS)
  const uint8_t* extradata = nullptr;  // points into the payload it was read from (null when extradata_size is 0)
};

namespace decoder_config_offset {
constexpr std::size_t channels = 0;
constexpr std::size_t sample_rate = 4;
constexpr std::size_t bit_rate = 8;
constexpr std::size_t out_channels = 12;
constexpr std::size_t downmix_mode = 16;
constexpr std::size_t drc_scale = 24;
constexpr std::size_t downmix = 28;
constexpr std::size_t adjust_level = 29;
constexpr std::size_t extradata_size = 32;
constexpr std::size_t passthrough = 36;
constexpr std::size_t extradata = 40;
}  // namespace decoder_config_offset
constexpr std::size_t audio_decoder_config_size = 40;
static_assert(decoder_config_offset::extradata == audio_decoder_config_size, "extradata follows the 40-byte record");
static_assert(decoder_config_offset::drc_scale + 4 <= decoder_config_offset::downmix, "drc_scale is a float32");
static_assert(sizeof(float) == 4, "drc_scale is IEEE single precision");

// Why a payload could not be read as an audio_decoder_config.
enum class decoder_config_problem { none, empty, short_record, bad_extradata };

// Reads the record from `payload` (`size` bytes). Returns none and fills `config` (extradata pointing into
// `payload`), or the problem: empty for a missing payload, short_record for fewer than 40 bytes, bad_extradata when
// extradata_size is negative or larger than the bytes behind the record.
inline decoder_config_problem read_decoder_config(const uint8_t* payload, int64_t size, audio_decoder_config& config) {
  namespace off = decoder_config_offset;
  if (payload == nullptr || size <= 0) return decoder_config_problem::empty;
  if (size < static_cast<int64_t>(audio_decoder_config_size)) return decoder_config_problem::short_record;
  config.channels = zovcore::load_i32_le(payload + off::channels);
  config.sample_rate = zovcore::load_i32_le(payload + off::sample_rate);
  config.bit_rate = zovcore::load_i32_le(payload + off::bit_rate);
  config.out_channels = zovcore::load_i32_le(payload + off::out_channels);
  config.downmix_mode = zovcore::load_i32_le(payload + off::downmix_mode);
  const uint32_t drc_bits = zovcore::load_u32_le(payload + off::drc_scale);
  std::memcpy(&config.drc_scale, &drc_bits, sizeof config.drc_scale);
  config.downmix = payload[off::downmix];
  config.adjust_level = payload[off::adjust_level];
  config.extradata_size = zovcore::load_i32_le(payload + off::extradata_size);
  config.passthrough = payload[off::passthrough];
  if (config.extradata_size < 0 || config.extradata_size > size - static_cast<int64_t>(audio_decoder_config_size))
    return decoder_config_problem::bad_extradata;
  config.extradata = config.extradata_size > 0 ? payload + off::extradata : nullptr;
  return decoder_config_problem::none;
}

// Writes the 40-byte record (without extradata; extradata_size is written as given) at `bytes`.
inline void write_decoder_config(uint8_t* bytes, const audio_decoder_config& config) {
  namespace off = decoder_config_offset;
  std::memset(bytes, 0, audio_decoder_config_size);
  zovcore::store_i32_le(bytes + off::channels, config.channels);
  zovcore::store_i32_le(bytes + off::sample_rate, config.sample_rate);
  zovcore::store_i32_le(bytes + off::bit_rate, config.bit_rate);
  zovcore::store_i32_le(bytes + off::out_channels, config.out_channels);
  zovcore::store_i32_le(bytes + off::downmix_mode, config.downmix_mode);
  uint32_t drc_bits = 0;
  std::memcpy(&drc_bits, &config.drc_scale, sizeof drc_bits);
  zovcore::store_u32_le(bytes + off::drc_scale, drc_bits);
  bytes[off::downmix] = config.downmix;
  bytes[off::adjust_level] = config.adjust_level;
  zovcore::store_i32_le(bytes + off::extradata_size, config.extradata_size);
  bytes[off::passthrough] = config.passthrough;
}

// Bits of audio_format_reply::valid_mask.
enum : int32_t { format_has_channels = 1, format_has_rate = 2, format_has_sample_format = 4 };
// FFmpeg sample-format numbers of the decoders' PCM output.
enum : int32_t { sample_format_s16 = 1, sample_format_float = 3 };

struct audio_format_reply {
  int32_t valid_mask = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t sample_format = 0;
};
constexpr std::size_t audio_format_reply_size = 16;
namespace format_reply_offset {
constexpr std::size_t valid_mask = 0;
constexpr std::size_t channels = 4;
constexpr std::size_t sample_rate = 8;
constexpr std::size_t sample_format = 12;
}  // namespace format_reply_offset
static_assert(format_reply_offset::sample_format + 4 == audio_format_reply_size, "the reply is 16 bytes");

// Writes `reply` at `bytes` (16 writable bytes).
inline void write_format_reply(uint8_t* bytes, const audio_format_reply& reply) {
  zovcore::store_i32_le(bytes + format_reply_offset::valid_mask, reply.valid_mask);
  zovcore::store_i32_le(bytes + format_reply_offset::channels, reply.channels);
  zovcore::store_i32_le(bytes + format_reply_offset::sample_rate, reply.sample_rate);
  zovcore::store_i32_le(bytes + format_reply_offset::sample_format, reply.sample_format);
}

// Returns the reply stored at `bytes` (16 readable bytes).
inline audio_format_reply read_format_reply(const uint8_t* bytes) {
  audio_format_reply reply;
  reply.valid_mask = zovcore::load_i32_le(bytes + format_reply_offset::valid_mask);
  reply.channels = zovcore::load_i32_le(bytes + format_reply_offset::channels);
  reply.sample_rate = zovcore::load_i32_le(bytes + format_reply_offset::sample_rate);
  reply.sample_format = zovcore::load_i32_le(bytes + format_reply_offset::sample_format);
  return reply;
}

}  // namespace mobile
