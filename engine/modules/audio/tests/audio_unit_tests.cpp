// The audio modules' building blocks without an engine: packet layouts, the block list over a real FIFO, the time
// line, the AC-3 frame check length, and the channel rules of the decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/modules/audio/adts_stream.h"
#include "engine/modules/audio/audio_block_list.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/modules/audio/audio_timeline.h"
#include "engine/modules/audio/module_adecode_liba52.h"
#include "engine/modules/audio/module_adecode_libdca.h"
#include "engine/modules/audio/module_adecode_libfaad.h"
#include "shared/fifo/fifo_stream.h"

namespace {

TEST(AudioLayouts, HeaderFieldsSitAtTheirWireOffsets) {
  mobile::audio_packet_header header;
  header.packet_type = 6;
  header.spare_a[0] = 0xA1;
  header.size = 0x01020304;
  header.pts = 0x1112131415161718;
  header.end_pts = -2;
  header.spare_b[8] = 0xB9;  // byte 33
  uint8_t bytes[41];
  mobile::write_audio_header(bytes, header);
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(bytes[1], 0xA1);
  EXPECT_EQ(bytes[5], 0x04);
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[9], 0x18);
  EXPECT_EQ(bytes[16], 0x11);
  EXPECT_EQ(bytes[17], 0xFE);
  EXPECT_EQ(bytes[33], 0xB9);
  const auto back = mobile::read_audio_header(bytes);
  EXPECT_EQ(back.size, header.size);
  EXPECT_EQ(back.pts, header.pts);
  EXPECT_EQ(back.end_pts, -2);
}

TEST(AudioLayouts, DecoderConfigIsReadWholeOrRefused) {
  mobile::audio_decoder_config config;
  config.channels = 6;
  config.out_channels = 2;
  config.drc_scale = 0.5f;
  config.adjust_level = 1;
  config.passthrough = 1;
  config.extradata_size = 2;
  std::vector<uint8_t> payload(42, 0);
  mobile::write_decoder_config(payload.data(), config);
  payload[40] = 0x12;
  EXPECT_EQ(payload[29], 1);
  EXPECT_EQ(payload[36], 1);
  mobile::audio_decoder_config back;
  ASSERT_EQ(mobile::read_decoder_config(payload.data(), 42, back), mobile::decoder_config_problem::none);
  EXPECT_EQ(back.out_channels, 2);
  EXPECT_FLOAT_EQ(back.drc_scale, 0.5f);
  EXPECT_EQ(back.extradata[0], 0x12);
  EXPECT_EQ(mobile::read_decoder_config(payload.data(), 39, back), mobile::decoder_config_problem::short_record);
  EXPECT_EQ(mobile::read_decoder_config(payload.data(), 41, back), mobile::decoder_config_problem::bad_extradata);
  EXPECT_EQ(mobile::read_decoder_config(payload.data(), 0, back), mobile::decoder_config_problem::empty);
  zovcore::store_i32_le(payload.data() + 32, -1);
  EXPECT_EQ(mobile::read_decoder_config(payload.data(), 42, back), mobile::decoder_config_problem::bad_extradata);
}

// A real FIFO in this process holding three packets of 10 payload bytes, read and handed to a block list.
class BlockListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fifo->CreateLocal(1 << 16, 16));
    for (int p = 0; p < 3; ++p) {
      uint8_t* block = fifo->AcquireWriteBlock(41 + 10);
      ASSERT_NE(block, nullptr);
      mobile::audio_packet_header header;
      header.size = 10;
      header.pts = 1000 * (p + 1);
      mobile::write_audio_header(block, header);
      for (int i = 0; i < 10; ++i) block[41 + i] = static_cast<uint8_t>(p * 10 + i);
      fifo->CommitWriteBlock(0);
    }
    for (int p = 0; p < 3; ++p) {
      uint32_t index = 0;
      uint8_t* packet = fifo->AcquireReadBlock(&index, 0);
      ASSERT_NE(packet, nullptr);
      mobile::audio_block_list::entry item;
      item.index = static_cast<int32_t>(index);
      item.size = 10;
      item.packet = packet;
      list.push(item);
    }
  }
  std::shared_ptr<libutilos::FifoStream> fifo = std::make_shared<libutilos::FifoStream>("", false);
  mobile::audio_block_list list{fifo, 16};
};

TEST_F(BlockListTest, PeekPointsIntoAPacketOrGathersAcrossThem) {
  list.consume(5);
  EXPECT_EQ(list.available(), 25);
  const uint8_t* inside = list.peek(5);
  EXPECT_EQ(inside[0], 5);
  EXPECT_NE(inside, list.peek(12));  // 12 bytes span two packets: gathered into the scratch
  const uint8_t* header = nullptr;
  const uint8_t* gathered = list.peek_with_header(12, header);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(gathered[i], 5 + i) << i;
  EXPECT_EQ(mobile::read_audio_header(header).pts, 1000);
}

TEST_F(BlockListTest, ConsumingToAPacketEndReleasesItsEntryAtOnce) {
  EXPECT_EQ(fifo->GetUsedEntryCount(), 3u);
  list.consume(5);
  list.consume(15);
  EXPECT_EQ(list.available(), 10);
  EXPECT_EQ(fifo->GetUsedEntryCount(), 1u);
  EXPECT_EQ(list.peek(1)[0], 20);
}

TEST_F(BlockListTest, TheHeadPacketsNumberMovesOnlyWhenAPacketIsDropped) {
  EXPECT_EQ(list.front_number(), 0u);
  list.consume(9);
  EXPECT_EQ(list.front_number(), 0u);
  list.consume(12);  // the first packet ends, the second is passed over whole
  EXPECT_EQ(list.front_number(), 2u);
  EXPECT_EQ(mobile::read_audio_header(list.front_packet()).pts, 3000);
}

TEST(BlockList, DestroyingAListReleasesWhatItHolds) {
  auto fifo = std::make_shared<libutilos::FifoStream>("", false);
  ASSERT_TRUE(fifo->CreateLocal(1 << 16, 16));
  {
    mobile::audio_block_list list(fifo, 8);
    for (int p = 0; p < 2; ++p) {
      uint8_t* block = fifo->AcquireWriteBlock(41 + 4);
      ASSERT_NE(block, nullptr);
      fifo->CommitWriteBlock(0);
      uint32_t index = 0;
      uint8_t* packet = fifo->AcquireReadBlock(&index, 0);
      list.push({static_cast<int32_t>(index), 0, 4, false, packet});
    }
    auto* heap = new uint8_t[41 + 4]();
    list.push({-1, 0, 4, true, heap});  // freed by the list (AddressSanitizer checks the leak)
    EXPECT_EQ(list.available(), 12);
  }
  EXPECT_EQ(fifo->GetUsedEntryCount(), 0u);
}

TEST(AudioTimeline, SampleCountedTimesDoNotDriftAt44100) {
  mobile::audio_timeline timeline;
  EXPECT_EQ(timeline.now(), mobile::no_pts);  // unknown stays unknown
  timeline.set_rate(44100);
  timeline.restart(900000);
  const int64_t frames = 100000;  // about 39 minutes of 1024-sample frames
  for (int64_t i = 0; i < frames; ++i) timeline.advance(1024);
  EXPECT_EQ(timeline.now(), 900000 + frames * 1024 * 90000 / 44100);
  timeline.set_rate(48000);  // a rate change keeps the time reached
  EXPECT_EQ(timeline.now(), 900000 + frames * 1024 * 90000 / 44100);
}

TEST(Ac3FrameCheck, CoversFiveEighthsOfTheFrameInWords) {
  struct row {
    int32_t frame_bytes;
    int32_t covered;
  };
  // 48 and 32 kHz frames are multiples of 8 words, where 5/8 in words and 5/8 in bytes agree; 44.1 kHz frames
  // have odd word counts (e.g. 557 words at 192 kbit/s), where they do not.
  const row rows[] = {{1536, 960}, {768, 480}, {1152, 720}, {1114, 694}, {1116, 696}, {278, 172}, {3840, 2400}};
  for (const row& r : rows) EXPECT_EQ(zovcore::ac3_crc1_bytes(r.frame_bytes), r.covered) << r.frame_bytes;
}

TEST(Ac3Channels, DeliveredLayoutDecidesThePlanesAndMissingOnesAreZero) {
  EXPECT_EQ(zovcore::a52_flag_channels(2), 2);
  EXPECT_EQ(zovcore::a52_flag_channels(7 | 16), 6);
  EXPECT_EQ(zovcore::a52_flag_channels(1), 1);
  EXPECT_EQ(zovcore::a52_flag_channels(13), 0);
  EXPECT_EQ(zovcore::a52_output_flags(2, 4, true), 42);
  EXPECT_EQ(zovcore::a52_output_flags(2, 8, false), 64);
  EXPECT_EQ(zovcore::a52_output_flags(6, 0, false), 23);
  EXPECT_EQ(zovcore::a52_output_flags(5, 0, true), 39);
  EXPECT_EQ(zovcore::a52_output_flags(3, 0, false), 0);

  std::vector<float> planes(2 * 4);
  for (int i = 0; i < 8; ++i) planes[i] = static_cast<float>(i + 1);
  std::vector<float> out(4 * 3 + 1, -9.0f);  // one guard value after three channels of four samples
  zovcore::interleave_planes(planes.data(), 2, 4, out.data(), 3);
  const std::vector<float> expected = {1, 5, 0, 2, 6, 0, 3, 7, 0, 4, 8, 0, -9};
  EXPECT_EQ(out, expected);
}

TEST(DtsChannels, LayoutsNeverWritePastTheOutputChannels) {
  struct row {
    int32_t flags;
    int32_t out_channels;
    std::vector<int> expected;  // value at each output position: plane number + 1, or 0 for silence
  };
  const row rows[] = {
      {0, 1, {1}},                        // mono into mono
      {0, 2, {1, 1}},                     // mono heard on both front channels
      {0, 6, {0, 0, 0, 0, 1, 0}},         // mono on the centre
      {2, 2, {1, 2}},                     // stereo
      {2, 6, {1, 2, 0, 0, 0, 0}},         // stereo into 6: the rest silent
      {137, 6, {2, 3, 4, 5, 1, 6}},       // 3/2 + LFE in L R Ls Rs C LFE order
      {137, 2, {2, 3}},                   // 6 planes delivered, only 2 positions exist
      {9, 6, {2, 3, 4, 5, 1, 0}},         // 3/2 without LFE
      {128, 6, {0, 0, 0, 0, 1, 2}},       // mono + LFE
      {128, 4, {0, 0, 0, 0}},             // mono + LFE into 4: nothing of it has a position
      {133, 6, {2, 3, 0, 0, 1, 4}},       // 3 front + LFE
      {8 | 256, 4, {1, 2, 3, 4}},         // adjust-level bit ignored for the layout
      {10, 6, {0, 0, 0, 0, 0, 0}},        // a layout without a row is silence
  };
  for (const row& r : rows) {
    std::vector<float> planes(6 * 256);
    for (int p = 0; p < 6; ++p)
      for (int s = 0; s < 256; ++s) planes[p * 256 + s] = (static_cast<float>(p) + 1.5f) / 32767.0f;  // truncates to p + 1
    std::vector<int16_t> out(static_cast<std::size_t>(256 * r.out_channels + 1), 777);
    zovcore::convert_dts_samples(r.flags, planes.data(), out.data(), r.out_channels);
    EXPECT_EQ(out.back(), 777) << "wrote past the packet for flags " << r.flags;
    for (int s = 0; s < 256; s += 255)
      for (int c = 0; c < r.out_channels; ++c)
        EXPECT_EQ(out[s * r.out_channels + c], r.expected[c]) << "flags " << r.flags << " position " << c;
  }
}

TEST(DtsChannels, ClipSampleLimitsAndTruncates) {
  EXPECT_EQ(zovcore::clip_sample(0.5f), 16383);
  EXPECT_EQ(zovcore::clip_sample(-0.5f), -16383);
  EXPECT_EQ(zovcore::clip_sample(2.0f), 32767);
  EXPECT_EQ(zovcore::clip_sample(-2.0f), -32768);
  EXPECT_EQ(zovcore::clip_sample(std::numeric_limits<float>::infinity()), 32767);
  EXPECT_EQ(zovcore::dca_output_flags(0, 6, true, 4), 137 | 256 | 512);
  EXPECT_EQ(zovcore::dca_output_flags(0, 2, false, 8), 2 | 1024);
}

TEST(AacStream, SyncSearchAndFrameLength) {
  struct row {
    std::vector<uint8_t> bytes;
    int64_t expected;
  };
  const row rows[] = {
      {{0x00, 0x11, 0xFF, 0xF1, 0x50, 0x80}, 2},       // ADTS, MPEG-4, no CRC
      {{0xFF, 0xF9, 0x50, 0x80}, 0},                   // ADTS, MPEG-2
      {{0x01, 'A', 'D', 'I', 'F', 0x00}, 1},           // ADIF
      {{0xFF, 0xF3, 0x50, 0x80, 0x00}, -1},            // layer bits set: not AAC
      {{0x00, 0xFF, 0xF1, 0x50, 0x80}, 1},             // sync in the last four bytes
      {{0x00, 0x00, 0x00, 0xFF, 0xF1}, -1},            // sync too close to the end to be whole
      {{}, -1},
  };
  for (const row& r : rows) EXPECT_EQ(zovcore::find_aac_sync(r.bytes.data(), r.bytes.size()), r.expected);
  const uint8_t adts[7] = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};  // frame length 371
  EXPECT_EQ(zovcore::adts_frame_length(adts, 7), 371);
  EXPECT_EQ(zovcore::adts_frame_length(adts, 6), 0);
}

// An ADTS header (MPEG-4, no CRC) of a `length`-byte frame followed by its body of zeros.
std::vector<uint8_t> adts_frame(int length) {
  std::vector<uint8_t> frame(static_cast<std::size_t>(length), 0);
  const uint8_t header[7] = {0xFF, 0xF1, 0x50, static_cast<uint8_t>(0x80 | (length >> 11)),
                             static_cast<uint8_t>(length >> 3), static_cast<uint8_t>((length & 7) << 5 | 0x1F), 0xFC};
  std::copy(header, header + 7, frame.begin());
  return frame;
}

TEST(AacStream, ASyncCountsOnlyWhenTheNextFrameFollowsWhereItsLengthSays) {
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // A frame whose body holds a false sync word (its length points into the middle of the next frame).
  auto trap = adts_frame(60);
  const auto lure = adts_frame(30);
  std::copy(lure.begin(), lure.begin() + 7, trap.begin() + 10);
  auto cut = adts_frame(40);
  cut.pop_back();
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool at_end;
    int64_t offset;
    int64_t drop;
  };
  const row rows[] = {
      {"two frames", join({adts_frame(40), adts_frame(40)}), false, 0, 0},
      {"garbage first", join({std::vector<uint8_t>(5, 0x11), adts_frame(40), adts_frame(40)}), false, 5, 0},
      {"false sync inside a damaged frame", join({{0x00}, std::vector<uint8_t>(trap.begin() + 7, trap.end()),
                                                  adts_frame(40), adts_frame(40)}),
       false, 54, 0},
      {"the next header has not come yet", adts_frame(40), false, -1, 0},
      {"the last frame of the input", adts_frame(40), true, 0, 0},
      {"a frame cut short at the end", join({{0x22}, cut}), true, -1, 37},
      {"an ADIF marker", {0x01, 'A', 'D', 'I', 'F', 0x00}, false, 1, 0},
      {"nothing", std::vector<uint8_t>(20, 0x11), false, -1, 17},
  };
  for (const row& r : rows) {
    const auto found = zovcore::find_confirmed_sync(r.bytes.data(), static_cast<int64_t>(r.bytes.size()), r.at_end);
    EXPECT_EQ(found.offset, r.offset) << r.what;
    if (r.offset < 0) {
      EXPECT_EQ(found.drop, r.drop) << r.what;
    }
  }
}

TEST(AacStream, RemapKeepsTheFirstChannelsAndZeroFills) {
  const int16_t six[12] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
  int16_t two[4];
  EXPECT_EQ(zovcore::remap_channels(six, 6, 2, two, 2), 8);
  EXPECT_EQ(std::vector<int16_t>(two, two + 4), (std::vector<int16_t>{1, 2, 11, 12}));
  int16_t three[6];
  zovcore::remap_channels(six, 2, 2, three, 3);  // two-channel frames (1,2),(3,4) into three channels
  EXPECT_EQ(std::vector<int16_t>(three, three + 6), (std::vector<int16_t>{1, 2, 0, 3, 4, 0}));
}

}  // namespace
