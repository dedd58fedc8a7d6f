// The AC-3 decoder module over liba52.
#include "engine/modules/audio/module_adecode_liba52.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/modules/audio/audio_timeline.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

// liba52 and libavutil's CRC header carry no C++ linkage guards.
extern "C" {
#include <stdint.h>
#include <a52dec/a52.h>
#include <libavutil/crc.h>
}

namespace zovcore {
namespace {
constexpr const char* tag = "module_adecode_a52";
constexpr int32_t a52_block_samples = 256;
constexpr int32_t a52_blocks = 6;
constexpr int32_t a52_max_planes = 6;

// Channels of each liba52 layout value (A52_CHANNEL .. A52_DOLBY).
constexpr int32_t layout_channels[] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};

// Output flags by output channel count; a count without a row asks for A52_CHANNEL (0).
struct flags_row {
  int32_t channels;
  int32_t flags;
};
constexpr flags_row flags_by_channels[] = {{1, A52_MONO}, {2, A52_STEREO}, {5, A52_3F2R}, {6, A52_3F2R | A52_LFE}};
}  // namespace

struct module_adecode_liba52::decoder_state {
  a52_state_t* a52 = nullptr;
  int32_t output_flags = 0;   // requested from liba52 for every frame
  int32_t stream_rate = 0;
  int32_t out_channels = 0;
  int32_t skipped = 0;
  float drc_value = 0.0f;     // 0 compression off, 1 library default, 2 gains above 1 squared
  mobile::audio_timeline timeline;  // running time of the next frame
  bool timed_any = false;     // a frame has taken a packet's time
  uint64_t timed_packet = 0;  // the block list's number of the packet whose time was taken last
  const AVCRC* crc_table = nullptr;
  float level = 1.0f;
  float bias = 0.0f;
  int32_t frame_bytes = 0;    // length of the frame found by the last search

  ~decoder_state() {
    if (a52 != nullptr) a52_free(a52);
  }
};

int32_t ac3_crc1_bytes(int32_t frame_bytes) {
  const int32_t words = frame_bytes / 2;
  return 2 * ((words >> 1) + (words >> 3));
}

bool ac3_frame_checks(const uint8_t* frame, int32_t frame_bytes) {
  const int32_t covered = ac3_crc1_bytes(frame_bytes);
  if (covered <= 2 || covered > frame_bytes) return false;
  const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
  return av_crc(table, 0, frame + 2, static_cast<size_t>(covered - 2)) == 0;
}

int32_t a52_flag_channels(int32_t flags) {
  const int32_t layout = flags & A52_CHANNEL_MASK;
  if (layout >= static_cast<int32_t>(sizeof layout_channels / sizeof layout_channels[0])) return 0;
  return layout_channels[layout] + ((flags & A52_LFE) ? 1 : 0);
}

// What downmix mode 8 asks of liba52 for two channels: a bit outside the library's named flags, for which it
// delivers plain stereo (A52_STEREO).
constexpr int32_t a52_unnamed_stereo_request = 64;

int32_t a52_output_flags(int32_t channels, int32_t downmix_mode, bool adjust_level) {
  int32_t flags = A52_CHANNEL;
  for (const flags_row& row : flags_by_channels)
    if (row.channels == channels) flags = row.flags;
  if (channels == 2) flags = (downmix_mode & 4) ? A52_DOLBY : (downmix_mode & 8) ? a52_unnamed_stereo_request : A52_STEREO;
  return adjust_level ? flags | A52_ADJUST_LEVEL : flags;
}

void interleave_planes(const float* planes, int32_t plane_count, int32_t samples, float* out, int32_t out_channels) {
  // Stereo from two or more planes is nearly every stream: a loop of fixed shape the compiler can vectorise.
  if (out_channels == 2 && plane_count >= 2) {
    const float* left = planes;
    const float* right = planes + samples;
    for (int32_t s = 0; s < samples; ++s) {
      out[2 * s] = left[s];
      out[2 * s + 1] = right[s];
    }
    return;
  }
  // One channel at a time, so that no sample pays for the plane-or-silence choice.
  for (int32_t c = 0; c < out_channels; ++c) {
    float* target = out + c;
    if (c < plane_count) {
      const float* plane = planes + static_cast<std::ptrdiff_t>(c) * samples;
      for (int32_t s = 0; s < samples; ++s) target[static_cast<std::ptrdiff_t>(s) * out_channels] = plane[s];
    } else {
      for (int32_t s = 0; s < samples; ++s) target[static_cast<std::ptrdiff_t>(s) * out_channels] = 0.0f;
    }
  }
}

float ac3_drc_callback(float gain, void* exponent) {
  const float power = *static_cast<const float*>(exponent);
  if (gain > 1.0f || power <= 1.0f) return std::pow(gain, power);
  return gain;
}

module_adecode_liba52::module_adecode_liba52(int32_t module_kind, std::shared_ptr<core_config> config)
    : framed_audio_decoder(module_kind, std::move(config), tag, ac3_max_frame_bytes),
      state(std::make_unique<decoder_state>()) {}

module_adecode_liba52::~module_adecode_liba52() = default;

void module_adecode_liba52::open(const mobile::message_object* request, reply_holder& reply) {
  const mobile::audio_decoder_config config = read_audio_open_config(request, tag);
  auto fresh = std::make_unique<decoder_state>();
  fresh->crc_table = av_crc_get_table(AV_CRC_16_ANSI);
  fresh->a52 = a52_init(0);
  if (fresh->crc_table == nullptr || fresh->a52 == nullptr) throw smart::module_error(tag, "open liba52 failed");

  mobile::audio_format_reply format;
  if (config.passthrough) {
    fresh->out_channels = config.channels;
  } else {
    if (config.downmix) {
      fresh->drc_value = config.drc_scale < 0.001f ? 1.0f : config.drc_scale > 0.999f ? 0.0f : 2.0f;
      if (config.channels > 0 && config.out_channels > 0 && config.out_channels < config.channels &&
          config.out_channels <= 2) {
        format.valid_mask |= mobile::format_has_channels;
        format.channels = config.out_channels;
      }
    }
    int32_t count = config.channels;
    if ((config.out_channels == 1 || config.out_channels == 2) && config.out_channels < config.channels)
      count = config.out_channels;
    // A packet of no channel, or of thousands, cannot be the parent's intent: refuse it here, not mid-stream.
    if (count < 1 || count > 8) throw smart::module_error(tag, "channels out of range");
    fresh->output_flags = a52_output_flags(count, config.downmix_mode, config.adjust_level != 0);
    fresh->out_channels = count;
    format.valid_mask |= mobile::format_has_sample_format;
    format.sample_format = mobile::sample_format_float;
  }
  passthrough = config.passthrough != 0;
  state = std::move(fresh);
  mark_opened();
  reply = audio_format_reply_message(*request, passthrough ? mobile::audio_format_reply{} : format);
}

void module_adecode_liba52::frame_times(int64_t& pts, int64_t& end_pts) {
  decoder_state& s = *state;
  s.timeline.set_rate(s.stream_rate);
  // Only the first frame starting in a packet takes the packet's time; the frames after it run on from there.
  if (!s.timed_any || block_list->front_number() != s.timed_packet) {
    s.timed_any = true;
    s.timed_packet = block_list->front_number();
    const int64_t packet_time = mobile::usable_time(mobile::audio_header_pts(block_list->front_packet()));
    if (packet_time != mobile::no_pts) s.timeline.restart(packet_time);
  }
  pts = s.timeline.now();
  end_pts = s.timeline.at(ac3_frame_samples);
  s.timeline.advance(ac3_frame_samples);
}

bool module_adecode_liba52::decode_frame(bool at_end) {
  decoder_state& s = *state;
  mobile::audio_block_list& list = *block_list;
  bool found = false;
  while (list.available() >= ac3_search_bytes || (at_end && list.available() >= 7)) {
    int flags = 0, rate = 0, bit_rate = 0;
    const int length = a52_syncinfo(const_cast<uint8_t*>(list.peek(7)), &flags, &rate, &bit_rate);
    if (length > 0 && length <= ac3_max_frame_bytes) {
      if (list.available() < length) return false;
      if (ac3_frame_checks(list.peek(length), length)) {
        s.stream_rate = rate;
        s.frame_bytes = length;
        s.skipped = 0;
        found = true;
        break;
      }
    }
    list.consume(1);
    ++s.skipped;
  }
  if (!found) return false;

  const int32_t length = s.frame_bytes;
  const uint8_t* header = nullptr;
  const uint8_t* frame = list.peek_with_header(length, header);
  // The frame may sit in the scratch, which the next peek overwrites: keep the input header's bytes.
  uint8_t input_header[mobile::audio_packet_header_size];
  std::memcpy(input_header, header, sizeof input_header);
  int64_t pts = 0, end_pts = 0;
  frame_times(pts, end_pts);

  if (passthrough) {
    uint8_t* out = wait_write(*output_fifo, length + static_cast<int32_t>(mobile::audio_packet_header_size));
    if (out == nullptr) throw smart::module_error(tag, "output ended");
    mobile::write_output_header(out, input_header, length, pts, end_pts);
    std::memcpy(out + mobile::audio_packet_header_size, frame, static_cast<std::size_t>(length));
    output_fifo->CommitWriteBlock(mobile::data_key);
    list.consume(length);
    return true;
  }

  // Copies of the request: liba52 writes the delivered layout into flags and scales level in place when it
  // adjusts the level, which would otherwise compound from frame to frame.
  int flags = s.output_flags;
  sample_t level = s.level;
  if (a52_frame(s.a52, const_cast<uint8_t*>(frame), &flags, &level, s.bias) != 0) {
    list.consume(length);  // a frame liba52 refuses is skipped, never decoded from stale state
    return true;
  }
  if (s.drc_value > 1.0f)
    a52_dynrng(s.a52, ac3_drc_callback, &s.drc_value);
  else if (s.drc_value == 0.0f)
    a52_dynrng(s.a52, nullptr, nullptr);

  const int32_t planes = a52_flag_channels(flags) < a52_max_planes ? a52_flag_channels(flags) : a52_max_planes;
  const int32_t payload_bytes = s.out_channels * ac3_frame_samples * static_cast<int32_t>(sizeof(float));
  uint8_t* out = wait_write(*output_fifo, payload_bytes + static_cast<int32_t>(mobile::audio_packet_header_size));
  if (out == nullptr) throw smart::module_error(tag, "output ended");
  mobile::write_output_header(out, input_header, payload_bytes, pts, end_pts);
  float block_samples[a52_block_samples * 8];
  for (int32_t block = 0; block < a52_blocks; ++block) {
    const int32_t block_bytes = a52_block_samples * s.out_channels * static_cast<int32_t>(sizeof(float));
    uint8_t* target = out + mobile::audio_packet_header_size + block * block_bytes;
    if (a52_block(s.a52) != 0) {
      std::memset(target, 0, static_cast<std::size_t>(block_bytes));  // a block that fails is muted
      continue;
    }
    interleave_planes(a52_samples(s.a52), planes, a52_block_samples, block_samples, s.out_channels);
    std::memcpy(target, block_samples, static_cast<std::size_t>(block_bytes));
  }
  output_fifo->CommitWriteBlock(mobile::data_key);
  list.consume(length);
  return true;
}

namespace {
std::shared_ptr<core_module> create_adecode_liba52(const mobile::message_object& request,
                                                   const std::shared_ptr<core_config>& config) {
  return std::make_shared<module_adecode_liba52>(request.header().module_kind, config);
}
}  // namespace

const module_descriptor module_adecode_liba52_descriptor{mobile::kind_audio_decode, mobile::codec_id_ac3,
                                                         "module_adecode_liba52", create_adecode_liba52};

}  // namespace zovcore
