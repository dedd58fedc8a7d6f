// Md5 against the RFC 1321 test suite and md5sum, and its incremental behaviour.
#include "updater/package/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "updater/package/tests/test_support.h"

namespace {

using package_test::TempFolder;

// One case of the suite: a NUL-terminated message and its expected lowercase hex digest.
struct Rfc1321Case {
  const char* message;
  const char* digest;
};

const Rfc1321Case rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteAsTextAndAsBytes) {
  for (const auto& c : rfc1321_suite) {
    // Each message goes through both constructors, the C-string one and the pointer-and-length
    // one, and both must match; this includes the empty message.
    Md5 text(c.message);
    Md5 bytes(c.message, std::strlen(c.message));
    EXPECT_EQ(text.hexdigest(), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(bytes.hexdigest(), c.digest) << '"' << c.message << '"';
  }
}

TEST(Md5, DigestIsStableAndLaterUpdatesCoverAllData) {
  // hexdigest can be called more than once. A later update still extends the data hashed so far:
  // "ab" then "c" gives the digest of "abc". reset brings back the empty message's digest.
  Md5 md5("ab");
  const std::string first = md5.hexdigest();
  EXPECT_EQ(md5.hexdigest(), first);
  md5.update("c");
  EXPECT_EQ(md5.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");  // "abc"
  md5.reset();
  EXPECT_EQ(md5.hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, PiecewiseUpdatesAcrossBlockBoundariesMatchOneUpdate) {
  const auto bytes = package_test::pseudo_random_bytes(1000, 7);
  Md5 whole(bytes.data(), bytes.size());
  Md5 pieces;
  // Piece lengths run 1, 3, 7, 15, … so pieces end at many offsets within and across 64-byte
  // blocks. After 1+3+…+255 = 502 bytes the next step is 511, which min clips to the 498 bytes
  // left.
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 2 + 1) {
    pieces.update(bytes.data() + at, std::min(step, bytes.size() - at));
  }
  EXPECT_EQ(pieces.hexdigest(), whole.hexdigest());
}

TEST(Md5, StreamMatchesMd5sumAndClosesTheStream) {
  if (!package_test::have_tool("md5sum")) GTEST_SKIP() << "md5sum not installed";
  TempFolder folder;
  // Sizes are zero, one either side of 1024 and on it, and just over 1 MiB. Each file is seeded by
  // its own size.
  for (size_t size : {size_t{0}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{1 << 20} + 3}) {
    const std::string path = folder / ("f" + std::to_string(size));
    package_test::write_file(path, package_test::pseudo_random_bytes(size, static_cast<uint32_t>(size)));
    std::string out;
    ASSERT_EQ(package_test::run("md5sum " + package_test::quoted(path), &out), 0);
    std::ifstream stream(path, std::ios::binary);
    Md5 md5(stream);
    // md5sum prints the 32-digit digest first. Reading from a stream consumes it to the end and
    // closes it.
    EXPECT_EQ(md5.hexdigest(), out.substr(0, 32)) << size;
    EXPECT_FALSE(stream.is_open());
  }
}

TEST(Md5, FailedStreamAddsNothingAndStaysOpen) {
  TempFolder folder;
  const std::string path = folder / "f";
  package_test::write_file(path, std::string("abc"));
  std::ifstream stream(path, std::ios::binary);
  // A stream already failed adds no bytes and stays open, so the digest remains that of the empty
  // message.
  stream.setstate(std::ios::failbit);
  Md5 md5;
  md5.update(stream);
  EXPECT_TRUE(stream.is_open());
  EXPECT_EQ(md5.hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, EncodeAndDecodeAreLittleEndian) {
  const uint32_t words[2] = {0x67452301u, 0x10325476u};
  uint8_t bytes[8];
  Md5::encode(words, bytes, 2);
  // encode writes each word least significant byte first: 0x67452301 gives bytes 01 23 45 67,
  // hence "01234567", then "76543210". decode must read the same words back.
  EXPECT_EQ(Md5::to_hex(bytes, 8), "0123456776543210");
  uint32_t back[2] = {};
  Md5::decode(bytes, back, 2);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

TEST(Md5, ToHexIsLowercaseHighNibbleFirst) {
  // Two lowercase digits per byte, high nibble first: 0x0f gives "0f" and 0xa0 gives "a0".
  const uint8_t bytes[] = {0x0f, 0xa0, 0x00, 0xff};
  EXPECT_EQ(Md5::to_hex(bytes, 4), "0fa000ff");
}

}  // namespace
