// The DTS decoder module over libdca.
#include "engine/modules/audio/module_adecode_libdca.h"

#include <cstring>
#include <vector>

#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/modules/audio/audio_timeline.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

// libdca's header carries no C++ linkage guards.
extern "C" {
#include <stdint.h>
#include <dca.h>
}

namespace zovcore {
namespace {
constexpr const char* tag = "module_adecode_dct";
constexpr int32_t dca_block_samples = 256;
constexpr int32_t dca_max_blocks = 64;  // far above any DTS frame (4096 samples); bounds a damaged count
constexpr int32_t dca_layout_bits = DCA_CHANNEL_MASK | DCA_LFE;
constexpr int32_t dca_layout_mask = 191;  // the layout value without the bits 64 and 256 and above
constexpr int32_t none = -1;

// Layout requested for an output channel count 0 .. 6.
constexpr int32_t layout_for_channels[] = {DCA_MONO, DCA_MONO, DCA_STEREO, DCA_3F, DCA_2F2R, DCA_3F2R,
                                           DCA_3F2R | DCA_LFE};

// Plane feeding each output position (L, R, Ls, Rs, C, LFE) per delivered layout; `none` writes 0.
struct layout_row {
  int32_t layouts[3];  // layout values sharing the row (0 pads)
  int32_t planes[6];
};
constexpr layout_row layout_rows[] = {
    {{DCA_CHANNEL, DCA_STEREO, DCA_DOLBY}, {0, 1, none, none, none, none}},
    {{DCA_3F, DCA_3F, DCA_3F}, {1, 2, none, none, 0, none}},
    {{DCA_2F2R, DCA_2F2R, DCA_2F2R}, {0, 1, 2, 3, none, none}},
    {{DCA_3F2R, DCA_3F2R, DCA_3F2R}, {1, 2, 3, 4, 0, none}},
    {{DCA_MONO | DCA_LFE, DCA_MONO | DCA_LFE, DCA_MONO | DCA_LFE}, {none, none, none, none, 0, 1}},
    {{DCA_CHANNEL | DCA_LFE, DCA_STEREO | DCA_LFE, DCA_DOLBY | DCA_LFE}, {0, 1, none, none, none, 2}},
    {{DCA_3F | DCA_LFE, DCA_3F | DCA_LFE, DCA_3F | DCA_LFE}, {1, 2, none, none, 0, 3}},
    {{DCA_2F2R | DCA_LFE, DCA_2F2R | DCA_LFE, DCA_2F2R | DCA_LFE}, {0, 1, 2, 3, none, 4}},
    {{DCA_3F2R | DCA_LFE, DCA_3F2R | DCA_LFE, DCA_3F2R | DCA_LFE}, {1, 2, 3, 4, 0, 5}},
};
// A mono source heard on the centre when there is one (5 or 6 outputs), else on left and right.
constexpr int32_t mono_planes_centre[6] = {none, none, none, none, 0, none};
constexpr int32_t mono_planes_front[6] = {0, 0, none, none, none, none};
constexpr int32_t mono_planes_single[6] = {0, none, none, none, none, none};
constexpr int32_t silent_planes[6] = {none, none, none, none, none, none};

// Returns the plane map for a delivered layout and output channel count.
const int32_t* planes_for(int32_t layout, int32_t out_channels) {
  if (layout == DCA_MONO)
    return out_channels == 1 ? mono_planes_single : out_channels >= 5 ? mono_planes_centre : mono_planes_front;
  for (const layout_row& row : layout_rows)
    for (int32_t value : row.layouts)
      if (value == layout) return row.planes;
  return silent_planes;
}
}  // namespace

struct module_adecode_libdca::decoder_state {
  dca_state_t* dca = nullptr;
  mobile::audio_timeline timeline;  // running time: end of the last frame written
  int64_t last_input_pts = 0;
  bool have_last_input = false;
  int32_t output_flags = 0;         // requested from libdca for every frame
  int32_t stream_rate = 0;
  int32_t frame_samples = 0;
  float level = 1.0f;
  int32_t in_frame = 0;
  int32_t frame_size = 0;
  int32_t out_channels = 0;
  std::vector<int16_t> block_pcm;   // one converted block

  ~decoder_state() {
    if (dca != nullptr) dca_free(dca);
  }
};

int16_t clip_sample(float x) {
  const double scaled = static_cast<double>(x) * 32767.0;
  // Compare before converting: a float outside the int range (or NaN) must not reach the conversion.
  if (!(scaled > -32768.0)) return -32768;
  if (scaled >= 32767.0) return 32767;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

int32_t dca_output_flags(int32_t base_flags, int32_t channels, bool adjust_level, int32_t downmix_mode) {
  const int32_t count = channels < 0 ? 0 : channels > 6 ? 6 : channels;
  int32_t flags = (base_flags & ~dca_layout_bits) | layout_for_channels[count];
  if (adjust_level) flags |= DCA_ADJUST_LEVEL;
  if (downmix_mode & 4)
    flags |= 512;
  else if (downmix_mode & 8)
    flags |= 1024;
  return flags;
}

void convert_dts_samples(int32_t flags, const float* planes, int16_t* out, int32_t out_channels) {
  const int32_t* map = planes_for(flags & dca_layout_mask, out_channels);
  for (int32_t s = 0; s < dca_block_samples; ++s)
    for (int32_t c = 0; c < out_channels; ++c) {
      const int32_t plane = c < 6 ? map[c] : none;
      out[s * out_channels + c] = plane == none ? 0 : clip_sample(planes[plane * dca_block_samples + s]);
    }
}

module_adecode_libdca::module_adecode_libdca(int32_t module_kind, std::shared_ptr<core_config> config)
    : framed_audio_decoder(module_kind, std::move(config), tag, dts_max_frame_bytes),
      state(std::make_unique<decoder_state>()) {}

module_adecode_libdca::~module_adecode_libdca() = default;

void module_adecode_libdca::open(const mobile::message_object* request, reply_holder& reply) {
  const mobile::audio_decoder_config config = read_audio_open_config(request, tag);
  auto fresh = std::make_unique<decoder_state>();
  fresh->dca = dca_init(0);
  if (fresh->dca == nullptr) throw smart::module_error(tag, "open libdca failed");

  mobile::audio_format_reply format;
  if (config.passthrough) {
    fresh->out_channels = config.channels;
  } else {
    fresh->stream_rate = config.sample_rate;
    int32_t n = config.channels;
    if (config.channels > 0 && config.out_channels > 0 && config.out_channels < config.channels &&
        config.out_channels <= 2) {
      n = config.out_channels;
      format.valid_mask |= mobile::format_has_channels;
      format.channels = n;
    }
    if (n > 6 || config.out_channels > 6) {
      n = 6;
      format.valid_mask |= mobile::format_has_channels;
      format.channels = 6;
    }
    // The mono layout serves 0 channels too: one channel is written then, never a packet without samples.
    if (n < 1) n = 1;
    format.valid_mask |= mobile::format_has_sample_format;
    format.sample_format = mobile::sample_format_s16;
    fresh->output_flags = dca_output_flags(fresh->output_flags, n, config.adjust_level != 0, config.downmix_mode);
    fresh->out_channels = n;
    fresh->block_pcm.assign(static_cast<std::size_t>(dca_block_samples * n), 0);
  }
  passthrough = config.passthrough != 0;
  state = std::move(fresh);
  mark_opened();
  reply = audio_format_reply_message(*request, passthrough ? mobile::audio_format_reply{} : format);
}

int64_t module_adecode_libdca::frame_time(int64_t input_pts) {
  decoder_state& s = *state;
  s.timeline.set_rate(s.stream_rate);
  if (s.have_last_input && input_pts == s.last_input_pts) return s.timeline.now();
  s.have_last_input = true;
  s.last_input_pts = input_pts;
  // -1 is this decoder's own mark of a missing time; the smallest value is everyone else's. A time outside the
  // usable range is no time either, and only times inside it meet the subtraction below.
  const int64_t time = mobile::usable_time(input_pts);
  if (time == -1 || time == mobile::no_pts) return s.timeline.now();
  if (s.timeline.known()) {
    const int64_t running = s.timeline.now();
    const int64_t distance = time > running ? time - running : running - time;
    if (distance < dts_jitter_ticks) return running;
  }
  s.timeline.restart(time);
  return time;
}

bool module_adecode_libdca::decode_frame(bool) {
  decoder_state& s = *state;
  mobile::audio_block_list& list = *block_list;
  if (!s.in_frame) {
    while (list.available() >= dts_header_bytes) {
      int flags = 0, rate = 0, bit_rate = 0, samples = 0;
      const int size = dca_syncinfo(s.dca, const_cast<uint8_t*>(list.peek(dts_header_bytes)), &flags, &rate,
                                    &bit_rate, &samples);
      if (size > 0 && size <= dts_max_frame_bytes) {
        s.stream_rate = rate;
        s.frame_samples = samples;
        s.frame_size = size;
        s.in_frame = 1;
        break;
      }
      list.consume(1);
    }
    if (!s.in_frame) return false;
  }
  if (list.available() < s.frame_size) return false;

  const uint8_t* header = nullptr;
  const uint8_t* frame = list.peek_with_header(s.frame_size, header);
  uint8_t input_header[mobile::audio_packet_header_size];
  std::memcpy(input_header, header, sizeof input_header);
  const int64_t pts = frame_time(mobile::audio_header_pts(input_header));
  const int32_t size = s.frame_size;
  s.in_frame = 0;

  if (passthrough) {
    const int64_t samples = s.frame_samples / dca_block_samples * dca_block_samples;
    const int64_t end_pts = s.timeline.at(samples);
    uint8_t* out = wait_write(*output_fifo, size + static_cast<int32_t>(mobile::audio_packet_header_size));
    if (out == nullptr) throw smart::module_error(tag, "output ended");
    mobile::write_output_header(out, input_header, size, pts, end_pts);
    std::memcpy(out + mobile::audio_packet_header_size, frame, static_cast<std::size_t>(size));
    output_fifo->CommitWriteBlock(mobile::data_key);
    s.timeline.advance(samples);
    list.consume(size);
    return true;
  }

  // Copies of the request: libdca writes the delivered layout into flags and may scale level in place.
  int flags = s.output_flags;
  level_t level = s.level;
  if (dca_frame(s.dca, const_cast<uint8_t*>(frame), &flags, &level, 0) != 0) {
    list.consume(size);  // a frame libdca refuses is skipped
    return true;
  }
  int32_t blocks = dca_blocks_num(s.dca);
  if (blocks < 0) blocks = 0;
  if (blocks > dca_max_blocks) blocks = dca_max_blocks;
  const int32_t samples = dca_block_samples * blocks;
  const int32_t block_bytes = dca_block_samples * s.out_channels * static_cast<int32_t>(sizeof(int16_t));
  const int32_t bytes = block_bytes * blocks;
  const int64_t end_pts = s.timeline.at(samples);
  uint8_t* out = wait_write(*output_fifo, bytes + static_cast<int32_t>(mobile::audio_packet_header_size));
  if (out == nullptr) throw smart::module_error(tag, "output ended");
  mobile::write_output_header(out, input_header, bytes, pts, end_pts);
  uint8_t* payload = out + mobile::audio_packet_header_size;
  bool failed = false;
  for (int32_t k = 0; k < blocks; ++k) {
    uint8_t* target = payload + k * block_bytes;
    failed = failed || dca_block(s.dca) != 0;
    if (failed) {
      std::memset(target, 0, static_cast<std::size_t>(block_bytes));  // blocks after a failed one are silence
      continue;
    }
    convert_dts_samples(flags, dca_samples(s.dca), s.block_pcm.data(), s.out_channels);
    std::memcpy(target, s.block_pcm.data(), static_cast<std::size_t>(block_bytes));
  }
  output_fifo->CommitWriteBlock(mobile::data_key);
  s.timeline.advance(samples);
  list.consume(size);
  return true;
}

namespace {
std::shared_ptr<core_module> create_adecode_libdca(const mobile::message_object& request,
                                                   const std::shared_ptr<core_config>& config) {
  return std::make_shared<module_adecode_libdca>(request.header().module_kind, config);
}
}  // namespace

const module_descriptor module_adecode_libdca_descriptor{mobile::kind_audio_decode, mobile::codec_id_dts,
                                                         "module_adecode_libdca", create_adecode_libdca};

}  // namespace zovcore
