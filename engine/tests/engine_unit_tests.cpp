// In-process tables: message building and copying, request bounds, the connect text and the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/command_line.h"
#include "engine/core/connect_text.h"
#include "engine/core/message_object.h"

using mobile::message_header;
using mobile::message_object;

namespace {

// Each field holds a distinct value, so its place in the byte layout is visible.
message_header sample_header() {
  message_header header;
  header.kind = mobile::msg_open_module;
  header.reply_key = 77;
  header.need_reply = 1;
  header.unused[0] = 0xA1;
  header.unused[1] = 0xB2;
  header.unused[2] = 0xC3;
  header.module_kind = 5;
  header.module_handle = 9;
  header.payload_type = 11;
  header.payload_size = 1234;  // ignored by the constructor
  return header;
}

TEST(MessageObject, BuildsHeaderAndPayloadAsLaidOut) {
  const message_header header = sample_header();
  const char payload[] = "abc";
  message_object message(&header, payload, 3);
  // Layout shown here: kind at byte 0, reply key at 4, need_reply as one byte at 8, three unused
  // bytes at 9 to 11, then module kind at 12, handle at 16, payload type at 20 and payload size at
  // 24, all little-endian, with the payload from byte 28. The size is 3, from the argument, not
  // 1234.
  const uint8_t expected[] = {8, 0, 0, 0, 77, 0, 0, 0, 1, 0xA1, 0xB2, 0xC3, 5, 0, 0, 0, 9, 0, 0, 0,
                              11, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  ASSERT_EQ(message.size(), sizeof(expected));
  EXPECT_EQ(0, std::memcmp(message.data(), expected, sizeof(expected)));
}

TEST(MessageObject, SizesWithoutPayload) {
  struct row {
    int32_t size;
    int32_t payload_size;
    std::size_t message_size;
  } rows[] = {{0, 1, 29}, {-5, 1, 29}, {1, 1, 29}, {30, 30, 58}};
  for (const auto& r : rows) {
    message_object message(nullptr, nullptr, r.size);
    EXPECT_EQ(message.payload_size(), r.payload_size) << r.size;
    EXPECT_EQ(message.size(), r.message_size) << r.size;
    // With no payload given, the payload starts zeroed.
    EXPECT_EQ(message.payload()[0], 0);
  }
  uint8_t block[40] = {};
  // Wraps an existing 40-byte block of zeros, whose header therefore says payload_size 0.
  message_object wrapped(block, sizeof(block));
  EXPECT_EQ(wrapped.size(), 29u) << "payload_size 0 occupies 29 bytes";
}

TEST(MessageObject, CopyFromNeedsEqualSizes) {
  const message_header header = sample_header();
  message_object source(&header, "hello", 5);
  // Both targets start as 0xEE, so any byte written to them would show.
  std::vector<uint8_t> exact(source.size(), 0xEE), other(source.size() + 1, 0xEE);
  message_object into_exact(exact.data(), exact.size());
  message_object into_other(other.data(), other.size());
  EXPECT_TRUE(into_exact.copy_from(source));
  EXPECT_EQ(0, std::memcmp(exact.data(), source.data(), source.size()));
  // A target one byte larger is refused and left untouched.
  EXPECT_FALSE(into_other.copy_from(source));
  EXPECT_EQ(other, std::vector<uint8_t>(source.size() + 1, 0xEE)) << "nothing copied between unequal sizes";
}

TEST(MessageObject, SetPayloadStaysInsideItsBuffer) {
  message_object message(nullptr, nullptr, 4);
  // Fits exactly into the 4-byte payload made above.
  EXPECT_TRUE(message.set_payload("1234", 4));
  EXPECT_FALSE(message.set_payload("12345", 5));
  // A zero length is refused too.
  EXPECT_FALSE(message.set_payload("x", 0));
  // Refused calls leave the earlier payload in place.
  EXPECT_EQ(mobile::payload_text(message), "1234");
}

// A request copied out of its block: the header and payload bound by what the block holds.
TEST(MessageObject, CopyOfBlockBoundsTheRequest) {
  struct row {
    const char* what;
    std::size_t block_size;
    int32_t payload_size;
    const char* error;  // null: accepted
  } rows[] = {
      {"header only", 28, 0, nullptr},
      {"payload fills the block", 40, 12, nullptr},
      {"block shorter than the header", 27, 0, "zovcore request shorter than its header"},
      {"negative payload size", 40, -1, "zovcore request payload size is negative"},
      {"payload beyond the block", 40, 13, "zovcore request payload size exceeds its block"},
      {"huge payload size", 64, 0x7FFFFFFF, "zovcore request payload size exceeds its block"},
  };
  for (const auto& r : rows) {
    // 0x5A fill makes the bytes around the header stand out from written zeros.
    std::vector<uint8_t> block(r.block_size, 0x5A);
    // Blocks under 28 bytes get no header at all and must be refused on length alone.
    if (r.block_size >= 28) {
      message_header header = sample_header();
      header.payload_size = r.payload_size;
      mobile::write_message_header(block.data(), header);
    }
    std::string error;
    const auto copy = message_object::copy_of_block(block.data(), block.size(), error);
    if (r.error == nullptr) {
      ASSERT_NE(copy, nullptr) << r.what;
      EXPECT_EQ(copy->payload_size(), r.payload_size) << r.what;
      // Compares the header and exactly the claimed payload: 28 + 12 fills the 40-byte block,
      // while 13 exceeds it by one byte.
      EXPECT_EQ(0, std::memcmp(copy->data(), block.data(), 28 + r.payload_size)) << r.what;
    } else {
      EXPECT_EQ(copy, nullptr) << r.what;
      EXPECT_EQ(error, r.error) << r.what;
    }
  }
}

TEST(ConnectText, AcceptedAndRefusedTexts) {
  const std::string long_name(256, 'n');
  const std::string longest_name(255, 'n');
  struct row {
    std::string text;
    const char* error = nullptr;  // null: accepted
    const char* input = "";
    int32_t input_size = 0;
    const char* output = "";
    int32_t output_size = 0;
  } rows[] = {
      {"input:name in1 |size 65536 ,output:name out1 |size 131072 ", nullptr, "in1", 65536, "out1", 131072},
      {"input:name in1 |size 65536 ,output:name out1 |size 0 ", nullptr, "in1", 65536, "", 0},
      {"input:name in1 |size 65536 ,output:name  |size 0 ", nullptr, "in1", 65536, "", 0},
      {"input:name in1 |size 65536 ", nullptr, "in1", 65536, "", 0},
      {std::string("input:name a|b |size 10 ,output:name c\t|size\n20") + '\0' + "junk", nullptr, "a|b", 10, "c", 20},
      {"input:name " + longest_name + " |size 1 ", nullptr, longest_name.c_str(), 1, "", 0},
      {"input:name in1 |size 0 ,output:name out |size 4096 ", "input fifostream size is zero"},
      {"input:name in1 |size abc", "input fifostream size is zero"},
      {"output:name x |size 5 ", "input fifostream size is zero"},
      {"input:name " + long_name + " |size 100 ", "fifo name is too long"},
      {"input:name a |size 100 ,output:name " + long_name + " |size 100 ", "fifo name is too long"},
      {"input:name a |size -100 ", "input fifostream size is out of range"},
      {"input:name a |size 99999999999 ", "input fifostream size is out of range"},
      {"input:name a |size 2000000000 ", "input fifostream size is out of range"},
      {"input:name a |size 100 ,output:nam b |size 5 ", "output part is malformed"},
      {"input:name a |size 100 ,output:name b |size ", "output part is malformed"},
      {"input:name a |size 100 ;", "output part is malformed"},
      {"input:name a |size 100 ,output:name b |size -4 ", "output fifostream size is out of range"},
      {"input:name a |size 100 ,output:name  |size 4 ", "output fifo name is missing"},
      {"input:name a |size 100 ,output:name b |size 4 extra", "connect text has trailing characters"},
  };
  // Rows show a '|' may sit inside a name, tabs and newlines separate like spaces, parsing stops
  // at a NUL, an output of size 0 clears its name, and a non-numeric or missing input size reads
  // as zero. Sizes of 2000000000 and above are out of range, as are 256-character names. The
  // engine replies earlier show these texts with "module_base " in front.
  for (const auto& r : rows) {
    zovcore::connect_request parsed;
    std::string error;
    const bool accepted = zovcore::parse_connect_text(r.text, parsed, error);
    if (r.error == nullptr) {
      ASSERT_TRUE(accepted) << r.text << ": " << error;
      EXPECT_EQ(parsed.input_name, r.input) << r.text;
      EXPECT_EQ(parsed.input_size, r.input_size) << r.text;
      EXPECT_EQ(parsed.output_name, r.output) << r.text;
      EXPECT_EQ(parsed.output_size, r.output_size) << r.text;
    } else {
      EXPECT_FALSE(accepted) << r.text;
      EXPECT_EQ(error, r.error) << r.text;
    }
  }
}

TEST(ConnectText, FormattedTextParsesBack) {
  zovcore::connect_request parsed;
  std::string error;
  // Text made by format_connect_text parses back to the same names and sizes, including the form
  // without an output.
  ASSERT_TRUE(zovcore::parse_connect_text(zovcore::format_connect_text("in", 100, "out", 200), parsed, error));
  EXPECT_EQ(parsed.output_name, "out");
  ASSERT_TRUE(zovcore::parse_connect_text(zovcore::format_connect_text("in", 100, "", 0), parsed, error));
  EXPECT_EQ(parsed.output_size, 0);
}

TEST(CommandLine, ArgumentsAndAtoi) {
  struct row {
    std::vector<const char*> args;  // after the program path
    bool runs = false;
    const char* channel = "";
    int32_t size = 0;
    const char* parent = "";
    int32_t pid = 0;
  } rows[] = {
      {{}, false},
      {{"x"}, false},
      {{"x", "chan"}, false},
      {{"x", "chan", "65536"}, true, "chan", 65536, "", 0},
      {{"x", "chan", "  +4096xyz", "parent.exe"}, true, "chan", 4096, "", 0},
      {{"x", "chan", "abc", "parent.exe", "1234"}, true, "chan", 0, "parent.exe", 1234},
      {{"x", "chan", "-7", "parent.exe", "pid"}, true, "chan", -7, "parent.exe", 0},
      {{"x", "chan", "99999999999", "", "12"}, true, "chan", 2147483647, "", 12},
  };
  for (const auto& r : rows) {
    // argv[0] stands for the program path, so the row arguments start at argv[1].
    std::vector<const char*> argv = {"ZovCore"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    zovcore::core_command_line parsed;
    const bool runs = zovcore::parse_core_command_line(static_cast<int>(argv.size()), argv.data(), parsed);
    ASSERT_EQ(runs, r.runs) << r.args.size();
    if (!runs) continue;
    EXPECT_EQ(parsed.channel_name, r.channel);
    EXPECT_EQ(parsed.fifo_size, r.size);
    EXPECT_EQ(parsed.parent_name, r.parent);
    EXPECT_EQ(parsed.parent_pid, r.pid);
  }
  // Clamping applies at the negative end too.
  EXPECT_EQ(zovcore::atoi_like("-2147483648"), INT32_MIN);
  EXPECT_EQ(zovcore::atoi_like("-99999999999"), INT32_MIN);
}

}  // namespace
