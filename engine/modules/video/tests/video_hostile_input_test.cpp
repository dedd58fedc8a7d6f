// The video encoder modules through a real ZovCore against a hostile parent: frame rates the streams cannot time,
// option texts ending in a blank, numbers out of range, times that go backwards. The engine must survive every row
// and end cleanly (under the sanitizer build that includes its leak check).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/message_layout.h"
#include "engine/modules/video/tests/video_test_support.h"

namespace {

using namespace videotest;
using zovcore::no_pts;

constexpr int kWidth = 176, kHeight = 144, kFrames = 8;

struct family {
  const char* name;
  int32_t kind;
  int32_t payload_type;
  const char* format;
};
const family kH264{"h264", mobile::kind_x264_encode, mobile::payload_x264_config, "h264"};
const family kH265{"h265", mobile::kind_x265_encode, mobile::payload_x265_config, "hevc"};
const family kXvid{"xvid", mobile::kind_xvid_encode, mobile::payload_xvid_config, "m4v"};

// Input times of the frames, 90 kHz ticks, in input order (repeated to the clip's length).
using time_list = std::vector<int64_t>;

struct hostile_case {
  std::string name;
  const family* codec = nullptr;
  int fps_num = 25, fps_den = 1;
  std::string options{};
  time_list times{};            // empty: 0, 3600, 7200, ...
  bool vfr = false;             // H.264: variable-frame-rate input
  std::string refusal{};        // the open's error reply starts with it; empty: the open succeeds
  std::string engine_says{};    // a line the engine writes to standard error during the row, when not empty
  std::function<void(const encode_result&)> check{};  // more checks of a successful run
};

std::vector<uint8_t> payload_of(const hostile_case& k) {
  if (k.codec->kind == mobile::kind_xvid_encode) return xvid_payload(kWidth, kHeight, k.fps_num, k.fps_den, k.options);
  std::vector<uint8_t> payload = h26x_payload(kWidth, kHeight, k.fps_num, k.fps_den, k.options);
  payload[17] = k.vfr ? 1 : 0;
  return payload;
}

class VideoHostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = (std::filesystem::temp_directory_path() / ("zov-video-hostile-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder_);
    // The engine starts in this folder: statistics files named without a folder land here.
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    source_ = make_clip(folder_, kWidth, kHeight, kFrames);
  }
  static void TearDownTestSuite() {
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(folder_);
  }

  // Starts an engine whose standard error goes to a file of the folder.
  void start_engine() {
    session_ = std::make_unique<zovtest::engine_session>();
    zovtest::engine_options options;
    options.stderr_path = stderr_path();
    ASSERT_TRUE(session_->start(options));
  }
  static std::string stderr_path() { return folder_ + "/engine.stderr"; }
  static std::string engine_stderr() {
    std::ifstream in(stderr_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The coded stream as a decoder needs it: the H.265 encoder leaves its parameter sets to the reply.
  static std::string stream_file(const family& c, const encode_result& r, const std::string& tag) {
    std::vector<uint8_t> bytes;
    if (c.kind == mobile::kind_x265_encode && r.reply_payload.size() > 40)
      bytes.assign(r.reply_payload.begin() + 40, r.reply_payload.end());
    bytes.insert(bytes.end(), r.stream.begin(), r.stream.end());
    const std::string path = folder_ + "/" + tag + "." + c.format;
    write_file(path, bytes);
    return path;
  }

  static std::string folder_;
  static std::filesystem::path old_dir_;
  static clip source_;
  std::unique_ptr<zovtest::engine_session> session_;
};

std::string VideoHostileInput::folder_;
std::filesystem::path VideoHostileInput::old_dir_;
clip VideoHostileInput::source_;

// What a muxer needs of the packet times: every pts known, a frame of positive length, dts at or before pts and
// strictly increasing.
void expect_decoding_order(const encode_result& r) {
  for (std::size_t i = 0; i < r.packets.size(); ++i) {
    const coded_packet& p = r.packets[i];
    EXPECT_NE(p.pts, no_pts) << "packet " << i;
    EXPECT_GT(p.end_pts, p.pts) << "packet " << i;
    EXPECT_LE(p.dts, p.pts) << "packet " << i;
    if (i > 0) {
      EXPECT_GT(p.dts, r.packets[i - 1].dts) << "packet " << i;
    }
  }
}

TEST_F(VideoHostileInput, EveryRowGetsItsAnswerAndTheEngineLivesOn) {
  const std::string stats = folder_ + "/xvid.stats";
  const int64_t far = INT64_MAX / 2;
  const hostile_case cases[] = {
      // Rates the streams cannot time.
      {"xvid 65536 fps", &kXvid, 65536, 1, "-quality 4 ", {}, false, "module_xvid_encode frame rate is too high"},
      {"xvid 65535.5 fps", &kXvid, 131071, 2, "-quality 4 ", {}, false, "module_xvid_encode frame rate is too high"},
      {"xvid 0.0001 fps", &kXvid, 1, 10000, "-quality 4 ", {}, false, "module_xvid_encode frame rate is too low"},
      {"h264 1e6 fps", &kH264, 1000000, 1, "--crf 23", {}, false, "module_h264_encode frame rate is too high"},
      {"h265 1e6 fps", &kH265, 1000000, 1, "--log-level error", {}, false, "module_h265_encode frame rate is too high"},
      // Option texts ending in a blank, as the parent writes them.
      {"-pass2 with a blank", &kXvid, 25, 1, "-quality 4 -pass2 ", {}, false,
       "module_xvid_encode xvid encoder open failed", "Couldn't open statsfile 'xvid.stats'!"},
      {"-pass1 with a blank", &kXvid, 25, 1, "-quality 4 -pass1 ", {}, false, "", "",
       [&](const encode_result&) { EXPECT_TRUE(std::filesystem::exists(stats)); }},
      {"-interlaced with a blank", &kXvid, 25, 1, "-quality 4 -interlaced ", {}, false, "", "",
       [&](const encode_result& r) {
         const std::string path = stream_file(kXvid, r, "interlaced");
         EXPECT_NE(run("ffprobe -v error -f m4v -show_entries frame=interlaced_frame,top_field_first "
                       "-read_intervals %+#1 -of compact " + path)
                       .find("interlaced_frame=1|top_field_first=0"),
                   std::string::npos);
       }},
      {"-ssim_file", &kXvid, 25, 1, "-quality 4 -ssim_file " + folder_ + "/ssim.txt ", {}, false,
       "module_xvid_encode xvid encoder open failed", "-ssim_file is not supported"},
      {"-ssim with -ssim_file", &kXvid, 25, 1, "-ssim 2 -ssim_file ssim.txt ", {}, false,
       "module_xvid_encode xvid encoder open failed", "-ssim_file is not supported"},
      // Numbers out of range.
      {"weight zone NaN", &kXvid, 25, 1, "-bitrate 900 -zw 0 nan ", {}, false, "", "Zone error, bad parameters 0 nan"},
      {"zone list 1e10", &kXvid, 25, 1, "-zones 0,w,1e10 ", {}, false, "", "Zone error, bad parameters 0,w,1e10"},
      {"frame rate infinity", &kXvid, 25, 1, "-framerate inf -cq inf ", {}, false,
       "module_xvid_encode xvid encoder open failed", "Bad value inf for -cq, out of range"},
      {"bitrate -3000000", &kXvid, 25, 1, "-bitrate -3000000 ", {}, false,
       "module_xvid_encode xvid encoder open failed", "Bad bitrate -2147483648, cannot be negative"},
      {"vbvpeak 1e9", &kXvid, 25, 1, "-vbvpeak 1000000000 ", {}, false, "module_xvid_encode xvid encoder open failed",
       "Bad value 1000000000 for -vbvpeak, out of range"},
      {"max_bframes beyond int", &kXvid, 25, 1, "-max_bframes 99999999999 ", {}, false,
       "module_xvid_encode xvid encoder open failed", "Bad value 99999999999 for -max_bframes, out of range"},
      {"max_bframes 100000", &kXvid, 25, 1, "-max_bframes 100000 ", {}, false,
       "module_xvid_encode xvid encoder open failed", "Bad value 100000 for -max_bframes, out of range"},
      {"bquant_ratio 0", &kXvid, 25, 1, "-bquant_ratio 0 ", {}, false, "module_xvid_encode xvid encoder open failed",
       "Bad value 0 for -bquant_ratio, out of range"},
      // Times that go backwards, stand still, are missing or lie beyond any clock.
      {"h264 VFR backwards", &kH264, 25, 1, "--crf 23 --bframes 2", {0, 7200, 3600, 3600, no_pts, 10800, 900, 18000},
       true},
      {"h264 VFR far times", &kH264, 25, 1, "--crf 23", {far, 3600, INT64_MIN + 1, 7200, 10800, far, 14400, 18000},
       true},
      {"h265 first time far", &kH265, 25, 1, "--log-level error --bframes 2", {far, 3600}, false, "", "",
       // The clock starts at 0 as for an unknown first time.
       [](const encode_result& r) {
         ASSERT_FALSE(r.packets.empty());
         EXPECT_EQ(r.packets.front().pts, 0);
       }},
      {"xvid backwards", &kXvid, 25, 1, "-quality 4 ", {0, 7200, 3600, 3600, 14400, 10800, 900, 18000}},
  };
  start_engine();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t said_before = engine_stderr().size();
    auto decorate = [&](std::size_t n, uint8_t* header) {
      if (k.times.empty()) return;
      const int64_t pts = k.times[n % k.times.size()];
      zovcore::set_header_i64(header, zovcore::video_header::pts, pts);
      zovcore::set_header_i64(header, zovcore::video_header::end_pts, pts == no_pts ? no_pts : pts + 3600);
      zovcore::set_header_i64(header, zovcore::video_header::dts, pts);
    };
    encode_result r = encode(*session_, k.codec->kind, k.codec->payload_type, payload_of(k), source_, decorate);
    if (k.refusal.empty()) {
      EXPECT_TRUE(r.job.ok) << r.job.error;
      EXPECT_EQ(r.packets.size() >= static_cast<std::size_t>(kFrames), true) << r.packets.size();
      expect_decoding_order(r);
      EXPECT_EQ(probe(stream_file(*k.codec, r, "row"), k.codec->format).frames, kFrames);
      if (k.check) k.check(r);
    } else {
      EXPECT_FALSE(r.job.ok);
      EXPECT_NE(r.job.error.find(k.refusal), std::string::npos) << r.job.error;
    }
    if (!k.engine_says.empty()) {
      EXPECT_NE(engine_stderr().find(k.engine_says, said_before), std::string::npos) << engine_stderr().substr(said_before);
    }
    if (!session_->process().running()) {
      ADD_FAILURE() << "the engine ended during the row";
      start_engine();
    }
  }
  // A clean end: exit code 0, which the sanitizer build withholds when it found a leak.
  EXPECT_EQ(session_->stop(), std::optional<int>(0));
}

TEST_F(VideoHostileInput, TrailingBlankChangesNothing) {
  // The same option with and without a blank at the end of the parent's text gives the same stream.
  start_engine();
  // The second pass reads the statistics that the first one wrote into the engine's folder.
  for (const std::string option : {"-interlaced", "-pass1", "-pass2"}) {
    SCOPED_TRACE(option);
    std::vector<uint8_t> streams[2];
    for (int blank = 0; blank < 2; ++blank) {
      const std::string text = "-quality 4 -threads 1 " + option + (blank ? " " : "");
      encode_result r = encode(*session_, kXvid.kind, kXvid.payload_type,
                               xvid_payload(kWidth, kHeight, 25, 1, text), source_);
      ASSERT_TRUE(r.job.ok) << r.job.error;
      streams[blank] = r.stream;
    }
    EXPECT_EQ(streams[0], streams[1]);
  }
  EXPECT_EQ(session_->stop(), std::optional<int>(0));
}

}  // namespace
