// The option front end and encoder set-up: option texts, checks and their messages, frame flags, zones.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xvid.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/xvid/xvid_encoder.h"
#include "engine/xvid/xvid_options.h"

namespace zovcore {
namespace {

// A context whose messages are captured, run in a private working folder (first-pass statistics land there).
class FrontEnd : public ::testing::Test {
 protected:
  // Each process works in a folder named by its pid. Relative names such as xvid.stats,
  // missing.bin and none.stats therefore resolve inside it, and parallel test processes do not
  // collide.
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("zov-xvid-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old working folder is restored before the private one is removed, so the process never
    // stands in a deleted folder.
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // Holds one run's context, encoder handle and captured text. The encoder is destroyed only when
  // a handle was made, and the context, a member, still exists while that happens.
  struct Run {
    std::unique_ptr<xvid_context> context = std::make_unique<xvid_context>();
    void* handle = nullptr;
    std::string out, err;
    ~Run() {
      if (handle) xvid_encore(handle, XVID_ENC_DESTROY, nullptr, nullptr);
    }
  };

  // Captures the front end's output and error text in memory streams. Closing them flushes the
  // text into out_text and err_text and fixes their sizes. The pointers are then nulled so the
  // context keeps no closed FILE, and the buffers are copied and freed.
  std::unique_ptr<Run> open(const std::string& options) {
    auto run = std::make_unique<Run>();
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    run->context->out_stream = open_memstream(&out_text, &out_size);
    run->context->err_stream = open_memstream(&err_text, &err_size);
    run->handle = open_xvid_from_options(options, *run->context);
    std::fclose(run->context->out_stream);
    std::fclose(run->context->err_stream);
    run->context->out_stream = run->context->err_stream = nullptr;
    run->out.assign(out_text, out_size);
    run->err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return run;
  }

  std::filesystem::path dir_, old_dir_;
};

// Every case passes a width and height inside 1..4095, so no PGM header is ever needed from
// standard input.
const std::string kSize = "-w 64 -h 48 ";

// Worked numbers: 1500 kbit gives 1500000, and 12000 is capped at 9708400. 23.976 is 23976/1000
// reduced by 8 to 2997/125, and 29.970 by 10 to 2997/100. 16:12 is reduced by 4 to 4:3. Zone
// factors are scaled by 100, so 2.5 becomes 250. 700000 KiB in bits over 1000 frames at 25 per
// second gives 143360000. -vbvpeak is multiplied by 3. "-bitrate -quality 3" leaves the bitrate at
// its default of 700000.
TEST_F(FrontEnd, OptionTextsGiveTheirSettings) {
  struct Case {
    std::string options;
    std::function<void(const xvid_context&)> check;
  } cases[] = {
      {"-bitrate 1500", [](const xvid_context& c) { EXPECT_EQ(c.bitrate, 1500000); }},
      {"-bitrate 12000", [](const xvid_context& c) { EXPECT_EQ(c.bitrate, 9708400); }},
      {"-bitrate -quality 3",
       [](const xvid_context& c) {
         EXPECT_EQ(c.bitrate, 700000);
         EXPECT_EQ(c.quality, 3);
       }},
      {"-pass1 -max_bframes 1",
       [](const xvid_context& c) {
         EXPECT_EQ(c.pass1_file, "xvid.stats");
         EXPECT_EQ(c.max_bframes, 1);
         EXPECT_EQ(c.single_pass, 0);
       }},
      {"-framerate 23.976",
       [](const xvid_context& c) {
         EXPECT_EQ(c.framerate_num, 2997);
         EXPECT_EQ(c.framerate_den, 125);
       }},
      {"-framerate 29.970",
       [](const xvid_context& c) {
         EXPECT_EQ(c.framerate_num, 2997);
         EXPECT_EQ(c.framerate_den, 100);
       }},
      {"-framerate 25.000",
       [](const xvid_context& c) {
         EXPECT_EQ(c.framerate_num, 25);
         EXPECT_EQ(c.framerate_den, 1);
       }},
      {"-par 16:12",
       [](const xvid_context& c) {
         EXPECT_EQ(c.par, 0);
         EXPECT_EQ(c.par_width, 4);
         EXPECT_EQ(c.par_height, 3);
       }},
      {"-bitrate 900 -zones 0,q,2.5/500,w,0.5,KG",
       [](const xvid_context& c) {
         ASSERT_EQ(c.zone_count, 2);
         EXPECT_EQ(c.zones[0].start_frame, 0);
         EXPECT_EQ(c.zones[0].mode, zone_mode_quantizer);
         EXPECT_EQ(c.zones[0].modifier, 250);
         EXPECT_EQ(c.zones[1].start_frame, 500);
         EXPECT_EQ(c.zones[1].mode, zone_mode_weight);
         EXPECT_EQ(c.zones[1].modifier, 50);
         EXPECT_EQ(c.zones[1].frame_type, 1);
         EXPECT_EQ(c.zones[1].greyscale, 1);
       }},
      {"-size 700000 -frames 1000", [](const xvid_context& c) { EXPECT_EQ(c.bitrate, 143360000); }},
      {"-vbvpeak 1000", [](const xvid_context& c) { EXPECT_EQ(c.vbv_peak, 3000); }},
      {"-interlaced -qpel", [](const xvid_context& c) { EXPECT_EQ(c.interlaced, 1); EXPECT_EQ(c.qpel, 1); }},
      {"-ssim -nopacked", [](const xvid_context& c) { EXPECT_EQ(c.ssim, 2); EXPECT_EQ(c.packed, 0); }},
      {"-debug 0x10 -progress 0", [](const xvid_context& c) { EXPECT_EQ(c.debug, 16); EXPECT_EQ(c.progress, 10); }},
      {"", [](const xvid_context& c) { EXPECT_EQ(c.constant_quantizer, 400); }},
      {" -unknown  -w", [](const xvid_context& c) { EXPECT_EQ(c.width, 64); }},
      // An empty word (a trailing blank, two blanks) is no argument of an option whose argument may be left out.
      {"-interlaced  -qpel", [](const xvid_context& c) { EXPECT_EQ(c.interlaced, 1); EXPECT_EQ(c.qpel, 1); }},
      {"-ssim ", [](const xvid_context& c) { EXPECT_EQ(c.ssim, 2); }},
      {"-pass1 ", [](const xvid_context& c) { EXPECT_EQ(c.pass1_file, "xvid.stats"); }},
      // Zone values that do not fit the x 100 of the modifier are bad zones; a threshold beyond int a bad option.
      {"-bitrate 900 -zw 0 nan -zq 0 1e10 -zones 0,w,inf",
       [](const xvid_context& c) { EXPECT_EQ(c.zone_count, 0); }},
      {"-bitrate 900 -zones 99999999999,q,2/5,q,2,99999999999",
       [](const xvid_context& c) {
         ASSERT_EQ(c.zone_count, 1);
         EXPECT_EQ(c.zones[0].start_frame, 5);
         EXPECT_EQ(c.zones[0].bframe_threshold, 0);
       }},
      {"-vbvpeak 238609294 -vbvsize -715827882",
       [](const xvid_context& c) {
         EXPECT_EQ(c.vbv_peak, 3 * 238609294);
         EXPECT_EQ(c.vbv_size, -715827882);
       }},
      {"-framerate 65535", [](const xvid_context& c) { EXPECT_EQ(c.framerate_num, 65535); }},
  };
  // Each option text, prefixed with the size, must still produce an encoder; the error text is
  // printed if it does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto run = open(kSize + c.options);
    EXPECT_NE(run->handle, nullptr) << run->err;
    c.check(*run->context);
  }
}

// Sixty-four -zq options fill the zone table, so the extra "-zq 100 5" is the one that is warned
// about and ignored.
TEST_F(FrontEnd, RefusalsWriteTheirMessageAndGiveNoEncoder) {
  std::string too_many;
  for (int i = 0; i < 64; ++i) too_many += "-zq " + std::to_string(i) + " 1 ";
  struct Case {
    std::string options;
    std::string message;
    bool on_standard_output;
  } cases[] = {
      {kSize + "-par 7", "Bad PAR: 7. Must be [1..5] or width:height\n", false},
      {kSize + "-par 0:3", "Bad PAR: 0. Must be [1..5] or width:height\n", false},
      {kSize + "-csp rgb", "Invalid colorspace\n", true},
      {kSize + "-frames 0", "Wrong number of frames\n", false},
      {kSize + "-framerate 0", "Wrong Framerate 0.000000\n", false},
      {kSize + "-start -5", "Bad starting frame number -5, cannot be negative\n", false},
      {kSize + "-qmatrix missing.bin", "Error opening input file missing.bin\n", false},
      {kSize + "-pass2 none.stats", "Couldn't open statsfile 'none.stats'!\n", false},
      {kSize + "-pass2 .", "Couldn't open statsfile '.'!\n", false},
      {kSize + "-pass1 no-such-folder/x.stats", "Couldn't create statsfile 'no-such-folder/x.stats'!\n", false},
      {kSize + "-i missing.yuv", "Error opening input file missing.yuv\n", false},
      {kSize + "-size 100", "Bad target size; number of input frames unknown\n", false},
      {kSize + "-size 100 -frames 10 -bitrate 500", "Parameter conflict: Do not specify both -bitrate and -size\n",
       false},
      {kSize + "-avi out.avi", "Not compiled with AVI output support.\n", false},
      // A size outside 1..4095 would take the size from a PGM header on standard input, which is never read.
      {"-w 0 -h 48", "Wrong input format, I want YUV encapsulated in PGM\n", false},
      {kSize + "-zones 10,x,1", "Bad zone type x\n", false},
      {kSize + too_many + "-zq 100 5", "warning: too many zones; zone ignored\n", false},
      // Numbers that the options' arithmetic cannot take, and a time base beyond the stream's 16 bits.
      {kSize + "-framerate inf", "Wrong Framerate inf\n", false},
      {kSize + "-framerate nan", "Wrong Framerate nan\n", false},
      {kSize + "-framerate 1e10", "Wrong Framerate 10000000000.000000\n", false},
      {kSize + "-framerate 65536", "Wrong Framerate 65536.000000\n", false},
      {kSize + "-bitrate -3000000", "Bad bitrate -2147483648, cannot be negative\n", false},
      {kSize + "-bitrate 99999999999", "Bad value 99999999999 for -bitrate, out of range\n", false},
      {kSize + "-vbvpeak 1000000000", "Bad value 1000000000 for -vbvpeak, out of range\n", false},
      {kSize + "-vbvsize 1000000000", "Bad value 1000000000 for -vbvsize, out of range\n", false},
      {kSize + "-cq nan", "Bad value nan for -cq, out of range\n", false},
      {kSize + "-par 99999999999:1", "Bad value 99999999999:1 for -par, out of range\n", false},
      {kSize + "-size 2000000000 -frames 1", "Bad value 2000000000 for -size, out of range\n", false},
      // The SSIM plug-in of xvidcore crashes writing its statistics file.
      {kSize + "-ssim_file ssim.txt", "-ssim_file is not supported", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.substr(0, 80));
    auto run = open(c.options);
    // Only the colorspace refusal is written to standard output; every other message goes to the
    // error stream.
    const std::string& stream = c.on_standard_output ? run->out : run->err;
    EXPECT_NE(stream.find(c.message), std::string::npos) << stream;
    // A message containing "zone" may be only a warning after which the encoder still opens, so
    // the handle is not checked for those cases. "Bad zone type x" is skipped as well.
    bool refusal = c.message.find("zone") == std::string::npos;
    if (refusal) {
      EXPECT_EQ(run->handle, nullptr);
    }
  }
}

TEST_F(FrontEnd, HelpListsTheOptionsWithoutEndingTheProcess) {
  // -help writes the usage to the error stream and returns no encoder, and the test goes on
  // running afterwards.
  auto run = open("-help");
  EXPECT_EQ(run->handle, nullptr);
  EXPECT_NE(run->err.find("Usage : xvid_encraw [OPTIONS]\n\n"), std::string::npos);
  EXPECT_NE(run->err.find("NB: You can define 64 zones repeating the -z[qw] option as needed.\n"), std::string::npos);
}

TEST_F(FrontEnd, ZoneOptionErrorKeepsTheZone) {
  // The unknown zone option Z is reported, but the zone it belongs to is still counted.
  auto run = open(kSize + "-bitrate 900 -zones 10,q,2,Z");
  EXPECT_NE(run->err.find("Error in zone 10,q,2,Z option Z\n"), std::string::npos) << run->err;
  EXPECT_EQ(run->context->zone_count, 1);
}

TEST_F(FrontEnd, EncodesFramesWithAKeyFrameFirst) {
  auto run = open(kSize + "-max_bframes 0");
  ASSERT_NE(run->handle, nullptr);
  // One 64x48 frame in 4:2:0 takes 64 x 48 x 3 / 2 bytes, with the chroma left at 128. The
  // bitstream buffer allows 6 bytes per pixel.
  std::vector<unsigned char> frame(64 * 48 * 3 / 2, 128), bitstream(64 * 48 * 6);
  for (int n = 0; n < 3; ++n) {
    // Only the luma plane changes, with a different pattern in each of the three frames, so each
    // one has content to encode.
    for (size_t i = 0; i < 64 * 48; ++i) frame[i] = static_cast<unsigned char>((i * 7 + n * 13) & 0xFF);
    int type = 0;
    xvid_frame_result result;
    int bytes = xvid_encode_frame(frame.data(), bitstream.data(), static_cast<int>(bitstream.size()), type, result, 0,
                                  *run->context);
    EXPECT_GT(bytes, 0);
    if (n == 0) {
      EXPECT_EQ(result.key_frame, 1);
    }
  }
}

TEST(FrameFlags, PresetsRateDistortionAndQualityZero) {
  xvid_context c;
  xvid_context_defaults(c);
  // The default context's preset gives these fixed flag words, and quality 0 switches the frame
  // type to 1.
  xvid_frame_flags f = xvid_frame_flags_for(c, 0);
  EXPECT_EQ(f.vop_flags, 0x18E);
  EXPECT_EQ(f.motion, 0x3454);
  c.quality = 0;
  EXPECT_EQ(xvid_frame_flags_for(c, 0).type, 1);
  c.quality = 6;
  c.vhq_mode = 4;
  c.turbo = 1;
  // Quality 6 with VHQ mode 4 and turbo adds both bit groups on top of the default motion flags.
  EXPECT_EQ(xvid_frame_flags_for(c, 0).motion, 0x3454 | 0xFC000 | 0x3E000000);
}

TEST(Zones, SortingConversionAndTheZoneInForce) {
  xvid_context c;
  xvid_context_defaults(c);
  c.zone_count = 2;
  c.zones[0] = xvid_zone{};
  c.zones[0].start_frame = 100;
  c.zones[0].mode = zone_mode_weight;
  c.zones[0].modifier = 150;
  c.zones[1] = xvid_zone{};
  c.zones[1].start_frame = 0;
  c.zones[1].mode = zone_mode_quantizer;
  c.zones[1].modifier = 300;
  c.zones[1].cartoon = 1;
  c.constant_quantizer = 400;
  // Sorting by start frame moves the frame-0 zone first.
  sort_zones(c.zones, c.zone_count);
  EXPECT_EQ(c.zones[0].start_frame, 0);
  // With constant quantizer 400, the weight-150 zone at frame 100 becomes quantizer zone 400 / 150
  // x 100 = 266.67, kept as 266. No new zone is added because one already starts at frame 0.
  prepare_cquant_zones(c);
  EXPECT_EQ(c.zone_count, 2);  // a zone at frame 0 exists already
  EXPECT_EQ(c.zones[1].mode, zone_mode_quantizer);
  EXPECT_EQ(c.zones[1].modifier, 266);

  xvid_frame_settings at_zero{5, 0, 0, 0};
  // Frame 0 lies in the cartoon quantizer zone, so its settings come back with type 0, the cartoon
  // VOP flag and static-motion detection.
  apply_zone_modifiers(at_zero, c, 0);
  EXPECT_EQ(at_zero.type, 0);
  EXPECT_EQ(at_zero.vop_flags, XVID_VOP_CARTOON);
  EXPECT_EQ(at_zero.motion, XVID_ME_DETECT_STATIC_MOTION);
}

TEST(Helpers, SplitStringGcdAndPgmHeader) {
  struct Split {
    std::string text;
    std::vector<std::string> words;
  } splits[] = {
      {"", {}},
      {"a b", {"a", "b"}},
      {"a  b", {"a", "", "b"}},
      {"\"x y\" z", {"\"x", "y\"", "z"}},
      {"\"q\" \"r\"", {"q", "\"r\""}},
      {"a ", {"a", ""}},
  };
  // Empty words are kept: two blanks give an empty middle word, and a trailing blank gives an
  // empty last word. Empty text gives no words at all.
  for (const auto& s : splits) EXPECT_EQ(split_string(s.text, " ", ""), s.words) << s.text;
  EXPECT_EQ(gcd(16, 12), 4);
  EXPECT_EQ(gcd(12, 16), 4);
  // gcd(23976, 1000) = 8 is the step that reduces 23.976 to 2997/125.
  EXPECT_EQ(gcd(23976, 1000), 8);

  xvid_context c;
  xvid_context_defaults(c);
  FILE* pgm = tmpfile();
  std::fputs("P5\n720 864\n255\n", pgm);
  std::rewind(pgm);
  // The PGM height of 864 covers the luma plus the 4:2:0 chroma planes, 576 x 3 / 2. The header
  // therefore yields a height of 576, and 0 means it was read successfully.
  EXPECT_EQ(read_pgm_header(c, pgm), 0);
  EXPECT_EQ(c.width, 720);
  EXPECT_EQ(c.height, 576);
  std::fclose(pgm);
}

}  // namespace
}  // namespace zovcore
