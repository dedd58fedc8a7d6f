// The audio modules through a real ZovCore process and real shared-memory FIFOs, checked against ffmpeg: the
// fixtures are made by ffmpeg at test time, the oracles are ffmpeg's own decodes of the same streams.
#include <gtest/gtest.h>
#include <neaacdec.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/core/connect_text.h"
#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "engine/modules/audio/tests/audio_test_support.h"

using namespace audiotest;

namespace {

// Short aliases for the module kinds and codec ids that every run_module call takes.
constexpr int32_t kind_decode = mobile::kind_audio_decode;
constexpr int32_t kind_encode = mobile::kind_aac_encode;
constexpr int32_t aac_id = mobile::codec_id_aac;
constexpr int32_t ac3_id = mobile::codec_id_ac3;
constexpr int32_t dts_id = mobile::codec_id_dts;

// Defaults ask for 48 kHz stereo. out_channels 0 leaves the output channel count to the decoder,
// and drc_scale 0 is sent as given.
struct decoder_options {
  int channels = 2;
  int rate = 48000;
  int out_channels = 0;
  bool downmix = false;
  bool adjust_level = false;
  bool passthrough = false;
  float drc_scale = 0.0f;
  std::vector<uint8_t> extradata;
};

// Serialises the fixed-size decoder config and appends the extradata. extradata_size records how
// many trailing bytes belong to it, which the refusal test breaks on purpose.
std::vector<uint8_t> decoder_payload(const decoder_options& o) {
  mobile::audio_decoder_config config;
  config.channels = o.channels;
  config.sample_rate = o.rate;
  config.out_channels = o.out_channels;
  config.downmix = o.downmix;
  config.adjust_level = o.adjust_level;
  config.passthrough = o.passthrough;
  config.drc_scale = o.drc_scale;
  config.extradata_size = static_cast<int32_t>(o.extradata.size());
  std::vector<uint8_t> payload(mobile::audio_decoder_config_size, 0);
  mobile::write_decoder_config(payload.data(), config);
  payload.insert(payload.end(), o.extradata.begin(), o.extradata.end());
  return payload;
}

// The encoder payload is the bare fixed-size record; open appends the decoder info to its reply.
std::vector<uint8_t> encoder_payload(const mobile::aac_encoder_config& config) {
  std::vector<uint8_t> payload(mobile::aac_encoder_config_size, 0);
  mobile::write_encoder_config(payload.data(), config);
  return payload;
}

// Tone of each source channel in FFmpeg's order (FL FR FC LFE SL SR); mono is 440 Hz, stereo 440 and 550 Hz.
const double tone_hz[6] = {440, 550, 660, 50, 770, 880};

// An aevalsrc source of `channels` tones at half scale.
std::string tone_source(int channels, int rate, double seconds) {
  // Channels are joined with '|', one sine per channel. Any count other than 1 or 2 is labelled
  // 5.1, so only 1, 2 and 6 match the layout.
  std::string expression;
  for (int c = 0; c < channels; ++c) {
    if (c) expression += "|";
    expression += "0.5*sin(2*PI*" + std::to_string(static_cast<int>(tone_hz[c])) + "*t)";
  }
  const char* layout = channels == 1 ? "mono" : channels == 2 ? "stereo" : "5.1";
  return "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + ":c=" + layout;
}

// Interleaved 16-bit tones: channel c plays frequencies[c] at half scale for `frames` sample frames.
std::vector<uint8_t> pcm_tones(const std::vector<double>& frequencies, int rate, long frames) {
  const int channels = static_cast<int>(frequencies.size());
  // Worked example: 48000 stereo sample frames give 48000 × 2 × 2 = 192000 bytes.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(frames * channels * 2));
  for (long f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      // 16383 is half of the 16-bit range, leaving room so no encoder or decoder stage clips.
      const auto v = static_cast<int16_t>(16383.0 * std::sin(2 * M_PI * frequencies[c] * f / rate));
      std::memcpy(&bytes[static_cast<std::size_t>((f * channels + c) * 2)], &v, 2);
    }
  return bytes;
}

// Per-channel SNR of our decode (`ours`, channel c of ours is channel map[c] of ffmpeg's) at the best of a few lags.
// With `fit_gain`, our channel is first scaled by the least-squares gain, which must be within 0.5% of 1 (libdca
// and ffmpeg's decoder differ by a constant 0.14% in level).
void expect_channels_match(const std::vector<float>& reference, const std::vector<float>& ours, int channels,
                           const std::vector<int>& map, double min_snr, const std::vector<long>& lags = {0},
                           bool fit_gain = false) {
  for (int c = 0; c < channels; ++c) {
    const auto ref = channel_of(reference, channels, map[c]);
    auto got = channel_of(ours, channels, c);
    if (fit_gain) {
      // Least-squares gain: cross / energy is the factor that best maps our channel onto the
      // reference. A decode 0.14% too quiet gives about 1.0014, which passes; a silent channel
      // keeps gain 1.
      double cross = 0, energy = 0;
      for (std::size_t i = 0; i < std::min(ref.size(), got.size()); ++i) {
        cross += static_cast<double>(ref[i]) * got[i];
        energy += static_cast<double>(got[i]) * got[i];
      }
      const double gain = energy > 0 ? cross / energy : 1.0;
      EXPECT_NEAR(gain, 1.0, 0.005) << "channel " << c;
      for (float& v : got) v = static_cast<float>(v * gain);
    }
    // Each channel passes when any one of the given lags reaches min_snr, since decoders may start
    // their output at different frame offsets.
    double best = -1e9;
    for (long lag : lags) best = std::max(best, snr_db(ref, got, lag, 0));
    EXPECT_GE(best, min_snr) << "channel " << c;
  }
}

class AudioEngine : public ::testing::Test {
 protected:
  // Every test gets its own engine process and scratch folder, so FIFOs and files never carry over
  // between tests.
  void SetUp() override { ASSERT_TRUE(start_engine(session)); }
  zovtest::engine_session session;
  scratch_folder folder;
};

// ---------------------------------------------------------------- AC-3

struct ac3_row {
  int rate;
  int channels;
  int bit_rate;
};

class Ac3Decode : public AudioEngine, public ::testing::WithParamInterface<ac3_row> {};

TEST_P(Ac3Decode, EveryFrameDecodesAndMatchesFfmpeg) {
  const ac3_row row = GetParam();
  const std::string stream = folder.path("in.ac3"), reference = folder.path("ref.raw");
  // The stream is three seconds of tones encoded by ffmpeg at the row's rate, channel count and
  // bit rate.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(row.channels, row.rate, 3), "-c:a", "ac3", "-b:a",
                      std::to_string(row.bit_rate), stream}));
  // ffmpeg's reference is decoded with drc_scale 0, to match the module's default of no
  // compression.
  ASSERT_TRUE(ffmpeg({"-drc_scale", "0", "-i", stream, "-f", "f32le", reference}));
  decoder_options o;
  o.channels = row.channels;
  o.rate = row.rate;
  const module_run run = run_module(session, kind_decode, ac3_id, decoder_payload(o),
                                    random_packets(read_file(stream), 700, static_cast<uint32_t>(row.bit_rate)));
  ASSERT_TRUE(run.ok) << run.error;
  const auto reply = mobile::read_format_reply(run.open_reply.data());
  // The open reply must carry mask 4 and sample format 3, the 32-bit float read back by floats_of.
  EXPECT_EQ(reply.valid_mask, 4);
  EXPECT_EQ(reply.sample_format, 3);

  const auto ref = floats_of(read_file(reference));
  const auto ours = floats_of(joined_payloads(run.output));
  EXPECT_EQ(ours.size(), ref.size()) << "every frame is decoded";
  // Each output packet carries exactly one AC-3 frame of 1536 sample frames, so the packet count
  // times 1536 × channels equals the reference's sample count.
  EXPECT_EQ(run.output.size() * 1536 * row.channels, ref.size());
  // liba52 delivers LFE first, then the channels in coding order (L C R Ls Rs).
  const std::vector<int> map = row.channels == 6 ? std::vector<int>{3, 0, 2, 1, 4, 5} : std::vector<int>{0, 1};
  expect_channels_match(ref, ours, row.channels, map, 40.0);
  // random_packets gives no times, and an unknown time must not be made up.
  for (const packet& p : run.output) EXPECT_EQ(p.header.pts, mobile::no_pts) << "an unknown time stays unknown";
}

INSTANTIATE_TEST_SUITE_P(RatesAndBitRates, Ac3Decode,
                         ::testing::Values(ac3_row{48000, 2, 192000}, ac3_row{48000, 6, 448000},
                                           ac3_row{48000, 1, 32000}, ac3_row{44100, 2, 192000},
                                           ac3_row{44100, 2, 96000}, ac3_row{44100, 6, 384000},
                                           ac3_row{44100, 1, 64000}, ac3_row{32000, 2, 128000}));

TEST_F(AudioEngine, Ac3DownmixWithAdjustLevelMatchesFfmpegStereoDownmix) {
  const std::string stream = folder.path("in.ac3"), reference = folder.path("ref.raw");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(6, 48000, 3), "-c:a", "ac3", "-b:a", "448k", stream}));
  // The reference is ffmpeg's stereo downmix. drc_scale 1.0 on our side is described as
  // compression off, to match ffmpeg's 0.
  ASSERT_TRUE(ffmpeg({"-drc_scale", "0", "-downmix", "stereo", "-i", stream, "-f", "f32le", reference}));
  decoder_options o;
  o.channels = 6;
  o.out_channels = 2;
  o.adjust_level = true;
  o.downmix = true;
  o.drc_scale = 1.0f;  // compression off
  const module_run run = run_module(session, kind_decode, ac3_id, decoder_payload(o),
                                    random_packets(read_file(stream), 900, 7));
  ASSERT_TRUE(run.ok) << run.error;
  const auto reply = mobile::read_format_reply(run.open_reply.data());
  // With downmix and a set out_channels, the reply carries mask 5 and reports 2 channels.
  EXPECT_EQ(reply.valid_mask, 5);
  EXPECT_EQ(reply.channels, 2);
  const auto ref = floats_of(read_file(reference));
  const auto ours = floats_of(joined_payloads(run.output));
  ASSERT_EQ(ours.size(), ref.size());
  expect_channels_match(ref, ours, 2, {0, 1}, 40.0);
}

TEST_F(AudioEngine, Ac3PassThroughIsByteIdenticalAndACorruptFrameIsSkipped) {
  const std::string stream = folder.path("in.ac3");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(2, 48000, 2), "-c:a", "ac3", "-b:a", "192k", stream}));
  const auto bytes = read_file(stream);
  // 192 kbit/s is 24000 bytes a second, and each 1536-sample frame lasts 32 ms at 48 kHz, so every
  // frame is 24000 × 0.032 = 768 bytes.
  ASSERT_EQ(bytes.size() % 768, 0u);  // 192 kbit/s at 48 kHz: 768-byte frames
  const std::size_t frames = bytes.size() / 768;
  decoder_options o;
  o.passthrough = true;
  const module_run copied = run_module(session, kind_decode, ac3_id, decoder_payload(o), random_packets(bytes, 500, 3));
  ASSERT_TRUE(copied.ok) << copied.error;
  // Pass-through answers open with 16 zero bytes and outputs each frame as its own packet, byte
  // for byte.
  EXPECT_EQ(copied.open_reply, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(copied.output.size(), frames);
  EXPECT_TRUE(joined_payloads(copied.output) == bytes);

  // One byte inside the CRC-checked 5/8 of frame 5: that frame alone is dropped.
  auto damaged = bytes;
  // Byte 100 lies inside the first 480 bytes (5/8 of 768) of frame 5, so that frame fails its
  // check.
  damaged[5 * 768 + 100] ^= 0x20;
  const module_run skipped =
      run_module(session, kind_decode, ac3_id, decoder_payload(o), random_packets(damaged, 500, 4));
  ASSERT_TRUE(skipped.ok) << skipped.error;
  ASSERT_EQ(skipped.output.size(), frames - 1);
  for (std::size_t k = 0; k < frames - 1; ++k)
    EXPECT_TRUE(skipped.output[k].payload == copied.output[k < 5 ? k : k + 1].payload) << k;

  o.passthrough = false;
  const module_run decoded =
      run_module(session, kind_decode, ac3_id, decoder_payload(o), random_packets(damaged, 500, 5));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // Decoding, not only pass-through, also drops exactly the damaged frame.
  EXPECT_EQ(decoded.output.size(), frames - 1);
}

TEST_F(AudioEngine, Ac3OnlyTheFirstFrameOfAPacketTakesItsTime) {
  const std::string stream = folder.path("in.ac3");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(2, 44100, 3), "-c:a", "ac3", "-b:a", "192k", stream}));
  decoder_options o;
  o.rate = 44100;
  o.passthrough = true;
  // A pass-through run splits the stream into single frames, which are then paired into packets
  // with known times.
  const module_run cut = run_module(session, kind_decode, ac3_id, decoder_payload(o),
                                    random_packets(read_file(stream), 600, 9));
  ASSERT_TRUE(cut.ok) << cut.error;
  ASSERT_GE(cut.output.size(), 8u);
  // Two whole frames per packet, each packet stamped with its first frame's time.
  std::vector<packet> input;
  std::vector<int64_t> expected, expected_end;
  const int64_t base = 900000;
  // Frames go two per packet; an odd last frame is left out.
  for (std::size_t k = 0; k + 1 < cut.output.size(); k += 2) {
    auto payload = cut.output[k].payload;
    payload.insert(payload.end(), cut.output[k + 1].payload.begin(), cut.output[k + 1].payload.end());
    // Worked example: at 44100 Hz, 1536 × 90000 / 44100 = 3134 ticks (truncated), and 3072 samples
    // give 6269.
    const int64_t t = base + static_cast<int64_t>(k) * 1536 * 90000 / 44100;
    input.push_back(make_packet(payload, t));
    // Times run on by the sample count from the packet's time: 1536 and 3072 samples after it.
    expected.push_back(t);
    expected.push_back(t + 1536 * 90000 / 44100);
    expected_end.push_back(t + 1536 * 90000 / 44100);
    expected_end.push_back(t + 3072 * 90000 / 44100);
  }
  o.passthrough = false;
  const module_run run = run_module(session, kind_decode, ac3_id, decoder_payload(o), input);
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.output.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(run.output[k].header.pts, expected[k]) << k;
    EXPECT_EQ(run.output[k].header.end_pts, expected_end[k]) << k;
  }
}

// ---------------------------------------------------------------- DTS

TEST_F(AudioEngine, DtsDecodesLikeFfmpeg) {
  // The stream and reference paths are reused, so the 2-channel pass overwrites the 6-channel
  // files.
  for (int channels : {6, 2}) {
    const std::string stream = folder.path("in.dts"), reference = folder.path("ref.raw");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(channels, 48000, 2), "-c:a", "dca", "-strict", "-2",
                        stream}));
    ASSERT_TRUE(ffmpeg({"-i", stream, "-f", "f32le", reference}));
    decoder_options o;
    o.channels = channels;
    const module_run run = run_module(session, kind_decode, dts_id, decoder_payload(o),
                                      random_packets(read_file(stream), 3000, 11));
    ASSERT_TRUE(run.ok) << run.error;
    const auto reply = mobile::read_format_reply(run.open_reply.data());
    EXPECT_EQ(reply.valid_mask, 4);
    // DTS output is format 1, 16-bit, read back by floats_of_s16 and compared with gain fitting at
    // 60 dB.
    EXPECT_EQ(reply.sample_format, 1);
    const auto ref = floats_of(read_file(reference));
    const auto ours = floats_of_s16(joined_payloads(run.output));
    EXPECT_EQ(ours.size(), ref.size());
    // Our order is L R Ls Rs C LFE.
    const std::vector<int> map = channels == 6 ? std::vector<int>{0, 1, 4, 5, 2, 3} : std::vector<int>{0, 1};
    expect_channels_match(ref, ours, channels, map, 60.0, {0}, true);
  }
}

TEST_F(AudioEngine, DtsMonoSourceIntoTwoAndSixChannels) {
  const std::string stream = folder.path("mono.dts");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(1, 48000, 1), "-c:a", "dca", "-strict", "-2", stream}));
  struct row {
    int channels;
    std::vector<int> toned;  // output positions that carry the tone
  };
  // A mono source is copied into L and R for two channels, and placed only at position 4 (C in our
  // L R Ls Rs C LFE order) for six.
  for (const row& r : {row{2, {0, 1}}, row{6, {4}}}) {
    decoder_options o;
    o.channels = r.channels;
    const module_run run = run_module(session, kind_decode, dts_id, decoder_payload(o),
                                      random_packets(read_file(stream), 2000, 13));
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_FALSE(run.output.empty());
    // Output always comes in whole blocks of 256 sample frames of 16-bit samples, so a payload is
    // a multiple of 2 × 256 × channels bytes.
    for (const packet& p : run.output) EXPECT_EQ(p.payload.size() % (2 * 256 * r.channels), 0u);
    const auto ours = floats_of_s16(joined_payloads(run.output));
    for (int c = 0; c < r.channels; ++c) {
      const bool toned = std::find(r.toned.begin(), r.toned.end(), c) != r.toned.end();
      const double level = tone_level(channel_of(ours, r.channels, c), 440, 48000);
      // Positions with the tone must be above 0.3; the others must stay below 0.001.
      if (toned)
        EXPECT_GT(level, 0.3) << r.channels << " channels, position " << c;
      else
        EXPECT_LT(level, 0.001) << r.channels << " channels, position " << c;
    }
  }
}

// ---------------------------------------------------------------- AAC decoding

struct aac_row {
  int channels;
  int rate;
};

class AacDecode : public AudioEngine, public ::testing::WithParamInterface<aac_row> {
 protected:
  // Makes the ADTS stream and ffmpeg's decode of it.
  void make_stream() {
    const aac_row row = GetParam();
    // Each stream gets 64 kbit/s per channel, so stereo gets 128000 and 5.1 gets 384000.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(row.channels, row.rate, 3), "-c:a", "aac", "-b:a",
                        std::to_string(64000 * row.channels), "-f", "adts", folder.path("in.aac")}));
    ASSERT_TRUE(ffmpeg({"-i", folder.path("in.aac"), "-f", "f32le", folder.path("ref.raw")}));
    adts = read_file(folder.path("in.aac"));
    reference = floats_of(read_file(folder.path("ref.raw")));
  }
  // faad2 delivers C L R Ls Rs LFE for 5.1; compared with ffmpeg's FL FR FC LFE BL BR.
  std::vector<int> channel_map() const {
    return GetParam().channels == 6 ? std::vector<int>{2, 0, 1, 4, 5, 3} : std::vector<int>{0, 1};
  }
  void expect_like_reference(const module_run& run) {
    const int channels = GetParam().channels;
    const auto ours = floats_of_s16(joined_payloads(run.output));
    // The stream's last frames are there: no more than one frame short of ffmpeg's decode.
    EXPECT_GE(ours.size() + static_cast<std::size_t>(1024 * channels), reference.size());
    // Lags are whole AAC frames, up to ±2048 sample frames, covering where the two decoders may
    // start their output.
    expect_channels_match(reference, ours, channels, channel_map(), 60.0, {-2048, -1024, 0, 1024, 2048});
    // The tail alone (last 2048 sample frames) matches too.
    const std::size_t tail = static_cast<std::size_t>(2048 * channels);
    if (ours.size() > tail) {
      const std::vector<float> ours_tail(ours.end() - static_cast<long>(tail), ours.end());
      // offset is the sample-frame index at which our tail starts. Adding it to each lag lines the
      // tail up against the matching part of the whole reference.
      const long offset = static_cast<long>(ours.size() - tail) / channels;
      for (int c = 0; c < channels; ++c) {
        double best = -1e9;
        for (long lag : {-2048L, -1024L, 0L, 1024L, 2048L})
          best = std::max(best, snr_db(channel_of(reference, channels, channel_map()[c]),
                                       channel_of(ours_tail, channels, c), offset + lag));
        EXPECT_GE(best, 50.0) << "tail of channel " << c;
      }
    }
  }
  std::vector<uint8_t> adts;
  std::vector<float> reference;
};

TEST_P(AacDecode, AdtsStreamInRandomPacketsWithLeadingGarbage) {
  make_stream();
  decoder_options o;
  o.channels = GetParam().channels;
  o.rate = GetParam().rate;
  const module_run clean = run_module(session, kind_decode, aac_id, decoder_payload(o), random_packets(adts, 700, 21));
  ASSERT_TRUE(clean.ok) << clean.error;
  EXPECT_EQ(mobile::read_format_reply(clean.open_reply.data()).valid_mask, 4);
  expect_like_reference(clean);

  // A first packet of garbage alone, then more garbage before the first header: the same PCM comes out.
  std::mt19937 random(5);
  // A first packet of 300 bytes of 0x21, then 5000 random bytes with the top bit cleared. No byte
  // can be 0xFF, so none can start an ADTS sync word before the real stream.
  std::vector<packet> input = {make_packet(std::vector<uint8_t>(300, 0x21))};
  std::vector<uint8_t> garbage(5000);
  for (auto& b : garbage) b = static_cast<uint8_t>(random() & 0x7F);
  garbage.insert(garbage.end(), adts.begin(), adts.end());
  for (auto& p : random_packets(garbage, 700, 22)) input.push_back(std::move(p));
  const module_run dirty = run_module(session, kind_decode, aac_id, decoder_payload(o), input);
  ASSERT_TRUE(dirty.ok) << dirty.error;
  // Garbage ahead of the stream must not change one output byte.
  EXPECT_TRUE(joined_payloads(dirty.output) == joined_payloads(clean.output));
}

TEST_P(AacDecode, RawFramesAfterAnAudioSpecificConfig) {
  make_stream();
  const aac_row row = GetParam();
  // Cut the ADTS stream into raw frames (ffmpeg writes no CRC: 7-byte headers) and build the 2-byte config.
  std::vector<packet> input;
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    // The ADTS frame length is the 13 bits spread over header bytes 3 to 5. It includes the 7-byte
    // header, so the payload is bytes 7 to length.
    const std::size_t length = ((adts[at + 3] & 3u) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    ASSERT_GE(length, 7u);
    input.push_back(make_packet(std::vector<uint8_t>(adts.begin() + static_cast<long>(at + 7),
                                                     adts.begin() + static_cast<long>(at + length))));
    at += length;
  }
  // The ADTS profile field is the object type minus 1. Worked example for LC at 48000 stereo:
  // object type 2 and rate index 3 give the bytes (2 << 3) | 1 = 0x11 and (1 << 7) | (2 << 3) =
  // 0x90.
  const unsigned profile = (adts[2] >> 6) + 1, rate_index = (adts[2] >> 2) & 15;
  decoder_options o;
  o.channels = row.channels;
  o.rate = row.rate;
  o.extradata = {static_cast<uint8_t>((profile << 3) | (rate_index >> 1)),
                 static_cast<uint8_t>(((rate_index & 1) << 7) | (row.channels << 3))};
  const module_run run = run_module(session, kind_decode, aac_id, decoder_payload(o), input);
  ASSERT_TRUE(run.ok) << run.error;
  const auto reply = mobile::read_format_reply(run.open_reply.data());
  // With an AudioSpecificConfig the open reply carries mask 7 and the channels, rate and 16-bit
  // format read from it.
  EXPECT_EQ(reply.valid_mask, 7);
  EXPECT_EQ(reply.channels, row.channels);
  EXPECT_EQ(reply.sample_rate, row.rate);
  EXPECT_EQ(reply.sample_format, 1);
  expect_like_reference(run);
}

TEST_P(AacDecode, OutputTimesAreTheTimesOfFfmpegsSamples) {
  make_stream();
  const aac_row row = GetParam();
  decoder_options o;
  o.channels = row.channels;
  o.rate = row.rate;
  auto input = random_packets(adts, 700, 23);
  const int64_t first = 900000;
  // Only the first packet carries a time. Every later output time must be derived from it by
  // sample counts.
  input.front().header.pts = first;
  const module_run run = run_module(session, kind_decode, aac_id, decoder_payload(o), input);
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_FALSE(run.output.empty());
  // Where our first sample sits in ffmpeg's decode, which starts at the first input time.
  const auto ours = floats_of_s16(joined_payloads(run.output));
  const auto reference_left = channel_of(reference, row.channels, channel_map()[0]);
  const long lag = best_lag(reference_left, channel_of(ours, row.channels, 0), 3000);
  ASSERT_GE(snr_db(reference_left, channel_of(ours, row.channels, 0), lag, 3000), 40.0);
  // Worked example: our first sample sits `lag` sample frames into ffmpeg's decode. At 48000 Hz a
  // lag of 2048 adds 2048 × 90000 / 48000 = 3840 ticks.
  EXPECT_EQ(run.output.front().header.pts, first + lag * 90000 / row.rate);
  // From there the times run on by the sample count, without gaps.
  for (std::size_t k = 1; k < run.output.size(); ++k)
    EXPECT_EQ(run.output[k].header.pts, run.output[k - 1].header.end_pts) << k;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AacDecode, ::testing::Values(aac_row{2, 48000}, aac_row{6, 44100}));

// ---------------------------------------------------------------- AAC encoding

struct encode_row {
  int channels;
  int rate;
  int profile;
  const char* profile_name;
};

class AacEncode : public AudioEngine, public ::testing::WithParamInterface<encode_row> {};

TEST_P(AacEncode, FfprobeSeesTheAskedStream) {
  const encode_row row = GetParam();
  mobile::aac_encoder_config config;
  config.channels = row.channels;
  config.sample_rate = row.rate;
  config.bit_rate = 64000 * row.channels;
  config.sample_format = 1;
  config.profile = row.profile;
  std::vector<double> tones(tone_hz, tone_hz + row.channels);
  const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config),
                                    random_packets(pcm_tones(tones, row.rate, row.rate), 3000, 31));
  ASSERT_TRUE(run.ok) << run.error;
  const auto reply = mobile::read_encoder_config(run.open_reply.data());
  EXPECT_EQ(reply.samples_per_channel, 1024);
  EXPECT_EQ(reply.dsi_size, 2);
  // The reply is the 40-byte config followed by the 2-byte decoder info.
  EXPECT_EQ(run.open_reply.size(), 42u);
  for (const packet& p : run.output) EXPECT_EQ(p.header.spare_b[8], 118) << "byte 33 marks encoder output";
  const std::string out = folder.path("out.aac");
  ASSERT_TRUE(write_file(out, joined_payloads(run.output)));
  const auto lines = ffprobe_stream(out, "stream=profile,sample_rate,channels");
  const std::vector<std::string> expected = {std::string("profile=") + row.profile_name,
                                             "sample_rate=" + std::to_string(row.rate),
                                             "channels=" + std::to_string(row.channels)};
  for (const auto& line : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// Profile numbers go 1 → LC, 0 → Main, 3 → LTP, matching aac_object_type; 2 is refused elsewhere.
INSTANTIATE_TEST_SUITE_P(Streams, AacEncode,
                         ::testing::Values(encode_row{2, 48000, 1, "LC"}, encode_row{1, 44100, 1, "LC"},
                                           encode_row{6, 48000, 1, "LC"}, encode_row{2, 32000, 0, "Main"},
                                           encode_row{2, 48000, 3, "LTP"}));

TEST_F(AudioEngine, AacEncoderPutsEachToneInItsChannelForEveryOrder) {
  // Speaker tones: L 440, R 550, C 660, LFE 60, Ls 770, Rs 880; ffmpeg decodes to FL FR FC LFE BL BR.
  enum { L, R, C, LFE, Ls, Rs };
  const double speaker_hz[6] = {440, 550, 660, 60, 770, 880};
  struct row {
    int order;
    int speakers[6];  // speaker at each input position
  };
  // Each row lists the speaker at each input position. Order 0 has no table and must already be in
  // the encoder's own C L R Ls Rs LFE order.
  const row rows[] = {{1, {LFE, L, C, R, Ls, Rs}},
                      {2, {L, R, Ls, Rs, C, LFE}},
                      {3, {L, R, C, LFE, Ls, Rs}},
                      {0, {C, L, R, Ls, Rs, LFE}}};
  for (const row& r : rows) {
    std::vector<double> tones;
    for (int speaker : r.speakers) tones.push_back(speaker_hz[speaker]);
    mobile::aac_encoder_config config;
    config.channels = 6;
    config.sample_rate = 48000;
    config.bit_rate = 384000;
    config.sample_format = 1;
    config.profile = 1;
    config.channel_order = r.order;
    const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config),
                                      random_packets(pcm_tones(tones, 48000, 48000), 4000, 41));
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_TRUE(write_file(folder.path("out.aac"), joined_payloads(run.output)));
    ASSERT_TRUE(ffmpeg({"-i", folder.path("out.aac"), "-f", "f32le", folder.path("out.raw")}));
    const auto decoded = floats_of(read_file(folder.path("out.raw")));
    for (int channel = 0; channel < 6; ++channel) {
      const auto samples = channel_of(decoded, 6, channel);
      for (int speaker = 0; speaker < 6; ++speaker) {
        const double level = tone_level(samples, speaker_hz[speaker], 48000);
        // Each decoded channel must carry its own speaker's tone above 0.2, and every other tone
        // below 0.05.
        if (speaker == channel)
          EXPECT_GT(level, 0.2) << "order " << r.order << " channel " << channel;
        else
          EXPECT_LT(level, 0.05) << "order " << r.order << " channel " << channel << " hears speaker " << speaker;
      }
    }
  }
}

TEST_F(AudioEngine, AacRawOutputWithItsDecoderInfoOpensInFaad2AndLosesNoSamples) {
  mobile::aac_encoder_config config;
  config.channels = 2;
  config.sample_rate = 48000;
  config.bit_rate = 128000;
  config.sample_format = 1;
  config.profile = 1;
  config.codec_flags = mobile::codec_flag_global_header;
  // 48500 sample frames are 47.36 encoder frames, so the flush must pad a partial last frame.
  const long frames = 48000 + 500;  // not a whole number of encoder frames
  std::vector<packet> input;
  const auto pcm = pcm_tones({1000, 1000}, 48000, frames);
  // 1000 bytes are 250 stereo sample frames per packet; 194000 bytes give exactly 194 packets.
  for (std::size_t at = 0; at < pcm.size(); at += 1000)
    input.push_back(make_packet(std::vector<uint8_t>(pcm.begin() + static_cast<long>(at),
                                                     pcm.begin() + static_cast<long>(std::min(at + 1000, pcm.size())))));
  const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config), input);
  ASSERT_TRUE(run.ok) << run.error;
  const auto reply = mobile::read_encoder_config(run.open_reply.data());
  ASSERT_GT(reply.dsi_size, 0);
  // The decoder info follows the 40-byte config in the open reply, and its length must equal
  // dsi_size.
  std::vector<uint8_t> dsi(run.open_reply.begin() + 40, run.open_reply.end());
  ASSERT_EQ(static_cast<int>(dsi.size()), reply.dsi_size);

  NeAACDecHandle decoder = NeAACDecOpen();
  unsigned long rate = 0;
  unsigned char channels = 0;
  ASSERT_GE(NeAACDecInit2(decoder, dsi.data(), static_cast<unsigned long>(dsi.size()), &rate, &channels), 0);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(channels, 2);
  std::vector<float> decoded;
  for (const packet& p : run.output) {
    // 0xFF followed by a byte whose top nibble is F and whose layer bits are 00 would be an ADTS
    // sync word.
    EXPECT_FALSE(p.payload.size() >= 2 && p.payload[0] == 0xFF && (p.payload[1] & 0xF6) == 0xF0) << "no ADTS header";
    NeAACDecFrameInfo info;
    auto* samples = static_cast<int16_t*>(NeAACDecDecode(decoder, &info, const_cast<uint8_t*>(p.payload.data()),
                                                         static_cast<unsigned long>(p.payload.size())));
    ASSERT_EQ(info.error, 0) << NeAACDecGetErrorMessage(info.error);
    // Only the left channel is collected: every second sample, scaled to ±1.
    for (unsigned long i = 0; samples != nullptr && i < info.samples; i += 2) decoded.push_back(samples[i] / 32768.0f);
  }
  NeAACDecClose(decoder);
  // The encoder's first frame carries its 1024-sample delay and faad2 holds back one frame, so input sample i is
  // decoded sample i. The tone's last samples must be there at full level, followed by the padding's silence.
  ASSERT_GE(decoded.size(), static_cast<std::size_t>(frames + 1024));
  // The window ends 24 samples before the input's end, so it stays clear of the boundary with the
  // padding.
  const std::vector<float> last(decoded.begin() + frames - 1024, decoded.begin() + frames - 24);
  EXPECT_GT(tone_level(last, 1000, 48000), 0.4);
  const std::vector<float> after(decoded.begin() + frames + 200, decoded.begin() + frames + 1000);
  EXPECT_LT(tone_level(after, 1000, 48000), 0.05);
}

TEST_F(AudioEngine, AacEncoderTimesDoNotDriftAt44100AndResyncAfterAJump) {
  mobile::aac_encoder_config config;
  config.channels = 2;
  config.sample_rate = 44100;
  config.bit_rate = 96000;
  config.sample_format = 1;
  const long seconds = 60;
  const auto pcm = pcm_tones({440, 550}, 44100, 44100 * seconds);
  // One encoder frame (1024 stereo samples) per packet, every packet stamped with its exact time; from packet
  // `jump` on the input times are one second later.
  const std::size_t jump = 2000;
  std::vector<packet> input;
  for (std::size_t at = 0, k = 0; at < pcm.size(); at += 4096, ++k)
    input.push_back(make_packet(
        std::vector<uint8_t>(pcm.begin() + static_cast<long>(at),
                             pcm.begin() + static_cast<long>(std::min(at + 4096, pcm.size()))),
        static_cast<int64_t>(k) * 1024 * 90000 / 44100 + (k >= jump ? 90000 : 0)));
  const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config), input);
  ASSERT_TRUE(run.ok) << run.error;
  // Packet 2000 lies 2000 × 1024 / 44100 ≈ 46.4 s into the minute-long input.
  ASSERT_GT(run.output.size(), jump + 10);
  // Before the jump output frame k starts k * 1024 samples after the first input time: no drift over 45 s.
  for (std::size_t k = 0; k < jump; ++k) {
    // Output times must be computed exactly as the input times are; adding a truncated frame
    // length would drift by a tick every frame or so.
    ASSERT_EQ(run.output[k].header.pts, static_cast<int64_t>(k) * 1024 * 90000 / 44100) << k;
    ASSERT_EQ(run.output[k].header.end_pts, static_cast<int64_t>(k + 1) * 1024 * 90000 / 44100) << k;
  }
  // The packet after the one that showed the drift restarts the time; from there it runs on by the sample count.
  const int64_t restart = input[jump + 1].header.pts;
  EXPECT_EQ(run.output[jump].header.pts, restart);
  const int64_t later = static_cast<int64_t>(run.output.size() - 1 - jump);
  EXPECT_EQ(run.output.back().header.pts, restart + later * 1024 * 90000 / 44100);
}

TEST_F(AudioEngine, AacEncoderReadsEverySampleFormatItTakesAtFullScale) {
  // One stereo tone at half scale given as 16-bit, 32-bit and float samples: ffmpeg decodes the same sound from
  // each encoding.
  struct row {
    int32_t sample_format;
    int bytes;
  };
  const long frames = 48000;
  std::vector<float> tone(2 * frames);
  // Channel 0 holds 440 Hz and channel 1 holds 550 Hz, both at half scale and interleaved; i / 2
  // is the sample-frame index.
  for (long i = 0; i < 2 * frames; ++i) tone[i] = 0.5f * std::sin(2 * M_PI * ((i & 1) ? 550 : 440) * (i / 2) / 48000.0);
  std::vector<std::vector<float>> decoded;
  for (const row& r : {row{1, 2}, row{2, 4}, row{3, 4}}) {
    std::vector<uint8_t> bytes(tone.size() * r.bytes);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      if (r.sample_format == 1) {
        const auto v = static_cast<int16_t>(std::lround(tone[i] * 32767.0));
        std::memcpy(&bytes[i * 2], &v, 2);
      } else if (r.sample_format == 2) {
        // 32-bit samples are scaled to the full int32 range, so 0.5 must still come out at half
        // scale after the encoder's 32-bit input.
        const auto v = static_cast<int32_t>(std::lround(tone[i] * 2147483647.0));
        std::memcpy(&bytes[i * 4], &v, 4);
      } else {
        std::memcpy(&bytes[i * 4], &tone[i], 4);
      }
    }
    mobile::aac_encoder_config config;
    config.channels = 2;
    config.sample_rate = 48000;
    config.bit_rate = 128000;
    config.sample_format = r.sample_format;
    const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config),
                                      random_packets(bytes, 3000, 61));
    ASSERT_TRUE(run.ok) << "format " << r.sample_format << ": " << run.error;
    ASSERT_TRUE(write_file(folder.path("out.aac"), joined_payloads(run.output)));
    ASSERT_TRUE(ffmpeg({"-i", folder.path("out.aac"), "-f", "f32le", folder.path("out.raw")}));
    decoded.push_back(floats_of(read_file(folder.path("out.raw"))));
    const auto& ours = decoded.back();
    EXPECT_NEAR(tone_level(channel_of(ours, 2, 0), 440, 48000), 0.5, 0.05) << "format " << r.sample_format;
    EXPECT_NEAR(tone_level(channel_of(ours, 2, 1), 550, 48000), 0.5, 0.05) << "format " << r.sample_format;
    // Channel 0 must not pick up channel 1's 550 Hz tone.
    EXPECT_LT(tone_level(channel_of(ours, 2, 0), 550, 48000), 0.01) << "format " << r.sample_format;
  }
  for (std::size_t k = 1; k < decoded.size(); ++k)
    EXPECT_GE(snr_db(decoded[0], decoded[k], 0), 20.0) << "format row " << k;
}

TEST_F(AudioEngine, AacEncoderTakesNonFiniteFloatsAsSilence) {
  mobile::aac_encoder_config config;
  config.channels = 2;
  config.sample_rate = 48000;
  config.bit_rate = 128000;
  config.sample_format = 3;  // float, 1.0 = full scale
  std::vector<float> samples(2 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(2 * M_PI * 440 * (i / 2) / 48000.0);
  // Every 97th sample becomes NaN, +infinity or −infinity, chosen by i % 3. The tone around these
  // samples must survive.
  for (std::size_t i = 0; i < samples.size(); i += 97)
    samples[i] = (i % 3 == 0) ? std::nanf("") : (i % 3 == 1 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  const module_run run = run_module(session, kind_encode, std::nullopt, encoder_payload(config),
                                    random_packets(bytes, 3000, 51));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_TRUE(write_file(folder.path("out.aac"), joined_payloads(run.output)));
  ASSERT_TRUE(ffmpeg({"-i", folder.path("out.aac"), "-f", "f32le", folder.path("out.raw")}));
  const auto decoded = floats_of(read_file(folder.path("out.raw")));
  EXPECT_GT(tone_level(channel_of(decoded, 2, 0), 440, 48000), 0.3);
}

// ---------------------------------------------------------------- refusals

TEST_F(AudioEngine, OpenRefusalsCarryTheModulesTag) {
  struct row {
    int32_t kind;
    std::optional<int32_t> codec;
    std::vector<uint8_t> payload;
    std::string error;
  };
  mobile::aac_encoder_config good;
  good.channels = 2;
  good.sample_rate = 48000;
  good.bit_rate = 128000;
  good.sample_format = 1;
  // Copies the valid config, applies one change and serialises it, so each row breaks exactly one
  // field.
  auto with = [&](auto change) {
    mobile::aac_encoder_config c = good;
    change(c);
    return encoder_payload(c);
  };
  decoder_options long_extradata;
  long_extradata.extradata = {1, 2};
  auto bad_extradata = decoder_payload(long_extradata);
  // The header still claims 2 extradata bytes, but one has been removed.
  bad_extradata.pop_back();
  const row rows[] = {
      {kind_encode, std::nullopt, with([](auto& c) { c.channels = 7; }),
       "module_aencode_aac channles number must be range of [1, 6]"},
      {kind_encode, std::nullopt, with([](auto& c) { c.sample_format = 0; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, with([](auto& c) { c.sample_format = 11; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, with([](auto& c) { c.sample_format = 12; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, with([](auto& c) { c.channel_order = 1; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, with([](auto& c) { c.sample_rate = 12345; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, with([](auto& c) { c.profile = 2; }), "module_aencode_aac encode config error"},
      {kind_encode, std::nullopt, std::vector<uint8_t>(20, 0), "module_aencode_aac payload is shorter than its layout"},
      {kind_decode, aac_id, std::vector<uint8_t>(20, 0), "module_adecode_aac payload is shorter than its layout"},
      {kind_decode, dts_id, bad_extradata, "module_adecode_dct extradata is larger than the payload"},
      {kind_decode, ac3_id, [] {
         decoder_options none;
         none.channels = 0;
         return decoder_payload(none);
       }(), "module_adecode_a52 channels out of range"},
  };
  for (const row& r : rows) {
    const auto created = session.channel().create_module(r.kind, r.codec);
    ASSERT_TRUE(created && created->header.module_handle != 0);
    const auto reply = session.channel().open_module(r.kind, created->header.module_handle,
                                                     r.kind == kind_decode ? 11 : 13, r.payload);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_error());
    EXPECT_EQ(reply->payload_text(), r.error);
  }
  // An open request without any payload.
  const auto created = session.channel().create_module(kind_decode, ac3_id);
  ASSERT_TRUE(created);
  // A hand-built open request with a null payload, so the payload-size check is reached with
  // nothing.
  const auto empty = session.channel().request(
      zovtest::make_request_header(mobile::msg_open_module, kind_decode, created->header.module_handle, true, 11),
      nullptr, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload_text(), "module_adecode_a52 input parameters null");
  // Audio modules need their output FIFO.
  decoder_options o;
  ASSERT_FALSE(session.channel().open_module(kind_decode, created->header.module_handle, 11, decoder_payload(o))
                   ->is_error());
  const auto connected = session.channel().connect_module(
      kind_decode, created->header.module_handle,
      zovcore::format_connect_text(session.channel_name() + "-lonely", 65536, std::string(), 0));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->payload_text(), "module_base output fifostream is missing");
}


// ---------------------------------------------------------------- failures

// A module that fails mid-stream (here: its first output packet is larger than the output FIFO the parent named)
// leaves a trace: the engine writes one line on its standard error naming the module and the error, the parent
// sees the output's end, and the module takes the rest of the input to its end, so that the parent, which writes
// far more than the input FIFO holds, is never left waiting for room.
TEST(AudioModuleFailure, AFailedRunIsReportedOnceAndTheInputIsTakenToItsEnd) {
  scratch_folder folder;
  const std::string error_path = folder.path("engine.stderr");
  zovtest::engine_session session;
  zovtest::engine_options options;
  // The engine's own FIFOs are 1 MiB, far larger than the FIFOs named for each run.
  options.fifo_size = 1 << 20;
  options.stderr_path = error_path;
  ASSERT_TRUE(session.start(options));

  const std::string ac3 = folder.path("in.ac3"), dts = folder.path("in.dts"), aac = folder.path("in.aac");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(2, 48000, 10), "-c:a", "ac3", "-b:a", "192000", ac3}));
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(2, 48000, 10), "-c:a", "dca", "-strict", "-2", dts}));
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tone_source(2, 48000, 10), "-c:a", "aac", "-f", "adts", aac}));
  const struct {
    const char* module;  // the factory row's name
    int32_t codec_id;
    std::string stream;
    int channels;  // asked of the decoder
  } rows[] = {
      {"module_adecode_liba52", ac3_id, ac3, 2},
      {"module_adecode_libdca", dts_id, dts, 6},
      {"module_adecode_libfaad", aac_id, aac, 2},
  };
  constexpr int32_t input_size = 1 << 15;  // a small part of each stream
  // 4096 bytes hold 1024 stereo 16-bit sample frames, fewer than one AC-3 frame of 1536. The first
  // output packet is therefore larger than the FIFO for every row.
  constexpr int32_t output_size = 4096;    // one page: too small for one frame of samples as the rows decode them
  for (const auto& row : rows) {
    SCOPED_TRACE(row.module);
    const std::vector<uint8_t> stream = read_file(row.stream);
    // At least four times the input FIFO, so the parent must keep writing after the module has
    // failed.
    ASSERT_GT(stream.size(), 4u * input_size);
    decoder_options o;
    o.channels = row.channels;
    const module_run run = run_module(session, kind_decode, row.codec_id, decoder_payload(o),
                                      random_packets(stream, 2000, 7), input_size, output_size);
    // The run itself reports no error, because the parent sees only the end of the output; the
    // failure shows up only on the engine's standard error.
    EXPECT_TRUE(run.ok) << run.error;
    EXPECT_TRUE(run.output.empty());
  }
  // The engine must exit with status 0 within 10000, even after three failed modules.
  ASSERT_EQ(session.stop(10000), std::optional<int>(0));

  const std::vector<uint8_t> bytes = read_file(error_path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Exactly one line per failed module, in run order.
  ASSERT_EQ(lines.size(), std::size(rows)) << text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string prefix = std::string("ZovCore: ") + rows[i].module + " (handle ";
    const std::string suffix = ") failed: module_base packet is larger than the fifo";
    EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    EXPECT_TRUE(lines[i].size() > suffix.size() &&
                lines[i].compare(lines[i].size() - suffix.size(), suffix.size(), suffix) == 0)
        << lines[i];
  }
}

}  // namespace
