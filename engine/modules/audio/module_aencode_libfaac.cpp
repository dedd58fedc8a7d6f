// The AAC encoder module over the faac calls.
#include "engine/modules/audio/module_aencode_libfaac.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/faac_adapter/faac_compat.h"
#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/modules/audio/audio_timeline.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {
// Prefix of every error this module throws; the tests expect the whole text, e.g.
// "module_aencode_aac encode config error".
constexpr const char* tag = "module_aencode_aac";
constexpr int32_t flush_frames = 4;            // silence added at the end, in frames, so delayed frames come out
constexpr int64_t resync_ticks = 9000;         // output time restarts after a drift of more than 100 ms
// After write_output_header, byte 33 of every output packet header is set to 118; the tests read
// it back as spare_b[8].
constexpr std::size_t encoder_mark_offset = 33;
constexpr uint8_t encoder_mark = 118;

// Bytes per sample by FFmpeg sample-format number.
constexpr int32_t format_bytes[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 0, 3};

// faac input format chosen for an FFmpeg sample-format number, and the bytes the encoder reads per sample.
struct input_row {
  int32_t sample_format;
  unsigned input_format;
  int32_t bytes;
};
// Only formats 2, 3 and 11 get their own encoder input. Every other number falls back to 16-bit
// with 2 bytes, so open accepts such a number only when its own size is also 2 (format 1). It
// refuses format 0 (1 byte) and format 4 (8 bytes), because the sizes differ.
constexpr input_row input_rows[] = {
    {2, FAAC_INPUT_32BIT, 4}, {3, FAAC_INPUT_FLOAT, 4}, {11, FAAC_INPUT_24BIT, 3}};
constexpr input_row input_default{0, FAAC_INPUT_16BIT, 2};

// Linear search over three rows. The reference it returns points into static tables, so callers
// may keep it.
const input_row& input_for(int32_t sample_format) {
  for (const input_row& row : input_rows)
    if (row.sample_format == sample_format) return row;
  return input_default;
}

// Input position of each encoder channel (C, L, R, Ls, Rs, LFE) by channel order.
struct order_row {
  int32_t order;
  int map[6];
};
// Worked example for order 1. Encoder channel C reads input position 2, L reads 1, R 3, Ls 4, Rs 5
// and LFE 0. An input laid out LFE L C R Ls Rs therefore reaches the encoder as C L R Ls Rs LFE.
constexpr order_row order_rows[] = {{1, {2, 1, 3, 4, 5, 0}}, {2, {4, 0, 1, 2, 3, 5}}, {3, {2, 0, 1, 4, 5, 3}}};
}  // namespace

struct module_aencode_libfaac::encoder_state {
  faacEncHandle encoder = nullptr;
  int32_t input_samples = 0;   // samples of all channels per frame
  int32_t frame_bytes = 0;     // input bytes per frame
  int32_t channels = 0;
  int32_t samples_per_channel = 0;
  bool float_input = false;
  // Decoder-specific info allocated by faac and freed with std::free in release_codec. It stays
  // null when faac gave none.
  unsigned char* dsi = nullptr;
  int32_t dsi_size = 0;
  // Size of output_buffer and the upper bound of one faacEncEncode result.
  int32_t max_output_bytes = 0;
  mobile::audio_timeline timeline;  // time of the next output packet
  bool resync = false;           // the output drifted from the input: restart at the next input packet
  bool restart_pending = false;  // restart from the next frame whose packet carries a time
  std::vector<unsigned char> output_buffer;
  std::vector<int32_t> frame_buffer;  // one input frame, aligned for the encoder's sample reads
  std::unique_ptr<mobile::audio_block_list> block_list;

  ~encoder_state() {
    block_list.reset();
    release_codec();
  }
  // Nulls every pointer it frees, so a second call (close, then the destructor) frees nothing
  // twice.
  void release_codec() {
    std::free(dsi);
    dsi = nullptr;
    dsi_size = 0;
    if (encoder != nullptr) faacEncClose(encoder);
    encoder = nullptr;
  }
};

// Out-of-table numbers give 0. Format 12, one past the 12-entry table, gives 0, and open then
// refuses it.
int32_t sample_format_bytes(int32_t sample_format) {
  if (sample_format < 0 || sample_format >= static_cast<int32_t>(sizeof format_bytes / sizeof format_bytes[0]))
    return 0;
  return format_bytes[sample_format];
}

// Profile 1 and any unlisted or negative number select low complexity.
unsigned aac_object_type(int32_t profile) {
  switch (profile) {
    case 0:
      return MAIN;
    case 2:
      return SSR;
    case 3:
      return LTP;
    default:
      return LOW;
  }
}

// Copies all six entries whatever the channel count; open reads only the first `channels` of them.
bool aac_channel_map(int32_t channel_order, int map[6]) {
  for (const order_row& row : order_rows)
    if (row.order == channel_order) {
      std::memcpy(map, row.map, sizeof row.map);
      return true;
    }
  return false;
}

// Float input follows the sample format it is named by (1.0 is full scale, as the engine's own decoders deliver it).
void prepare_float_frame(uint8_t* samples, std::size_t count) {
  // Each float goes through memcpy because the bytes may be unaligned. The scaling is done in
  // place: 0.5 becomes 16384.0, and NaN or infinity becomes 0.
  for (std::size_t i = 0; i < count; ++i) {
    float value = 0.0f;
    std::memcpy(&value, samples + i * sizeof value, sizeof value);
    value = std::isfinite(value) ? value * 32768.0f : 0.0f;
    std::memcpy(samples + i * sizeof value, &value, sizeof value);
  }
}

module_aencode_libfaac::module_aencode_libfaac(int32_t module_kind, std::shared_ptr<core_config> config)
    : trans_core_module(module_kind, std::move(config)), state(std::make_unique<encoder_state>()) {}

module_aencode_libfaac::~module_aencode_libfaac() = default;

// Builds a complete new encoder_state, replies with the adjusted config plus the decoder info, and
// swaps the state in only at the end. A throw therefore leaves the module's previous state as it
// was.
void module_aencode_libfaac::open(const mobile::message_object* request, reply_holder& reply) {
  if (request == nullptr || request->payload_size() <= 0) throw smart::module_error(tag, "input parameters null");
  require_payload(request, mobile::aac_encoder_config_size, tag);
  const mobile::aac_encoder_config config = mobile::read_encoder_config(request->payload());
  if (config.channels < 1 || config.channels > 6)
    throw smart::module_error(tag, "channles number must be range of [1, 6]");

  auto fresh = std::make_unique<encoder_state>();
  unsigned long input_samples = 0, max_output_bytes = 0;
  // A non-positive rate is passed as 0. faac reports the samples of all channels per frame and the
  // largest output of one frame; for stereo it is 2048 samples, so the reply carries 1024 per
  // channel.
  fresh->encoder = faacEncOpen(static_cast<unsigned long>(config.sample_rate > 0 ? config.sample_rate : 0),
                               static_cast<unsigned>(config.channels), &input_samples, &max_output_bytes);
  if (fresh->encoder == nullptr) throw smart::module_error(tag, "open libfaac failed");
  fresh->channels = config.channels;
  fresh->input_samples = static_cast<int32_t>(input_samples);
  fresh->max_output_bytes = static_cast<int32_t>(max_output_bytes);

  faacEncConfigurationPtr settings = faacEncGetCurrentConfiguration(fresh->encoder);
  // The configuration record is only written to when its layout version matches the faac headers
  // this file was built with.
  if (settings == nullptr || settings->version != FAAC_CFG_VERSION)
    throw smart::module_error(tag, "the libfaac's version error");
  settings->aacObjectType = aac_object_type(config.profile);
  settings->mpegVersion = MPEG4;
  settings->useTns = 0;
  settings->allowMidside = 1;
  // The asked rate is split per channel: 128000 for stereo gives 64000.
  settings->bitRate = static_cast<unsigned long>(config.bit_rate > 0 ? config.bit_rate / config.channels : 0);
  settings->bandWidth = 0;
  settings->outputFormat = FAAC_OUTPUT_ADTS;
  // Quality mode drops the bit rate and sets the quantiser quality to global_quality / 118, so
  // 1180 gives 10 and values of 0 or below give 0.
  if (config.codec_flags & mobile::codec_flag_quality) {
    settings->bitRate = 0;
    settings->quantqual = static_cast<unsigned long>(config.global_quality > 0 ? config.global_quality / 118 : 0);
  }

  const input_row& input = input_for(config.sample_format);
  settings->inputFormat = input.input_format;
  fresh->float_input = input.input_format == FAAC_INPUT_FLOAT;
  const int32_t bytes = sample_format_bytes(config.sample_format);
  // Worked example for 16-bit stereo: 2 bytes × 2048 samples = 4096 input bytes per frame, and
  // 1024 samples per channel.
  fresh->frame_bytes = bytes * fresh->input_samples;
  fresh->samples_per_channel = fresh->input_samples / config.channels;

  unsigned char* dsi = nullptr;
  unsigned long dsi_size = 0;
  // The info is kept only when faac reports success and returns a buffer; otherwise dsi_size stays
  // 0 and the reply carries no info bytes.
  if (faacEncGetDecoderSpecificInfo(fresh->encoder, &dsi, &dsi_size) == 0 && dsi != nullptr) {
    fresh->dsi = dsi;
    fresh->dsi_size = static_cast<int32_t>(dsi_size);
  }
  // With a global header, frames go out raw, without ADTS headers. The decoder info in the reply
  // is then the only stream description, as the raw-output test shows by opening faad2 from it.
  if (config.codec_flags & mobile::codec_flag_global_header) settings->outputFormat = FAAC_OUTPUT_RAW;

  int map[6];
  // Without a table for the order, faac keeps its default map, which is the order C L R Ls Rs LFE.
  if (aac_channel_map(config.channel_order, map))
    for (int32_t ch = 0; ch < config.channels; ++ch) settings->channel_map[ch] = map[ch];

  // A sample size other than the one the encoder reads would make it read past the frame (or, at 0 bytes, never
  // finish one); the encoder refuses channel maps outside the frame.
  if (bytes != input.bytes || fresh->frame_bytes <= 0 || !faacEncSetConfiguration(fresh->encoder, settings))
    throw smart::module_error(tag, "encode config error");

  // frame_buffer holds int32 words rounded up. For example, 4096 bytes give 1024 words, and a
  // 6-byte frame gives 2 words.
  fresh->output_buffer.assign(static_cast<std::size_t>(fresh->max_output_bytes), 0);
  fresh->frame_buffer.assign(static_cast<std::size_t>((fresh->frame_bytes + 3) / 4), 0);
  fresh->timeline.set_rate(config.sample_rate);

  // Reply layout: the request's config, with its samples_per_channel and dsi_size fields
  // overwritten, followed by the info bytes. The tests see 42 bytes for 2 info bytes.
  std::vector<uint8_t> payload(mobile::aac_encoder_config_size + static_cast<std::size_t>(fresh->dsi_size), 0);
  std::memcpy(payload.data(), request->payload(), mobile::aac_encoder_config_size);
  zovcore::store_i32_le(payload.data() + mobile::encoder_config_offset::samples_per_channel,
                        fresh->samples_per_channel);
  zovcore::store_i32_le(payload.data() + mobile::encoder_config_offset::dsi_size, fresh->dsi_size);
  if (fresh->dsi_size > 0)
    std::memcpy(payload.data() + mobile::aac_encoder_config_size, fresh->dsi, static_cast<std::size_t>(fresh->dsi_size));
  state = std::move(fresh);
  const mobile::message_header header = request->header();
  reply = std::make_unique<mobile::message_object>(&header, payload.data(), static_cast<int32_t>(payload.size()));
}

// Refused before open. The block list is built after the inherited connect and reads input_fifo as
// that call leaves it, with one entry size of frame_bytes.
void module_aencode_libfaac::connect(const mobile::message_object* request, reply_holder& reply) {
  if (state->encoder == nullptr) throw smart::module_error(tag, "module is not opened");
  trans_core_module::connect(request, reply);
  state->block_list = std::make_unique<mobile::audio_block_list>(input_fifo, state->frame_bytes);
}

// Starting needs both an open encoder and a connected block list.
void module_aencode_libfaac::check_startable() const {
  if (state->encoder == nullptr || state->block_list == nullptr) throw smart::module_error(tag, "module is not opened");
  trans_core_module::check_startable();
}

// Releases only the codec; the block list and buffers stay until release_input or destruction.
void module_aencode_libfaac::close() { state->release_codec(); }

void module_aencode_libfaac::take_packet(input_packet& packet) {
  // The list now owns the packet's FIFO block (kept = true). Bytes short of a whole frame wait
  // there for the next packet or for the flush.
  state->block_list->push(block_list_entry(packet.bytes, packet.index, *input_fifo));
  packet.kept = true;
  encode_aac_frames(false);
}

void module_aencode_libfaac::release_input() {
  // Replacing the list drops every entry it held.
  state->block_list = std::make_unique<mobile::audio_block_list>(input_fifo, state->frame_bytes);
}

void module_aencode_libfaac::encode_aac_frames(bool flush) {
  encoder_state& s = *state;
  mobile::audio_block_list& list = *s.block_list;
  if (flush) {
    // Worked example: frame_bytes 4096 with 1000 bytes held gives pad = 16384 − 1000 = 15384. The
    // padded total is then 16384, exactly four whole frames, and no partial frame is left.
    const int64_t pad = static_cast<int64_t>(flush_frames) * s.frame_bytes - list.available();
    if (pad > 0) {
      auto* packet = new uint8_t[mobile::audio_packet_header_size + static_cast<std::size_t>(pad)]();
      // The padding borrows the first held packet's header, including its times, so its frames
      // follow the same timing rules as the real input.
      const uint8_t* first = list.front_packet();
      if (first != nullptr) {
        std::memcpy(packet, first, mobile::audio_packet_header_size);
      } else {
        mobile::audio_packet_header made_up;  // type 6, times unknown
        mobile::write_audio_header(packet, made_up);
      }
      // The copied size field would describe the borrowed packet, so it is overwritten with the
      // padding's size.
      zovcore::store_i32_le(packet + mobile::audio_header_offset::size, static_cast<int32_t>(pad));
      mobile::audio_block_list::entry item;
      // Index -1 with owned = true marks a heap packet that did not come from the FIFO, which the
      // list frees itself.
      item.index = -1;
      item.size = static_cast<int32_t>(pad);
      item.owned = true;
      item.packet = packet;
      list.push(item);
    }
  }
  // After a drift the next frame whose packet carries a time restarts the output time from it; frames of packets
  // without a time keep the running time meanwhile, so a known time never turns unknown.
  if (s.resync) s.restart_pending = true;
  s.resync = false;
  // The header is copied before consume, which may release the packet it points into.
  uint8_t kept[mobile::audio_packet_header_size];
  while (list.available() >= s.frame_bytes) {
    const uint8_t* header = nullptr;
    const uint8_t* frame = list.peek_with_header(s.frame_bytes, header);
    std::memcpy(kept, header, sizeof kept);
    std::memcpy(s.frame_buffer.data(), frame, static_cast<std::size_t>(s.frame_bytes));
    if (s.float_input)
      prepare_float_frame(reinterpret_cast<uint8_t*>(s.frame_buffer.data()), static_cast<std::size_t>(s.input_samples));
    // Times outside the usable range count as unknown before they meet any arithmetic.
    mobile::audio_packet_header input = mobile::read_audio_header(kept);
    input.pts = mobile::usable_time(input.pts);
    input.end_pts = mobile::usable_time(input.end_pts);
    // The first frame with a known time starts the timeline; after a drift, the first frame whose
    // packet has a time restarts it.
    if (!s.timeline.known() || (s.restart_pending && input.pts != mobile::no_pts)) {
      s.restart_pending = false;
      s.timeline.restart(input.pts);
    }

    // faac may return 0 bytes while it fills its delay. The timeline advances only when bytes come
    // out, so output k starts k × 1024 samples after the first input time.
    const int n = faacEncEncode(s.encoder, s.frame_buffer.data(), static_cast<unsigned>(s.input_samples),
                                s.output_buffer.data(), static_cast<unsigned>(s.output_buffer.size()));
    if (n < 0) throw smart::module_error(tag, "encode failed");
    if (n > 0) {
      uint8_t* out = wait_write(*output_fifo, n + static_cast<int32_t>(mobile::audio_packet_header_size));
      if (out == nullptr) throw smart::module_error(tag, "output ended");
      const int64_t pts = s.timeline.now();
      // end_pts is the time of the next output, so consecutive packets meet without gaps.
      const int64_t end_pts = s.timeline.at(s.samples_per_channel);
      s.timeline.advance(s.samples_per_channel);
      mobile::write_output_header(out, kept, n, pts, end_pts);
      out[encoder_mark_offset] = encoder_mark;
      std::memcpy(out + mobile::audio_packet_header_size, s.output_buffer.data(), static_cast<std::size_t>(n));
      const int64_t next = s.timeline.now();
      // Worked example: input stamped 90000 ticks ahead of the running time gives input.pts − next
      // ≈ 90000, which exceeds 9000 and raises resync. The end_pts test catches the timeline
      // running ahead of the input instead.
      if (next != mobile::no_pts) {
        if (input.pts != mobile::no_pts && input.pts - next > resync_ticks) s.resync = true;
        if (input.end_pts != mobile::no_pts && next - input.end_pts > resync_ticks) s.resync = true;
      }
      output_fifo->CommitWriteBlock(mobile::data_key);
    }
    // Frames are consumed only after encoding. A throw above therefore leaves the frame in the
    // list.
    list.consume(s.frame_bytes);
  }
}

namespace {
std::shared_ptr<core_module> create_aencode_libfaac(const mobile::message_object& request,
                                                    const std::shared_ptr<core_config>& config) {
  // The module kind comes from the create request's header, not from the descriptor.
  return std::make_shared<module_aencode_libfaac>(request.header().module_kind, config);
}
}  // namespace

// Registered under the AAC encode kind with the name that failure reports print.
const module_descriptor module_aencode_libfaac_descriptor{mobile::kind_aac_encode, 0, "module_aencode_libfaac",
                                                          create_aencode_libfaac};

}  // namespace zovcore
