// The H.264, H.265 and MPEG-4 Part 2 encoder modules through a real ZovCore, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "engine/core/connect_text.h"
#include "engine/core/message_layout.h"
#include "engine/modules/video/tests/video_test_support.h"
#include "platform/object_names.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/video_packets.h"
#include "testkit/support/eventually.h"

namespace {

using namespace videotest;

struct codec {
  const char* name;
  int32_t kind;
  int32_t payload_type;
  const char* format;  // ffprobe's name of the elementary stream
  std::string options;
};

// x264 takes no preset by name through its option parser (unknown names are ignored): plain options only.
const codec kH264{"h264", mobile::kind_x264_encode, mobile::payload_x264_config, "h264", "--crf 23"};
const codec kH265{"h265", mobile::kind_x265_encode, mobile::payload_x265_config, "hevc", "--crf 28"};
const codec kXvid{"xvid", mobile::kind_xvid_encode, mobile::payload_xvid_config, "m4v", "-quality 4 "};

std::vector<uint8_t> payload_for(const codec& c, int w, int h, const std::string& extra = "", bool annexb = true,
                                 bool input_types = false) {
  if (c.kind == mobile::kind_xvid_encode) return xvid_payload(w, h, 25, 1, c.options + extra);
  return h26x_payload(w, h, 25, 1, c.options + extra, annexb, input_types);
}

class VideoEncoders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = (std::filesystem::temp_directory_path() / ("zov-video-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder_);
    session_ = new zovtest::engine_session;
    zovtest::engine_options options;
    options.stderr_path = folder_ + "/engine.stderr";
    ASSERT_TRUE(session_->start(options));
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    std::filesystem::remove_all(folder_);
    platform::sweep_stale_objects();
  }

  // The stream as a decoder needs it: the H.265 encoder leaves its parameter sets to the reply.
  static std::string stream_file(const codec& c, const encode_result& r, const std::string& tag) {
    std::vector<uint8_t> bytes;
    if (c.kind == mobile::kind_x265_encode && r.reply_payload.size() > 40)
      bytes.assign(r.reply_payload.begin() + 40, r.reply_payload.end());
    bytes.insert(bytes.end(), r.stream.begin(), r.stream.end());
    const std::string path = folder_ + "/" + c.name + "-" + tag + "." + c.format;
    write_file(path, bytes);
    return path;
  }

  static std::string folder_;
  static zovtest::engine_session* session_;
};

std::string VideoEncoders::folder_;
zovtest::engine_session* VideoEncoders::session_ = nullptr;

TEST_F(VideoEncoders, EveryFrameInComesOutDecodableAtTheRightSizeAndQuality) {
  struct Case {
    const codec* c;
    int frames;
    std::string extra;
  } cases[] = {
      {&kH264, 1, ""},  {&kH264, 2, ""},  {&kH264, 9, ""},
      {&kH265, 1, ""},  {&kH265, 2, ""},  {&kH265, 9, ""},
      {&kXvid, 1, ""},  {&kXvid, 2, ""},  {&kXvid, 3, ""},  {&kXvid, 5, ""},  {&kXvid, 11, ""}, {&kXvid, 12, ""},
      {&kXvid, 1, "-nopacked "}, {&kXvid, 3, "-nopacked "}, {&kXvid, 12, "-nopacked "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.c->name) + " " + std::to_string(k.frames) + " " + k.extra);
    clip source = make_clip(folder_, 176, 144, k.frames);
    encode_result r = encode(*session_, k.c->kind, k.c->payload_type, payload_for(*k.c, 176, 144, k.extra), source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    EXPECT_EQ(r.packets.size(), static_cast<std::size_t>(k.frames));
    const std::string path = stream_file(*k.c, r, std::to_string(k.frames) + (k.extra.empty() ? "" : "np"));
    probe_result p = probe(path, k.c->format);
    EXPECT_EQ(p.frames, k.frames);
    EXPECT_EQ(p.width, 176);
    EXPECT_EQ(p.height, 144);
    // A swapped chroma order would fail this by far.
    EXPECT_GE(psnr_against(path, k.c->format, source), 35.0) << k.c->name;
  }
}

// The libraries write their log lines to the engine's standard error, which a parent may never read (a full pipe
// would stop the engine): errors only, unless the option text asks for more.
TEST_F(VideoEncoders, LibrariesLogOnlyErrorsUnlessTheOptionsAskForMore) {
  clip source = make_clip(folder_, 176, 144, 5);
  const struct {
    const codec* c;
    const char* options;
    bool logs_info;
  } rows[] = {
      {&kH264, "--crf 23", false},
      {&kH265, "--crf 28", false},
      {&kH264, "--crf 23 --log-level info", true},
      {&kH265, "--crf 28 --log-level info", true},
  };
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.c->name) + " \"" + row.options + "\"");
    zovtest::engine_session session;
    zovtest::engine_options options;
    options.stderr_path = folder_ + "/log-" + std::to_string(++number) + ".stderr";
    ASSERT_TRUE(session.start(options));
    encode_result r = encode(session, row.c->kind, row.c->payload_type,
                             h26x_payload(176, 144, 25, 1, row.options), source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    ASSERT_EQ(session.stop(10000), std::optional<int>(0));
    const std::vector<uint8_t> bytes = read_file(options.stderr_path);
    const std::string text(bytes.begin(), bytes.end());
    const std::string info_line = std::string(row.c->kind == mobile::kind_x264_encode ? "x264" : "x265") + " [info]";
    if (row.logs_info)
      EXPECT_NE(text.find(info_line), std::string::npos) << text;
    else
      EXPECT_EQ(text, "");
  }
}

// Packed mode (the default) codes a B-frame together with the frame after it and puts a not-coded placeholder in
// its place: still one packet per input frame, each with the time of one input frame and a coded frame type, and
// nothing past the input's last time, however the stream ends and whatever the rate control.
TEST_F(VideoEncoders, PackedMpeg4GivesOnePacketPerInputFrame) {
  const struct {
    int frames;
    const char* options;
  } rows[] = {
      {1, "-quality 4 "},    {2, "-quality 4 "},    {3, "-quality 4 "},    {4, "-quality 4 "},
      {5, "-quality 4 "},    {7, "-quality 4 "},    {12, "-quality 4 "},   {1, "-bitrate 1000 "},
      {2, "-bitrate 1000 "}, {3, "-bitrate 1000 "}, {4, "-bitrate 1000 "}, {5, "-bitrate 1000 "},
      {7, "-bitrate 1000 "}, {12, "-bitrate 1000 "}, {100, "-bitrate 1000 "}, {301, "-bitrate 1000 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.frames) + " frames, " + row.options);
    clip source = make_clip(folder_, 176, 144, row.frames);
    encode_result r = encode(*session_, kXvid.kind, kXvid.payload_type, xvid_payload(176, 144, 25, 1, row.options),
                             source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    EXPECT_EQ(r.packets.size(), static_cast<std::size_t>(row.frames));
    std::set<int64_t> times;
    for (const coded_packet& packet : r.packets) {
      EXPECT_NE(packet.frame_type, 0) << "packet at " << packet.pts << " of " << packet.data.size() << " bytes";
      times.insert(packet.pts);
    }
    std::set<int64_t> input_times;
    for (int k = 0; k < row.frames; ++k) input_times.insert(k * 3600);
    EXPECT_EQ(times, input_times);
  }
}

// Each encoder's library threads (x264's lookahead and frame threads, x265's pool) end with its job: an encoder the
// module never closed would leave them running, and its memory with them.
TEST_F(VideoEncoders, EncoderThreadsEndWithTheirJob) {
  clip source = make_clip(folder_, 176, 144, 5);
  for (const codec* c : {&kH264, &kH265, &kXvid}) {
    SCOPED_TRACE(c->name);
    zovtest::engine_session session;
    ASSERT_TRUE(session.start({}));
    ASSERT_TRUE(session.channel().configure(1, 200, 1000));
    const int idle_threads = session.process().thread_count();  // the request loop and the control thread
    encode_result r = encode(session, c->kind, c->payload_type, payload_for(*c, 176, 144), source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    EXPECT_TRUE(testing_support::eventually([&] { return session.process().thread_count() == idle_threads; }))
        << session.process().thread_count() << " threads left, " << idle_threads << " before the job";
  }
}

TEST_F(VideoEncoders, OpenReplyCarriesTheStreamHeaders) {
  clip source = make_clip(folder_, 176, 144, 3);
  for (const codec* c : {&kH264, &kH265, &kXvid}) {
    SCOPED_TRACE(c->name);
    std::vector<uint8_t> payload = payload_for(*c, 176, 144);
    if (c->kind != mobile::kind_xvid_encode) {
      // Bytes the encoders do not read: the reply returns them as they came, except byte 36, which the H.264
      // reply clears.
      for (std::size_t at : {18, 19, 28, 29, 30, 31, 32, 33, 34, 35, 36, 38, 39})
        payload[at] = static_cast<uint8_t>(0xA0 + at);
    }
    encode_result r = encode(*session_, c->kind, c->payload_type, payload, source);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    const int32_t width = zovcore::load_i32_le(r.reply_payload.data());
    EXPECT_EQ(width, 176);
    if (c->kind == mobile::kind_xvid_encode) {
      const int32_t header_size = zovcore::load_i32_le(&r.reply_payload[16]);
      ASSERT_GT(header_size, 0);
      ASSERT_EQ(r.reply_payload.size(), 20u + header_size);
      // The header is every byte in front of the first VOP start code of the stream.
      const uint8_t vop[] = {0, 0, 1, 0xB6};
      auto first_vop = std::search(r.stream.begin(), r.stream.end(), std::begin(vop), std::end(vop));
      EXPECT_EQ(std::vector<uint8_t>(r.stream.begin(), first_vop),
                std::vector<uint8_t>(r.reply_payload.begin() + 20, r.reply_payload.end()));
      continue;
    }
    const int32_t header_bytes = zovcore::load_i32_le(&r.reply_payload[24]);
    ASSERT_EQ(r.reply_payload.size(), 40u + header_bytes);
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 24, r.reply_payload.begin()));
    EXPECT_EQ(r.reply_payload[36], c->kind == mobile::kind_x264_encode ? 0 : payload[36]);
    EXPECT_TRUE(std::equal(payload.begin() + 37, payload.begin() + 40, r.reply_payload.begin() + 37));
    const std::vector<uint8_t> sets(r.reply_payload.begin() + 40, r.reply_payload.end());
    EXPECT_EQ(sets[0], 0);
    EXPECT_EQ(sets[3], 1);  // start code
    if (c->kind == mobile::kind_x264_encode) {
      // x264 repeats its parameter sets in front of the first frame: they are the reply's.
      ASSERT_GE(r.stream.size(), sets.size());
      EXPECT_TRUE(std::equal(sets.begin(), sets.end(), r.stream.begin()));
      EXPECT_EQ(zovcore::load_i32_le(&r.reply_payload[28]) + zovcore::load_i32_le(&r.reply_payload[32]) + 8,
                header_bytes);
    }
  }
}

TEST_F(VideoEncoders, TimestampsFollowTheInputClock) {
  clip source = make_clip(folder_, 176, 144, 12);
  for (const codec* c : {&kH264, &kH265, &kXvid}) {
    SCOPED_TRACE(c->name);
    encode_result r = encode(*session_, c->kind, c->payload_type, payload_for(*c, 176, 144), source, nullptr, true,
                             9000);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    ASSERT_GE(r.packets.size(), 12u);
    std::set<int64_t> pts, expected;
    for (int k = 0; k < 12; ++k) expected.insert(9000 + 3600 * k);
    for (std::size_t i = 0; i < r.packets.size(); ++i) {
      const coded_packet& p = r.packets[i];
      // The times of the MPEG-4 Part 2 encoder travel from the input headers; a placeholder frame that the packed
      // mode adds after the last one continues from it by one frame.
      if (i < 12) pts.insert(p.pts);
      else EXPECT_EQ(p.pts, 9000 + 3600 * static_cast<int64_t>(i)) << "packet " << i;
      EXPECT_EQ(p.end_pts - p.pts, 3600) << "packet " << i;
      EXPECT_LE(p.dts, p.pts) << "packet " << i;
      if (i > 0) {
        EXPECT_GT(p.dts, r.packets[i - 1].dts) << "packet " << i;
      }
    }
    EXPECT_EQ(pts, expected);
  }
}

TEST_F(VideoEncoders, KeyFrameRequestsAndInputFrameTypes) {
  clip source = make_clip(folder_, 176, 144, 20);
  auto key_on_ten = [](std::size_t n, uint8_t* header) {
    if (n == 10) header[zovcore::video_header::flags] |= zovcore::video_flag_key_frame;
  };
  for (const codec* c : {&kH264, &kH265}) {
    SCOPED_TRACE(c->name);
    encode_result r = encode(*session_, c->kind, c->payload_type, payload_for(*c, 176, 144), source, key_on_ten);
    ASSERT_TRUE(r.job.ok) << r.job.error;
    const int64_t tenth = 3600 * 10;
    auto at_ten = std::find_if(r.packets.begin(), r.packets.end(), [&](const coded_packet& p) { return p.pts == tenth; });
    ASSERT_NE(at_ten, r.packets.end());
    EXPECT_EQ(at_ten->frame_type, zovcore::frame_idr);

    // With input frame types, the first frame is an IDR frame whatever its type says.
    auto typed = [](std::size_t n, uint8_t* header) {
      zovcore::set_header_i32(header, zovcore::video_header::frame_type, n % 3 == 0 ? zovcore::frame_p : zovcore::frame_b);
    };
    encode_result t = encode(*session_, c->kind, c->payload_type, payload_for(*c, 176, 144, "", true, true), source,
                             typed);
    ASSERT_TRUE(t.job.ok) << t.job.error;
    EXPECT_EQ(t.packets.front().frame_type, zovcore::frame_idr);
    EXPECT_EQ(t.packets.size(), 20u);
  }
}

TEST_F(VideoEncoders, ColourDescriptionFollowsTheFrameSize) {
  struct Case {
    int width, height;
    const char* primaries;
  } cases[] = {{1280, 536, "bt709"}, {1278, 718, "smpte170m"}, {720, 720, "bt709"}};
  for (const auto& k : cases) {
    clip source = make_clip(folder_, k.width, k.height, 1);
    for (const codec* c : {&kH264, &kH265}) {
      SCOPED_TRACE(std::string(c->name) + " " + std::to_string(k.width) + "x" + std::to_string(k.height));
      encode_result r = encode(*session_, c->kind, c->payload_type,
                               payload_for(*c, k.width, k.height, " --colorprim bt470bg"), source);
      ASSERT_TRUE(r.job.ok) << r.job.error;
      EXPECT_EQ(probe(stream_file(*c, r, "colour"), c->format).color_primaries, k.primaries);
    }
  }
}

TEST_F(VideoEncoders, H264OptionsAndLengthPrefixedOutput) {
  clip source = make_clip(folder_, 176, 144, 6);
  encode_result r = encode(*session_, kH264.kind, kH264.payload_type,
                           h26x_payload(176, 144, 25, 1, "--no-cabac --ref 4 --bframes 3 --profile baseline --crf 20"),
                           source);
  ASSERT_TRUE(r.job.ok) << r.job.error;
  const std::string path = stream_file(kH264, r, "baseline");
  EXPECT_NE(probe(path, "h264").profile.find("Baseline"), std::string::npos);
  // entropy_coding_mode_flag: the third bit of the PPS after its NAL header (both ids 0): 0 without CABAC.
  const int32_t sps_size = zovcore::load_i32_le(&r.reply_payload[28]);
  const uint8_t pps_first = r.reply_payload[40 + 4 + sps_size + 4 + 1];
  EXPECT_EQ(pps_first & 0x20, 0);
  for (const auto& p : r.packets) EXPECT_NE(p.frame_type, zovcore::frame_b);

  encode_result prefixed = encode(*session_, kH264.kind, kH264.payload_type,
                                  h26x_payload(176, 144, 25, 1, kH264.options, false), source);
  ASSERT_TRUE(prefixed.job.ok) << prefixed.job.error;
  std::vector<uint8_t> annexb;
  for (std::size_t at = 0; at + 4 <= prefixed.stream.size();) {
    const uint32_t length = (uint32_t(prefixed.stream[at]) << 24) | (prefixed.stream[at + 1] << 16) |
                            (prefixed.stream[at + 2] << 8) | prefixed.stream[at + 3];
    ASSERT_LE(at + 4 + length, prefixed.stream.size());
    annexb.insert(annexb.end(), {0, 0, 0, 1});
    annexb.insert(annexb.end(), prefixed.stream.begin() + at + 4, prefixed.stream.begin() + at + 4 + length);
    at += 4 + length;
  }
  write_file(folder_ + "/converted.h264", annexb);
  EXPECT_EQ(probe(folder_ + "/converted.h264", "h264").frames, 6);
}

TEST_F(VideoEncoders, WithoutOutputFifoTheFramesAreDiscarded) {
  clip source = make_clip(folder_, 176, 144, 4);
  for (const codec* c : {&kH264, &kXvid}) {
    encode_result r = encode(*session_, c->kind, c->payload_type, payload_for(*c, 176, 144), source, nullptr, false);
    EXPECT_TRUE(r.job.ok) << r.job.error;
    EXPECT_EQ(r.job.packets_in, 4u);
  }
}

TEST_F(VideoEncoders, MalformedOpenPayloadsAreRefusedWithTheirReason) {
  struct Case {
    const codec* c;
    std::vector<uint8_t> payload;
    const char* text;
  } cases[] = {
      {&kH264, h26x_payload(176, 144, 0, 1, "--crf 20"), "module_h264_encode frame rate"},
      {&kH265, h26x_payload(176, 144, 1, 100, "--crf 20"), "module_h265_encode frame rate is too low"},
      {&kH265, h26x_payload(175, 144, 25, 1, "--crf 20"), "module_h265_encode frame width"},
      {&kH264, h26x_payload(176, 144, 25, 1, ""), "module_h264_encode empty encode opts"},
      {&kXvid, xvid_payload(176, 144, 25, 0, "-quality 4"), "module_xvid_encode frame rate"},
      {&kXvid, xvid_payload(176, 144, 25, 1, "-pass2 missing.stats "), "module_xvid_encode xvid encoder open failed"},
      // A folder as the second pass's statistics: xvidcore would read it for ever.
      {&kXvid, xvid_payload(176, 144, 25, 1, "-pass2 . "), "module_xvid_encode xvid encoder open failed"},
      // Refused before xvidcore's first-pass plug-in could keep its state (the sanitizer pass sees that leak).
      {&kXvid, xvid_payload(176, 144, 25, 1, "-pass1 no-such-folder/x.stats "),
       "module_xvid_encode xvid encoder open failed"},
  };
  // A size field larger than the payload.
  std::vector<uint8_t> lying = h26x_payload(176, 144, 25, 1, "--crf 20");
  zovcore::store_i32_le(&lying[24], 5000);
  for (auto& k : cases) {
    auto created = session_->channel().create_module(k.c->kind);
    ASSERT_TRUE(created);
    auto reply = session_->channel().open_module(k.c->kind, created->header.module_handle, k.c->payload_type, k.payload);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_error());
    EXPECT_EQ(reply->payload_text().rfind(k.text, 0), 0u) << reply->payload_text();
  }
  auto created = session_->channel().create_module(kH264.kind);
  auto reply = session_->channel().open_module(kH264.kind, created->header.module_handle, kH264.payload_type, lying);
  ASSERT_TRUE(reply && reply->is_error());
  EXPECT_EQ(reply->payload_text(), "module_h264_encode encode opts size exceeds the payload");
}

TEST_F(VideoEncoders, ShortInputPacketsAreSkippedAndTinyOddSizesEncode) {
  clip source = make_clip(folder_, 176, 144, 5);
  // A packet cut short by the parent (a tenth of a frame) is dropped, not read past its end.
  class cutting_source : public zovtest::packet_source {
   public:
    explicit cutting_source(zovtest::yv12_frame_source& inner) : inner_(inner) {}
    bool next(std::vector<uint8_t>& packet) override {
      if (!inner_.next(packet)) return false;
      if (++count_ == 3) packet.resize(packet.size() / 10);
      return true;
    }
   private:
    zovtest::yv12_frame_source& inner_;
    int count_ = 0;
  };
  zovtest::yv12_frame_source frames(source.yv12_path, source.frame_bytes());
  cutting_source cut(frames);
  zovtest::module_job job;
  job.module_kind = kH264.kind;
  job.payload_type = kH264.payload_type;
  job.open_payload = payload_for(kH264, 176, 144);
  job.input_source = &cut;
  job.output_path = folder_ + "/short.h264";
  job.output_format = zovtest::find_packet_format("video-packets");
  auto result = zovtest::run_module_job(*session_, job);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.packets_out, 4u);

  // Tiny and odd sizes with the extreme quantisers of the MPEG-4 Part 2 encoder.
  for (auto size : {std::pair<int, int>{16, 16}, {34, 18}, {18, 6}, {2, 2}}) {
    clip tiny = make_clip(folder_, size.first, size.second, 3);
    for (const char* q : {"-cq 1 ", "-cq 31 "}) {
      SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) + " " + q);
      encode_result r = encode(*session_, kXvid.kind, kXvid.payload_type,
                               xvid_payload(size.first, size.second, 25, 1, q), tiny);
      ASSERT_TRUE(r.job.ok) << r.job.error;
      EXPECT_GE(r.packets.size(), 3u);
      EXPECT_EQ(probe(stream_file(kXvid, r, "tiny"), "m4v").frames, 3);
    }
  }
  // Sizes the library cannot code (odd ones) are refused at open, not at the first frame.
  for (auto size : {std::pair<int, int>{33, 17}, {35, 16}}) {
    clip odd = make_clip(folder_, size.first, size.second, 1);
    encode_result refused = encode(*session_, kXvid.kind, kXvid.payload_type,
                                   xvid_payload(size.first, size.second, 25, 1, "-cq 1 "), odd);
    EXPECT_FALSE(refused.job.ok);
    EXPECT_NE(refused.job.error.find("module_xvid_encode xvid encoder open failed"), std::string::npos)
        << refused.job.error;
  }
}

TEST_F(VideoEncoders, AbortMidStreamEndsTheOutput) {
  zovtest::engine_session session;
  ASSERT_TRUE(session.start({}));
  clip source = make_clip(folder_, 176, 144, 3);
  auto created = session.channel().create_module(kH264.kind);
  ASSERT_TRUE(created);
  const int32_t handle = created->header.module_handle;
  ASSERT_TRUE(session.channel().open_module(kH264.kind, handle, kH264.payload_type, payload_for(kH264, 176, 144)));
  zovtest::data_fifo input, output;
  ASSERT_TRUE(input.create(session.channel_name() + "-abort-in", 1 << 20));
  ASSERT_TRUE(output.create(session.channel_name() + "-abort-out", 1 << 20));
  auto connected = session.channel().connect_module(
      kH264.kind, handle, zovcore::format_connect_text(input.name(), 1 << 20, output.name(), 1 << 20));
  ASSERT_TRUE(connected && !connected->is_error());
  ASSERT_TRUE(session.channel().start_module(kH264.kind, handle));
  zovtest::yv12_frame_source frames(source.yv12_path, source.frame_bytes());
  std::vector<uint8_t> packet;
  while (frames.next(packet)) ASSERT_TRUE(input.write_packet(packet));
  // The input never ends: only the abort can end the module.
  EXPECT_EQ(session.abort(), std::optional<int>(0));
  EXPECT_TRUE(testing_support::eventually([&] { return output.at_end(); }));
}

}  // namespace
