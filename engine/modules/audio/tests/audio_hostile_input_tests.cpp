// The audio modules fed hostile and unusual input through a real ZovCore: streams that change their channel
// configuration, damaged bytes, packet times at the ends of the 64-bit range, and input that makes a decoder start
// over again and again. ffmpeg's decode of the same bytes is the oracle for how much must come out. Every row ends
// by stopping the engine, which must exit cleanly: under the sanitizer pass that also proves no row leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "engine/modules/audio/tests/audio_test_support.h"

using namespace audiotest;

namespace {

constexpr int64_t huge_time = std::numeric_limits<int64_t>::max() - 1000;
constexpr int64_t tiny_time = std::numeric_limits<int64_t>::min() + 1;

std::vector<uint8_t> decoder_payload(int channels, int rate = 48000) {
  mobile::audio_decoder_config config;
  config.channels = channels;
  config.sample_rate = rate;
  std::vector<uint8_t> payload(mobile::audio_decoder_config_size, 0);
  mobile::write_decoder_config(payload.data(), config);
  return payload;
}

std::vector<uint8_t> encoder_payload() {
  mobile::aac_encoder_config config;
  config.channels = 2;
  config.sample_rate = 48000;
  config.bit_rate = 128000;
  config.sample_format = 1;
  std::vector<uint8_t> payload(mobile::aac_encoder_config_size, 0);
  mobile::write_encoder_config(payload.data(), config);
  return payload;
}

// Half-scale tones, one per channel in FFmpeg's order (FL FR FC LFE SL SR).
std::string tones(int channels, double seconds) {
  static const int hz[6] = {440, 550, 660, 50, 770, 880};
  std::string expression;
  for (int c = 0; c < channels; ++c) expression += (c ? "|" : "") + ("0.5*sin(2*PI*" + std::to_string(hz[c]) + "*t)");
  return "aevalsrc=" + expression + ":s=48000:d=" + std::to_string(seconds) + ":c=" + (channels == 2 ? "stereo" : "5.1");
}

// An ADTS stream of the tones, made by ffmpeg.
std::vector<uint8_t> adts_stream(scratch_folder& folder, int channels, double seconds) {
  const std::string path = folder.path("tones" + std::to_string(channels) + ".aac");
  if (!ffmpeg({"-f", "lavfi", "-i", tones(channels, seconds), "-c:a", "aac", "-b:a", std::to_string(64000 * channels),
               "-f", "adts", path}))
    return {};
  return read_file(path);
}

// ffmpeg's decode of `bytes` (an ADTS stream) as 16-bit PCM of `channels` channels.
std::vector<float> ffmpeg_decode(scratch_folder& folder, const std::vector<uint8_t>& bytes, int channels) {
  const std::string in = folder.path("oracle.aac"), out = folder.path("oracle.raw");
  if (!write_file(in, bytes) ||
      !ffmpeg({"-i", in, "-ac", std::to_string(channels), "-f", "s16le", out}))
    return {};
  return floats_of_s16(read_file(out));
}

// The offsets of the ADTS frames of a clean stream.
std::vector<std::size_t> adts_frames(const std::vector<uint8_t>& bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 7 <= bytes.size();) {
    starts.push_back(at);
    const std::size_t length = ((bytes[at + 3] & 3u) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
    if (length < 7) break;
    at += length;
  }
  return starts;
}

// Three seconds of the stereo tones as ADTS, with the offsets of its frames; no frames when ffmpeg failed.
struct adts_clip {
  std::vector<uint8_t> bytes;
  std::vector<std::size_t> starts;
};

adts_clip stereo_clip(scratch_folder& folder) {
  adts_clip clip{adts_stream(folder, 2, 3), {}};
  clip.starts = adts_frames(clip.bytes);
  return clip;
}

// Packets of 1536-sample DTS frames (ffmpeg's encoder), one frame per packet, with the given times.
std::vector<packet> dts_packets(scratch_folder& folder, const std::vector<int64_t>& times) {
  const std::string path = folder.path("in.dts");
  if (!ffmpeg({"-f", "lavfi", "-i", tones(2, 1), "-c:a", "dca", "-strict", "-2", path})) return {};
  const auto bytes = read_file(path);
  std::vector<packet> packets;
  for (std::size_t at = 0, k = 0; at + 8 <= bytes.size(); ++k) {
    // The core header's frame size field: 14 bits from bit 46, the frame's bytes less one.
    const std::size_t frame = (((bytes[at + 5] & 3u) << 12) | (bytes[at + 6] << 4) | (bytes[at + 7] >> 4)) + 1;
    if (at + frame > bytes.size()) break;
    packets.push_back(make_packet(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                       bytes.begin() + static_cast<long>(at + frame)),
                                  times[k % times.size()]));
    at += frame;
  }
  return packets;
}

// Every output packet's times are unknown or in order, less than a second apart.
void expect_sane_times(const module_run& run) {
  for (std::size_t k = 0; k < run.output.size(); ++k) {
    const auto& h = run.output[k].header;
    if (h.pts == mobile::no_pts || h.end_pts == mobile::no_pts) continue;
    ASSERT_TRUE(h.pts <= h.end_pts && h.end_pts - h.pts < 90000)
        << "packet " << k << " runs from " << h.pts << " to " << h.end_pts;
  }
}

struct hostile_case {
  const char* name;
  // Runs the case on the session; `folder` holds its files.
  std::function<void(zovtest::engine_session&, scratch_folder&)> run;
};

const hostile_case hostile_cases[] = {
    {"AacStereoThenSurroundDecodesBothHalves",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       auto stream = adts_stream(folder, 2, 2);
       const auto surround = adts_stream(folder, 6, 2);
       ASSERT_FALSE(stream.empty() || surround.empty());
       stream.insert(stream.end(), surround.begin(), surround.end());
       const auto oracle = ffmpeg_decode(folder, stream, 2);
       const module_run run =
           run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac, decoder_payload(2),
                      random_packets(stream, 700, 3));
       ASSERT_TRUE(run.ok) << run.error;
       const auto ours = floats_of_s16(joined_payloads(run.output));
       // faad2 gives nothing for the first frame after each start: two frames fewer than ffmpeg at most.
       EXPECT_GE(ours.size() + 2 * 2 * 1024, oracle.size());
       EXPECT_LE(ours.size(), oracle.size());
       // The surround half is down-mixed into the stereo the parent asked for: its left surround is heard on the
       // left, its right surround on the right.
       const std::vector<float> tail(ours.end() - 2 * 48000, ours.end());
       EXPECT_GT(tone_level(channel_of(tail, 2, 0), 770, 48000), 0.05);
       EXPECT_GT(tone_level(channel_of(tail, 2, 1), 880, 48000), 0.05);
       EXPECT_LT(tone_level(channel_of(tail, 2, 0), 880, 48000), 0.01);
     }},
    {"AacSurroundThenStereoKeepsTheOpenedChannelCount",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       auto stream = adts_stream(folder, 6, 1);
       const auto stereo = adts_stream(folder, 2, 1);
       ASSERT_FALSE(stream.empty() || stereo.empty());
       stream.insert(stream.end(), stereo.begin(), stereo.end());
       const auto oracle = ffmpeg_decode(folder, stream, 6);
       const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac,
                                         decoder_payload(6), random_packets(stream, 900, 4));
       ASSERT_TRUE(run.ok) << run.error;
       for (const packet& p : run.output) EXPECT_EQ(p.payload.size() % (6 * 2), 0u);
       const auto ours = floats_of_s16(joined_payloads(run.output));
       EXPECT_GE(ours.size() + 2 * 6 * 1024, oracle.size());
       EXPECT_LE(ours.size(), oracle.size());
     }},
    {"AacOneDamagedByteCostsNoMoreThanFfmpegLoses",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       const auto [clean, starts] = stereo_clip(folder);
       ASSERT_GT(starts.size(), 100u);
       for (uint32_t seed = 1; seed <= 16; ++seed) {
         // One byte of a frame in the middle third, flipped; its header is left whole.
         std::mt19937 random(seed);
         const std::size_t frame = starts.size() / 3 + random() % (starts.size() / 3);
         const std::size_t length = starts[frame + 1] - starts[frame];
         auto damaged = clean;
         damaged[starts[frame] + 7 + random() % (length - 7)] ^= static_cast<uint8_t>(1 + random() % 255);
         const auto oracle = ffmpeg_decode(folder, damaged, 2);
         const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac,
                                           decoder_payload(2), random_packets(damaged, 700, seed));
         ASSERT_TRUE(run.ok) << run.error;
         const auto ours = floats_of_s16(joined_payloads(run.output));
         // faad2's first frame gives nothing; beyond it, one frame more than ffmpeg may be lost.
         EXPECT_GE(ours.size() + 2 * 2 * 1024, oracle.size()) << "seed " << seed;
       }
     }},
    {"AacDamagedHeadersAndFalseSyncWordsAreSkipped",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       const auto [clean, starts] = stereo_clip(folder);
       ASSERT_GT(starts.size(), 100u);
       // A sync word planted inside a frame and a frame whose length field lies: the stream goes on after both.
       auto damaged = clean;
       damaged[starts[30] + 40] = 0xFF;
       damaged[starts[30] + 41] = 0xF1;
       damaged[starts[60] + 4] ^= 0x40;
       const auto oracle = ffmpeg_decode(folder, damaged, 2);
       const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac,
                                         decoder_payload(2), random_packets(damaged, 700, 5));
       ASSERT_TRUE(run.ok) << run.error;
       const auto ours = floats_of_s16(joined_payloads(run.output));
       EXPECT_GE(ours.size() + 4 * 2 * 1024, oracle.size());
     }},
    {"AacRawFramesWithDamagedFramesGoOn",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       // Raw frames after an AudioSpecificConfig, one frame per packet, as a demuxer hands them over; two frames
       // in a row and one more later have bytes changed.
       const auto [clean, starts] = stereo_clip(folder);
       ASSERT_GT(starts.size(), 100u);
       auto damaged = clean;
       for (std::size_t frame : {40u, 41u, 70u})
         for (std::size_t at = starts[frame] + 9; at < starts[frame + 1]; at += 7) damaged[at] ^= 0x5A;
       const auto oracle = ffmpeg_decode(folder, damaged, 2);
       std::vector<packet> input;
       for (std::size_t k = 0; k + 1 < starts.size(); ++k)
         input.push_back(make_packet(std::vector<uint8_t>(damaged.begin() + static_cast<long>(starts[k] + 7),
                                                          damaged.begin() + static_cast<long>(starts[k + 1]))));
       input.push_back(make_packet(std::vector<uint8_t>(damaged.begin() + static_cast<long>(starts.back() + 7),
                                                        damaged.end())));
       const unsigned profile = (clean[2] >> 6) + 1, rate_index = (clean[2] >> 2) & 15;
       auto payload = decoder_payload(2);
       mobile::audio_decoder_config config;
       mobile::read_decoder_config(payload.data(), payload.size(), config);
       config.extradata_size = 2;
       mobile::write_decoder_config(payload.data(), config);
       payload.push_back(static_cast<uint8_t>((profile << 3) | (rate_index >> 1)));
       payload.push_back(static_cast<uint8_t>(((rate_index & 1) << 7) | (2 << 3)));
       const module_run run =
           run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac, payload, input);
       ASSERT_TRUE(run.ok) << run.error;
       const auto ours = floats_of_s16(joined_payloads(run.output));
       // faad2's first frame gives nothing; beyond it, one frame more than ffmpeg may be lost.
       EXPECT_GE(ours.size() + 2 * 2 * 1024, oracle.size()) << ours.size() << " vs " << oracle.size();
     }},
    {"AacShortDamagedStreamsOneAfterAnother",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       // The first 97 bytes of a stream with three bytes changed, a hundred times over on one engine: each makes
       // the decoder start (and perhaps start again) on what it finds.
       const auto clean = adts_stream(folder, 2, 1);
       ASSERT_FALSE(clean.empty());
       for (uint32_t seed = 0; seed < 100; ++seed) {
         std::mt19937 random(seed);
         std::vector<uint8_t> stream(clean.begin(), clean.begin() + 97);
         for (int k = 0; k < 3; ++k) stream[random() % stream.size()] = static_cast<uint8_t>(random());
         const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_aac,
                                           decoder_payload(2), random_packets(stream, 50, seed));
         ASSERT_TRUE(run.ok) << "seed " << seed << ": " << run.error;
       }
     }},
    {"DtsTimesAtTheEndsOfTheRange",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       const auto input = dts_packets(folder, {huge_time, tiny_time, 0, huge_time, -1, tiny_time});
       ASSERT_FALSE(input.empty());
       const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_dts,
                                         decoder_payload(2), input);
       ASSERT_TRUE(run.ok) << run.error;
       EXPECT_EQ(run.output.size(), input.size());
       expect_sane_times(run);
     }},
    {"Ac3TimesAtTheEndsOfTheRange",
     [](zovtest::engine_session& session, scratch_folder& folder) {
       const std::string path = folder.path("in.ac3");
       ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tones(2, 1), "-c:a", "ac3", "-b:a", "192k", path}));
       const auto bytes = read_file(path);
       std::vector<packet> input;
       const int64_t times[] = {huge_time, tiny_time, 0};
       for (std::size_t at = 0, k = 0; at < bytes.size(); at += 768, ++k)
         input.push_back(make_packet(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                          bytes.begin() + static_cast<long>(at + 768)),
                                     times[k % 3]));
       const module_run run = run_module(session, mobile::kind_audio_decode, mobile::codec_id_ac3,
                                         decoder_payload(2), input);
       ASSERT_TRUE(run.ok) << run.error;
       EXPECT_EQ(run.output.size(), input.size());
       expect_sane_times(run);
     }},
    {"AacEncoderTimesAtTheEndsOfTheRange",
     [](zovtest::engine_session& session, scratch_folder&) {
       std::vector<packet> input;
       const int64_t times[] = {huge_time, tiny_time, 0, tiny_time, huge_time};
       for (int k = 0; k < 40; ++k) {
         packet p = make_packet(std::vector<uint8_t>(4096, static_cast<uint8_t>(k)), times[k % 5], times[(k + 1) % 5]);
         input.push_back(std::move(p));
       }
       const module_run run = run_module(session, mobile::kind_aac_encode, std::nullopt, encoder_payload(), input);
       ASSERT_TRUE(run.ok) << run.error;
       ASSERT_FALSE(run.output.empty());
       expect_sane_times(run);
     }},
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

class AudioHostileInput : public ::testing::TestWithParam<hostile_case> {};

TEST_P(AudioHostileInput, EngineDeliversWhatSurvivesAndStopsCleanly) {
  zovtest::engine_session session;
  ASSERT_TRUE(start_engine(session));
  scratch_folder folder;
  GetParam().run(session, folder);
  const auto code = session.stop(60000);
  ASSERT_TRUE(code.has_value()) << "the engine did not stop";
  EXPECT_EQ(*code, 0) << "the engine's exit code (the leak checker makes it 23 under the sanitizer pass)";
}

INSTANTIATE_TEST_SUITE_P(Table, AudioHostileInput, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; });

}  // namespace
