// The AAC decoder module over faad2.
#include "engine/modules/audio/module_adecode_libfaad.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/modules/audio/adts_stream.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/modules/audio/audio_timeline.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"
#include "shared/sys/byte_buffer.h"

namespace zovcore {
namespace {
constexpr const char* tag = "module_adecode_aac";
constexpr int32_t max_channels = 8;
constexpr int32_t max_frame_estimate = 2048;
}  // namespace

struct module_adecode_libfaad::decoder_state {
  byte_buffer stream_buffer{};   // input bytes not yet decoded
  NeAACDecHandle decoder = nullptr;
  int32_t bytes_per_sample = 2;
  int32_t decoder_ready = 0;
  std::vector<uint8_t> extradata;  // the AudioSpecificConfig
  bool raw_frames = false;         // the AudioSpecificConfig initialised the decoder: input is raw frames
  int32_t out_channels = 0;        // 0 until the first frame when the open request named no channel count
  int32_t min_stream_bytes = aac_min_stream_bytes;
  bool decode_error = false;       // the last frame failed: the next one is found by a confirmed sync
  unsigned long default_rate = 0;  // decoder settings, applied again to every fresh handle
  unsigned char down_matrix = 0;
  int32_t adts_layout = -1;        // profile, rate and channel bits of the frame the decoder started on; -1 none
  int64_t silent_frames = 0;       // frames decoded without output (faad2's first one): the next output follows them
  std::deque<int64_t> packet_ends;  // raw frames: where each buffered packet's bytes end in stream_buffer
  std::vector<int16_t> remap_buffer;
  mobile::audio_timeline timeline;  // time of the next output packet
  uint8_t input_header[mobile::audio_packet_header_size] = {};  // header of the packet being decoded

  ~decoder_state() {
    if (decoder != nullptr) NeAACDecClose(decoder);
    std::free(stream_buffer.data);
  }

  // Replaces the decoder by a fresh one with the module's settings: faad2 keeps what an initialisation allocates
  // until the handle is closed, so a handle is never initialised twice. Returns false when faad2 has no handle.
  bool fresh_decoder() {
    if (decoder != nullptr) NeAACDecClose(decoder);
    decoder = NeAACDecOpen();
    if (decoder == nullptr) return false;
    NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(decoder);
    if (default_rate > 0) settings->defSampleRate = default_rate;
    settings->downMatrix = down_matrix;
    settings->outputFormat = FAAD_FMT_16BIT;
    NeAACDecSetConfiguration(decoder, settings);
    return true;
  }
};

int64_t remap_channels(const int16_t* samples, int32_t channels_in, int64_t frames, int16_t* out,
                       int32_t out_channels) {
  for (int64_t f = 0; f < frames; ++f)
    for (int32_t c = 0; c < out_channels; ++c)
      out[f * out_channels + c] = c < channels_in ? samples[f * channels_in + c] : 0;
  return frames * out_channels * 2;
}

module_adecode_libfaad::module_adecode_libfaad(int32_t module_kind, std::shared_ptr<core_config> config)
    : audio_decoder_module(module_kind, std::move(config), tag), state(std::make_unique<decoder_state>()) {}

module_adecode_libfaad::~module_adecode_libfaad() = default;

void module_adecode_libfaad::open(const mobile::message_object* request, reply_holder& reply) {
  const mobile::audio_decoder_config config = read_audio_open_config(request, tag);
  if (config.channels > max_channels || config.out_channels > max_channels)
    throw smart::module_error(tag, "channels out of range");
  auto fresh = std::make_unique<decoder_state>();
  if (config.extradata_size > 0) fresh->extradata.assign(config.extradata, config.extradata + config.extradata_size);
  if (config.sample_rate > 0) fresh->default_rate = static_cast<unsigned long>(config.sample_rate);
  fresh->out_channels = config.channels > 0 ? config.channels : 0;
  if (config.downmix && config.out_channels == 2 && config.channels > 2) {
    fresh->down_matrix = 1;
    fresh->out_channels = 2;
  }
  if (!fresh->fresh_decoder()) throw smart::module_error(tag, "openlibfaad2 failed");

  mobile::audio_format_reply format;
  format.valid_mask = mobile::format_has_sample_format;
  format.sample_format = mobile::sample_format_s16;
  if (!fresh->extradata.empty()) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit2(fresh->decoder, fresh->extradata.data(), static_cast<unsigned long>(fresh->extradata.size()),
                      &rate, &channels) >= 0) {
      format.valid_mask = mobile::format_has_channels | mobile::format_has_rate | mobile::format_has_sample_format;
      format.sample_rate = static_cast<int32_t>(rate);
      format.channels = channels;
      fresh->out_channels = channels;
      if (config.out_channels > 0 && config.out_channels != channels) {
        NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(fresh->decoder);
        settings->downMatrix = 1;
        NeAACDecSetConfiguration(fresh->decoder, settings);
        fresh->out_channels = config.out_channels;
        format.channels = config.out_channels;
      }
      fresh->decoder_ready = 1;
      fresh->raw_frames = true;
    }
  }
  state = std::move(fresh);
  mark_opened();
  reply = audio_format_reply_message(*request, format);
}

void module_adecode_libfaad::take_packet(input_packet& packet) {
  decode_aac(packet.bytes, packet.bytes + mobile::audio_packet_header_size,
             audio_input_payload_size(packet.bytes, *input_fifo), false);
}

void module_adecode_libfaad::end_of_input() {
  while (decode_aac(nullptr, nullptr, 0, true)) {
  }
}

bool module_adecode_libfaad::start_decoder(const uint8_t* bytes, int64_t length, int64_t& skip) {
  decoder_state& s = *state;
  const int32_t layout = adts_layout(bytes, length);
  // A stream that changes to more channels than a stereo output has is down-mixed by faad2 from then on.
  if (layout >= 0 && s.out_channels == 2 && adts_channels(layout) > 2) s.down_matrix = 1;
  if (!s.fresh_decoder()) throw smart::module_error(tag, "openlibfaad2 failed");
  unsigned long rate = 0;
  unsigned char channels = 0;
  skip = NeAACDecInit(s.decoder, const_cast<uint8_t*>(bytes), static_cast<unsigned long>(length), &rate, &channels);
  if (skip < 0) return false;
  s.adts_layout = layout;
  return true;
}

bool module_adecode_libfaad::decode_aac(const uint8_t* header, const uint8_t* payload, int32_t size, bool at_end) {
  decoder_state& s = *state;
  if (header != nullptr) {
    std::memcpy(s.input_header, header, sizeof s.input_header);
    if (!s.timeline.known()) s.timeline.restart(mobile::audio_header_pts(header));
  }
  if (size > 0 && !s.stream_buffer.append(payload, static_cast<uint32_t>(size)))
    throw smart::module_error(tag, "out of memory");
  if (size > 0 && s.raw_frames) s.packet_ends.push_back(s.stream_buffer.length);

  const uint8_t* buffer = s.stream_buffer.data;
  const int64_t length = s.stream_buffer.length;
  int64_t pos = 0;
  auto left = [&] { return length - pos; };
  while (pos + 4 < length || (at_end && pos < length)) {
    if (s.raw_frames) {
      if (left() == 0 || (!at_end && left() < adts_header_bytes)) break;
    } else {
      if (!s.decoder_ready || s.decode_error) {
        const sync_search found = find_confirmed_sync(buffer + pos, left(), at_end);
        if (found.offset < 0) {
          // No marker yet: wait for more input instead of starting on what is certainly not a stream start.
          pos += found.drop;
          break;
        }
        pos += found.offset;
        s.decode_error = false;
      }
      if (!s.decoder_ready) {
        if ((!at_end && left() < s.min_stream_bytes) || left() < adts_header_bytes) break;
        int64_t skip = 0;
        if (!start_decoder(buffer + pos, left(), skip)) {
          pos += 1;  // a marker faad2 refuses: search on past it
          s.decode_error = true;
          continue;
        }
        pos += skip;
        s.decoder_ready = 1;
        continue;
      }
      if (!at_end && (left() <= s.min_stream_bytes || left() < adts_header_bytes)) break;
      const int32_t layout = adts_layout(buffer + pos, left());
      if (s.adts_layout >= 0 && layout >= 0 && layout != s.adts_layout) {
        // Another profile, rate or channel layout: the decoder starts again on it when the next frame's header
        // carries it too; a lone frame that differs is a damaged one and is skipped by its length.
        const int64_t next = pos + adts_frame_length(buffer + pos, left());
        if (next + adts_header_bytes <= length && adts_layout(buffer + next, length - next) == layout) {
          s.decoder_ready = 0;
          continue;
        }
        if (next + adts_header_bytes > length && !at_end) break;
        pos = std::min(next, length);
        s.decode_error = true;
        continue;
      }
    }
    if (!at_end) {
      int64_t estimate = 8 * ((buffer[pos + 3] & 3) * 256 + buffer[pos + 4]);
      if (estimate > max_frame_estimate) estimate = max_frame_estimate;
      if (left() < 2 * estimate) break;
    } else if (!s.raw_frames) {
      const int32_t frame = adts_frame_length(buffer + pos, left());
      if (frame > 0 && left() < frame) break;  // an incomplete last frame
    }

    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* decoded = NeAACDecDecode(s.decoder, &info, const_cast<uint8_t*>(buffer + pos),
                                   static_cast<unsigned long>(left()));
    if (info.error != 0) {
      if (!at_end && left() <= s.min_stream_bytes) {
        if (!s.raw_frames) break;  // perhaps a frame not yet whole: try again with more input
        if (info.bytesconsumed == 0) break;
        pos += static_cast<int64_t>(info.bytesconsumed);  // nothing of it is used
        continue;
      }
      s.decode_error = true;
      if (s.raw_frames) {
        // Raw frames have no marker to find again, but the parent hands them over a frame per packet: decoding
        // goes on at the end of the packet the faulty frame starts in.
        int64_t end = length;
        for (int64_t packet_end : s.packet_ends)
          if (packet_end > pos) {
            end = packet_end;
            break;
          }
        pos = end;
        continue;
      }
      // A damaged frame whose header is sound (the next frame's sync word follows where its length says) is
      // skipped whole; otherwise the search for a confirmed sync starts one byte on.
      const int32_t frame = adts_frame_length(buffer + pos, left());
      const int64_t next = pos + frame;
      const bool sound = frame >= adts_header_bytes && adts_layout(buffer + pos, left()) == s.adts_layout &&
                         (next + 2 <= length ? adts_sync_at(buffer + next, 2) : next == length);
      pos += sound ? frame : 1;
      continue;
    }
    if (info.samples > 0 && decoded != nullptr && info.channels > 0) {
      const int32_t channels = info.channels;
      const int64_t frames = static_cast<int64_t>(info.samples) / channels;
      if (s.out_channels <= 0) s.out_channels = channels;
      const int32_t rate = static_cast<int32_t>(info.samplerate);
      if (channels == s.out_channels) {
        write_pcm_packet(static_cast<const int16_t*>(decoded), frames * channels * s.bytes_per_sample, s.input_header,
                         rate);
      } else {
        s.remap_buffer.resize(static_cast<std::size_t>(frames * s.out_channels));
        const int64_t bytes = remap_channels(static_cast<const int16_t*>(decoded), channels, frames,
                                             s.remap_buffer.data(), s.out_channels);
        write_pcm_packet(s.remap_buffer.data(), bytes, s.input_header, rate);
      }
    } else if (info.bytesconsumed == 0) {
      break;
    } else {
      ++s.silent_frames;  // faad2 keeps a starting decoder's first frame to itself
    }
    if (info.bytesconsumed == 0) break;
    pos += static_cast<int64_t>(info.bytesconsumed);
  }
  if (pos > length) pos = length;
  s.stream_buffer.consume(static_cast<uint32_t>(pos));
  for (int64_t& packet_end : s.packet_ends) packet_end -= pos;
  while (!s.packet_ends.empty() && s.packet_ends.front() <= 0) s.packet_ends.pop_front();
  return pos > 0;
}

void module_adecode_libfaad::write_pcm_packet(const int16_t* samples, int64_t bytes, const uint8_t* header,
                                              int32_t sample_rate) {
  decoder_state& s = *state;
  const int32_t channels = s.out_channels > 0 ? s.out_channels : 2;
  s.timeline.set_rate(sample_rate > 0 ? sample_rate : 48000);
  const int64_t frames = bytes / (channels * 2);
  // The frames faad2 decoded without output took their time in the stream: these samples come after them.
  s.timeline.advance(frames * s.silent_frames);
  s.silent_frames = 0;
  const int64_t pts = s.timeline.now();
  const int64_t end_pts = s.timeline.at(frames);
  s.timeline.advance(frames);
  uint8_t* out = wait_write(*output_fifo, static_cast<int32_t>(bytes + mobile::audio_packet_header_size));
  if (out == nullptr) return;  // the parent has ended the output: the samples are dropped
  mobile::write_output_header(out, header, static_cast<int32_t>(bytes), pts, end_pts);
  std::memcpy(out + mobile::audio_packet_header_size, samples, static_cast<std::size_t>(bytes));
  output_fifo->CommitWriteBlock(mobile::data_key);
}

namespace {
std::shared_ptr<core_module> create_adecode_libfaad(const mobile::message_object& request,
                                                    const std::shared_ptr<core_config>& config) {
  return std::make_shared<module_adecode_libfaad>(request.header().module_kind, config);
}
}  // namespace

const module_descriptor module_adecode_libfaad_descriptor{mobile::kind_audio_decode, mobile::codec_id_aac,
                                                          "module_adecode_libfaad", create_adecode_libfaad};

}  // namespace zovcore
