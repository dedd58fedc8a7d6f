// The AAC encoder calls checked with ffprobe and ffmpeg's own decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/faac_adapter/faac_compat.h"
#include "testkit/support/command_output.h"

namespace {

// Runs a shell command and returns its output.
std::string run(const std::string& command) { return testing_support::command_output(command); }

// Power of `frequency` in one channel of interleaved float samples (Goertzel), relative to the channel's power.
double tone_share(const std::vector<float>& pcm, int channels, int channel, double frequency, int rate) {
  // Goertzel recurrence for one interleaved channel. n counts that channel's samples and `energy`
  // sums their squares.
  double coeff = 2 * std::cos(2 * M_PI * frequency / rate), s1 = 0, s2 = 0, energy = 0;
  size_t n = 0;
  for (size_t i = channel; i < pcm.size(); i += channels, ++n) {
    double s = pcm[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += pcm[i] * pcm[i];
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // For a pure sinusoid of amplitude A, power ≈ (A·n/2)² and energy·n/2 = A²n²/4, so the ratio is
  // about 1.
  return energy > 0 ? power / (energy * n / 2) : 0;
}

class FaacCompat : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process id keeps concurrently running test processes apart.
    dir_ = std::filesystem::temp_directory_path() / ("zov-faac-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FaacCompat, StereoToneEncodesToLcAdtsThatFfmpegDecodesIntoTheRightChannels) {
  unsigned long input_samples = 0, max_bytes = 0;
  faacEncHandle enc = faacEncOpen(48000, 2, &input_samples, &max_bytes);
  ASSERT_NE(enc, nullptr);
  // 1024 samples per channel times 2 channels.
  EXPECT_EQ(input_samples, 2048u);
  faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(enc);
  ASSERT_EQ(config->version, FAAC_CFG_VERSION);
  // 96000 per channel reaches libavcodec as 192000 in total.
  config->bitRate = 96000;
  ASSERT_EQ(faacEncSetConfiguration(enc, config), 1);

  // 47 × 1024 = 48128 samples per channel, about 1.003 s at 48000 Hz.
  const int frames = 47;  // about one second
  std::vector<int16_t> pcm(input_samples);
  std::vector<unsigned char> out(max_bytes), stream;
  long t = 0;
  for (int f = 0; f < frames; ++f) {
    for (unsigned i = 0; i < input_samples; i += 2, ++t) {
      // Left carries 440 Hz and right carries 1000 Hz, at amplitude 12000 of 32768.
      pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t / 48000.0));
      pcm[i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * t / 48000.0));
    }
    // The int16 buffer goes through the int32_t pointer because the default input format is
    // 16-bit.
    int n = faacEncEncode(enc, reinterpret_cast<int32_t*>(pcm.data()), input_samples, out.data(), max_bytes);
    ASSERT_GE(n, 0);
    // n is 0 while the encoder is still filling its delay.
    stream.insert(stream.end(), out.begin(), out.begin() + n);
  }
  // Zero samples flush the encoder. The loop ends at the first 0 (queue empty) or -1.
  for (int n; (n = faacEncEncode(enc, nullptr, 0, out.data(), max_bytes)) > 0;)
    stream.insert(stream.end(), out.begin(), out.begin() + n);
  faacEncClose(enc);

  auto file = dir_ / "tone.aac";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(stream.data()), stream.size());
  std::string probe = run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,"
                          "channels -of default=nw=1 " + file.string());
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;

  // Decodes to interleaved 32-bit little-endian float on standard output.
  std::string raw = run("ffmpeg -v error -i " + file.string() + " -f f32le -");
  std::vector<float> decoded(raw.size() / 4);
  std::memcpy(decoded.data(), raw.data(), decoded.size() * 4);
  // Every input sample comes back (the encoder's delay is kept, nothing is cut at the end).
  EXPECT_GE(decoded.size() / 2, static_cast<size_t>(frames) * 1024);
  // Each channel must hold its own tone and not the other's, which checks the channel map and
  // plane order end to end.
  EXPECT_GT(tone_share(decoded, 2, 0, 440, 48000), 0.9);
  EXPECT_GT(tone_share(decoded, 2, 1, 1000, 48000), 0.9);
  EXPECT_LT(tone_share(decoded, 2, 0, 1000, 48000), 0.01);
}

// 44100 mono LC: 2<<3|4>>1 = 0x12 and 1<<3 = 0x08. 48000 with 6 channels MAIN: 1<<3|1 = 0x09 and
// 0x80|6<<3 = 0xB0.
TEST(FaacCompatConfig, RawModeGivesTheAudioSpecificConfigOfTheSettings) {
  struct Case {
    unsigned long rate;
    unsigned channels;
    unsigned object;
    unsigned char expected[2];
  } cases[] = {
      {48000, 2, LOW, {0x11, 0x90}},
      {44100, 1, LOW, {0x12, 0x08}},
      {48000, 6, MAIN, {0x09, 0xB0}},
  };
  for (const auto& c : cases) {
    unsigned long samples, bytes;
    faacEncHandle enc = faacEncOpen(c.rate, c.channels, &samples, &bytes);
    ASSERT_NE(enc, nullptr);
    // Only the record is edited, without setting it; the decoder-specific info reads the record
    // directly.
    faacEncGetCurrentConfiguration(enc)->aacObjectType = c.object;
    unsigned char* dsi = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(faacEncGetDecoderSpecificInfo(enc, &dsi, &size), 0);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(dsi[0], c.expected[0]);
    EXPECT_EQ(dsi[1], c.expected[1]);
    std::free(dsi);
    faacEncClose(enc);
  }
}

TEST(FaacCompatConfig, RefusesWhatTheEncoderCannotDo) {
  struct Case {
    const char* what;
    unsigned long rate;
    void (*edit)(faacEncConfiguration&);
  } cases[] = {
      {"rate outside the table", 12345, [](faacEncConfiguration&) {}},
      {"SSR object type", 48000, [](faacEncConfiguration& c) { c.aacObjectType = SSR; }},
      {"24-bit input", 48000, [](faacEncConfiguration& c) { c.inputFormat = FAAC_INPUT_24BIT; }},
      {"bit rate above the maximum", 48000, [](faacEncConfiguration& c) { c.bitRate = 288001; }},
      {"channel map outside the channels", 48000, [](faacEncConfiguration& c) { c.channel_map[1] = 2; }},
      {"wrong version", 48000, [](faacEncConfiguration& c) { c.version = 103; }},
  };
  for (const auto& c : cases) {
    unsigned long samples, bytes;
    faacEncHandle enc = faacEncOpen(c.rate, 2, &samples, &bytes);
    ASSERT_NE(enc, nullptr) << c.what;
    c.edit(*faacEncGetCurrentConfiguration(enc));
    EXPECT_EQ(faacEncSetConfiguration(enc, faacEncGetCurrentConfiguration(enc)), 0) << c.what;
    unsigned char out[2048];
    int16_t pcm[2048] = {};
    // After a refusal the codec was never opened, so encoding fails.
    EXPECT_EQ(faacEncEncode(enc, reinterpret_cast<int32_t*>(pcm), 2048, out, sizeof out), -1) << c.what;
    faacEncClose(enc);
  }
  unsigned long samples, bytes;
  // Channel counts outside 1 to 6 are refused at open.
  EXPECT_EQ(faacEncOpen(48000, 7, &samples, &bytes), nullptr);
  EXPECT_EQ(faacEncOpen(48000, 0, &samples, &bytes), nullptr);
}

}  // namespace
