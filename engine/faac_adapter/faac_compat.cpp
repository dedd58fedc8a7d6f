// AAC encoder calls over libavcodec's native AAC encoder, with our own ADTS header and AudioSpecificConfig.
#include "engine/faac_adapter/faac_compat.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// fill_frame always fills this many samples per plane and pads short input with zeros. faacEncOpen
// reports this value times the channel count as inputSamples.
constexpr int kFrameSamples = 1024;  // samples per channel in one AAC frame
// An ADTS header without CRC is this long. It is added to maxOutputBytes, and in ADTS mode to
// every frame's length.
constexpr int kAdtsHeaderBytes = 7;

// A rate's position in this table is the sampling-frequency index written into the ADTS header and
// the AudioSpecificConfig. For example, 48000 is index 3 and 44100 is index 4.
const unsigned kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Returns -1 for a rate not in the table. config_acceptable and faacEncGetDecoderSpecificInfo both
// treat that as a refusal.
int sample_rate_index(unsigned long rate) {
  for (int i = 0; i < static_cast<int>(sizeof kSampleRates / sizeof kSampleRates[0]); ++i)
    if (kSampleRates[i] == rate) return i;
  return -1;
}

// libavcodec's plane of each encoder channel (encoder order C, L, R, Ls/Cs, Rs, LFE), by channel count.
const int kPlaneOfEncoderChannel[7][6] = {
    {}, {0}, {0, 1}, {2, 0, 1}, {2, 0, 1, 3}, {2, 0, 1, 3, 4}, {2, 0, 1, 4, 5, 3},
};
// Indexed by channel count; entry 0 is never used because faacEncOpen refuses 0 channels. The
// plane table above maps into these layouts: with 3 channels the encoder's C goes to plane 2, L to
// plane 0 and R to plane 1.
const uint64_t kLayoutMask[7] = {0,
                                 AV_CH_LAYOUT_MONO,
                                 AV_CH_LAYOUT_STEREO,
                                 AV_CH_LAYOUT_SURROUND,
                                 AV_CH_LAYOUT_4POINT0,
                                 AV_CH_LAYOUT_5POINT0_BACK,
                                 AV_CH_LAYOUT_5POINT1_BACK};

// The object behind a faacEncHandle. The libavcodec objects exist only after
// faacEncSetConfiguration succeeds. `ready` queues packets because one send can yield several
// packets, while faacEncEncode hands out only one per call.
struct Encoder {
  faacEncConfiguration config{};
  unsigned long sample_rate = 0;
  int channels = 0;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::deque<std::vector<unsigned char>> ready;  // encoded frames not yet handed out
  // Set by the first zero-sample call. From then on, input samples are ignored and calls only hand
  // out what the flush produced.
  bool draining = false;

  ~Encoder() { close_codec(); }

  // The libavcodec free functions take the address of the pointer and null it, so this can run
  // repeatedly. Clearing `draining` lets a reconfigured encoder start a fresh stream.
  void close_codec() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    ready.clear();
    draining = false;
  }
};

Encoder* as_encoder(faacEncHandle handle) { return static_cast<Encoder*>(handle); }

// The rate and channel count are fixed at open; only the record is checked here. The bit rate is
// per channel: at 48000 Hz the limit is 6144 × 48000 / 1024 = 288000, so 288001 is refused.
bool config_acceptable(const Encoder& e, const faacEncConfiguration& c) {
  if (c.version != FAAC_CFG_VERSION || sample_rate_index(e.sample_rate) < 0) return false;
  if (c.aacObjectType != MAIN && c.aacObjectType != LOW && c.aacObjectType != LTP) return false;
  if (c.inputFormat != FAAC_INPUT_16BIT && c.inputFormat != FAAC_INPUT_32BIT && c.inputFormat != FAAC_INPUT_FLOAT)
    return false;
  // The largest AAC frame is 6144 bits per channel.
  if (c.bitRate > 6144ul * e.sample_rate / kFrameSamples) return false;
  if (c.outputFormat != FAAC_OUTPUT_RAW && c.outputFormat != FAAC_OUTPUT_ADTS) return false;
  // Only the first e.channels map entries are checked, because fill_frame reads only those.
  for (int ch = 0; ch < e.channels; ++ch)
    if (c.channel_map[ch] < 0 || c.channel_map[ch] >= e.channels) return false;
  return true;
}

// Rebuilds the codec from scratch on every configuration. On failure it returns false and may
// leave partly made objects, which faacEncSetConfiguration then closes.
bool open_codec(Encoder& e) {
  e.close_codec();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return false;
  e.context = avcodec_alloc_context3(codec);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.context || !e.frame || !e.packet) return false;
  const faacEncConfiguration& c = e.config;
  AVCodecContext* ctx = e.context;
  ctx->sample_rate = static_cast<int>(e.sample_rate);
  // libavcodec's native AAC encoder takes planar float, so fill_frame converts every input format
  // into this.
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_from_mask(&ctx->ch_layout, kLayoutMask[e.channels]);
  ctx->profile = c.aacObjectType == MAIN ? FF_PROFILE_AAC_MAIN
                 : c.aacObjectType == LTP ? FF_PROFILE_AAC_LTP
                                          : FF_PROFILE_AAC_LOW;
  if (c.bitRate > 0) {
    // The record's bit rate is per channel, but libavcodec wants the total. The default of 64000
    // with 2 channels becomes 128000.
    ctx->bit_rate = static_cast<int64_t>(c.bitRate) * e.channels;
  } else {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // In quality mode, quantqual 100 gives exactly FF_QP2LAMBDA as the global quality.
    ctx->global_quality = static_cast<int>(c.quantqual * FF_QP2LAMBDA / 100);
  }
  ctx->cutoff = static_cast<int>(c.bandWidth);
  av_opt_set_int(ctx->priv_data, "aac_tns", c.useTns ? 1 : 0, 0);
  // -1 leaves mid/side coding to libavcodec; 0 turns it off.
  av_opt_set_int(ctx->priv_data, "aac_ms", c.allowMidside ? -1 : 0, 0);
  if (c.aacObjectType == MAIN) av_opt_set_int(ctx->priv_data, "aac_pred", 1, 0);
  if (c.aacObjectType == LTP) {
    av_opt_set_int(ctx->priv_data, "aac_ltp", 1, 0);
    ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // libavcodec marks its LTP coding experimental
  }
  // The private options above are read when the codec opens, so they must be set before this call.
  if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
  e.frame->format = AV_SAMPLE_FMT_FLTP;
  // The frame holds exactly one AAC frame. Its buffer is allocated once and reused for every call.
  e.frame->nb_samples = kFrameSamples;
  e.frame->sample_rate = ctx->sample_rate;
  if (av_channel_layout_copy(&e.frame->ch_layout, &ctx->ch_layout) < 0) return false;
  return av_frame_get_buffer(e.frame, 0) >= 0;
}

// `index` counts samples of the chosen format, so the int32_t pointer is reinterpreted. Each
// format maps 16384 to 0.5: int16 16384, int32 1<<30 (divided by 65536 gives 16384), or float
// 16384.0.
float input_sample(const Encoder& e, const int32_t* input, unsigned index) {
  switch (e.config.inputFormat) {
    case FAAC_INPUT_16BIT:
      return reinterpret_cast<const int16_t*>(input)[index] / 32768.0f;
    case FAAC_INPUT_32BIT:
      return static_cast<float>(input[index] / 65536.0 / 32768.0);
    default: {
      float v = reinterpret_cast<const float*>(input)[index];
      return v / 32768.0f;
    }
  }
}

// per_channel is the interleaved count divided by the channels. For example, 1000 stereo samples
// give 500 per plane, and the remaining 524 are zero. Encoder channel ch reads input channel
// channel_map[ch] and writes the plane the table gives.
bool fill_frame(Encoder& e, const int32_t* input, unsigned samples) {
  // libavcodec may still refer to the previous frame's buffer, so it is made writable before it is
  // overwritten.
  if (av_frame_make_writable(e.frame) < 0) return false;
  const unsigned per_channel = samples / static_cast<unsigned>(e.channels);
  for (int ch = 0; ch < e.channels; ++ch) {
    float* plane = reinterpret_cast<float*>(e.frame->extended_data[kPlaneOfEncoderChannel[e.channels][ch]]);
    const int source = e.config.channel_map[ch];
    for (unsigned s = 0; s < static_cast<unsigned>(kFrameSamples); ++s)
      plane[s] = s < per_channel ? input_sample(e, input, s * e.channels + source) : 0.0f;
  }
  return true;
}

// Takes every packet available now. EAGAIN (more input needed) and EOF (flush finished) are normal
// ends; any other negative code is an error.
bool collect_packets(Encoder& e) {
  for (;;) {
    int rc = avcodec_receive_packet(e.context, e.packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    // The bytes are copied so the packet can be unreferenced and reused for the next receive.
    e.ready.emplace_back(e.packet->data, e.packet->data + e.packet->size);
    av_packet_unref(e.packet);
  }
}

// The profile field is the object type minus one (LC 2 becomes 1). frame_length includes the
// header and fills 13 bits. For 307 bytes: byte 3 gets 0, byte 4 gets 0x26 and byte 5 gets 0x7F.
void write_adts_header(const Encoder& e, unsigned char* out, unsigned frame_length) {
  const unsigned profile = e.config.aacObjectType - 1;
  const unsigned rate_index = static_cast<unsigned>(sample_rate_index(e.sample_rate));
  const unsigned channel_config = static_cast<unsigned>(e.channels == 6 ? 6 : e.channels);
  out[0] = 0xFF;
  // 0xF1 carries the low sync bits, layer 0 and protection-absent. 0x08 is the ID bit.
  out[1] = static_cast<unsigned char>(0xF1 | (e.config.mpegVersion == MPEG2 ? 0x08 : 0));  // no CRC
  out[2] = static_cast<unsigned char>((profile << 6) | (rate_index << 2) | (channel_config >> 2));
  out[3] = static_cast<unsigned char>(((channel_config & 3) << 6) | (frame_length >> 11));
  out[4] = static_cast<unsigned char>((frame_length >> 3) & 0xFF);
  out[5] = static_cast<unsigned char>(((frame_length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
  // The remaining fullness bits, then zero for one raw data block per frame.
  out[6] = 0xFC;
}

}  // namespace

extern "C" {

// The sample rate is not checked here; an unsupported rate is refused only when a configuration is
// set. No encoding works until faacEncSetConfiguration succeeds, because the context is still
// null.
faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels, unsigned long* inputSamples,
                          unsigned long* maxOutputBytes) {
  if (numChannels < 1 || numChannels > 6 || !avcodec_find_encoder(AV_CODEC_ID_AAC)) return nullptr;
  // libavcodec's per-stream statistics would otherwise go to the engine's standard error.
  static std::once_flag quiet;
  // call_once sets the log level a single time, even when encoders are opened concurrently.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  auto* e = new Encoder;
  e->sample_rate = sampleRate;
  e->channels = static_cast<int>(numChannels);
  faacEncConfiguration& c = e->config;
  c.version = FAAC_CFG_VERSION;
  c.mpegVersion = MPEG4;
  c.aacObjectType = LOW;
  c.allowMidside = 1;
  c.bitRate = 64000;
  c.quantqual = 100;
  c.outputFormat = FAAC_OUTPUT_ADTS;
  c.inputFormat = FAAC_INPUT_16BIT;
  for (int i = 0; i < 64; ++i) c.channel_map[i] = i;
  if (inputSamples) *inputSamples = kFrameSamples * numChannels;
  // 6144 bits per channel is 768 bytes. Stereo gives 1536 + 7 = 1543.
  if (maxOutputBytes) *maxOutputBytes = 6144 / 8 * numChannels + kAdtsHeaderBytes;
  return e;
}

faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle) {
  return handle ? &as_encoder(handle)->config : nullptr;
}

int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config) {
  if (!handle || !config) return 0;
  Encoder& e = *as_encoder(handle);
  if (!config_acceptable(e, *config)) return 0;
  // The record passed in is often the encoder's own (from faacEncGetCurrentConfiguration), so
  // copying it onto itself is skipped.
  if (config != &e.config) e.config = *config;
  // If opening fails, the new record stays but the codec is closed. faacEncEncode then returns -1
  // until a configuration succeeds.
  if (!open_codec(e)) {
    e.close_codec();
    return 0;
  }
  return 1;
}

// Built from the record, not from the opened codec, so in-place edits show even before they are
// set. For 48000 Hz stereo LC, object 2 and index 3 give 0x11 0x90.
int faacEncGetDecoderSpecificInfo(faacEncHandle handle, unsigned char** buffer, unsigned long* size) {
  if (!handle || !buffer || !size) return -1;
  const Encoder& e = *as_encoder(handle);
  int rate_index = sample_rate_index(e.sample_rate);
  if (rate_index < 0) return -1;
  // malloc is used so the caller can release the buffer with free().
  auto* info = static_cast<unsigned char*>(std::malloc(2));
  if (!info) return -1;
  // AudioSpecificConfig: object type (5 bits), rate index (4), channel configuration (4), then the GA config's
  // frame length, core coder and extension flags, all 0.
  const unsigned object = e.config.aacObjectType, channels = static_cast<unsigned>(e.channels);
  info[0] = static_cast<unsigned char>((object << 3) | (static_cast<unsigned>(rate_index) >> 1));
  info[1] = static_cast<unsigned char>(((static_cast<unsigned>(rate_index) & 1) << 7) | (channels << 3));
  *buffer = info;
  *size = 2;
  return 0;
}

int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput, unsigned char* outputBuffer,
                  unsigned int bufferSize) {
  if (!handle) return -1;
  Encoder& e = *as_encoder(handle);
  if (!e.context) return -1;
  // New input is sent only before draining. Input given after the flush is ignored, and the call
  // just hands out queued frames.
  if (samplesInput > 0 && !e.draining) {
    if (!inputBuffer || samplesInput > static_cast<unsigned>(kFrameSamples * e.channels)) return -1;
    if (!fill_frame(e, inputBuffer, samplesInput) || avcodec_send_frame(e.context, e.frame) < 0) return -1;
  } else if (samplesInput == 0 && !e.draining) {
    e.draining = true;
    if (avcodec_send_frame(e.context, nullptr) < 0) return -1;
  }
  if (!collect_packets(e)) return -1;
  // 0 means either that the encoder is still filling its delay, or that the flush has been fully
  // handed out.
  if (e.ready.empty()) return 0;
  const std::vector<unsigned char>& raw = e.ready.front();
  const bool adts = e.config.outputFormat == FAAC_OUTPUT_ADTS;
  const unsigned length = static_cast<unsigned>(raw.size()) + (adts ? kAdtsHeaderBytes : 0);
  // The 13-bit ADTS length field caps every frame, raw ones too. On failure the packet stays
  // queued, so a call with a larger buffer gets it.
  if (!outputBuffer || length > bufferSize || length >= (1u << 13)) return -1;
  if (adts) write_adts_header(e, outputBuffer, length);
  std::memcpy(outputBuffer + (adts ? kAdtsHeaderBytes : 0), raw.data(), raw.size());
  e.ready.pop_front();
  return static_cast<int>(length);
}

// Deleting null does nothing; the destructor closes the codec.
int faacEncClose(faacEncHandle handle) {
  delete as_encoder(handle);
  return 0;
}

}  // extern "C"
