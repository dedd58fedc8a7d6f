// The layers under the archive: PKWARE keys, raw inflate/deflate, DOS times, entry name checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/package/entry_path.h"
#include "updater/package/tests/test_support.h"
#include "updater/package/zip_dos_time.h"
#include "updater/package/zip_inflate.h"
#include "updater/package/zip_pkcrypt.h"

namespace {

using package_test::deflated;

// A stored entry that Info-ZIP zip 3.0 encrypted with the password "secret" (zip -0 -X -P secret): its 12-byte
// header and data as they stand in the archive. Decrypting gives the header whose last byte is the high byte of
// the entry's time (0x4a03, flag bit 3 set) and the plain text; encrypting that again gives the same bytes.
TEST(ZipPkCrypt, DecryptsAndEncryptsAnInfoZipEntry) {
  // The first 12 bytes are the encryption header. The remaining 19 bytes are the encrypted text
  // "The quick brown fox".
  const std::vector<uint8_t> cipher{0x58, 0x9e, 0x38, 0xb0, 0x39, 0x35, 0x2a, 0x93, 0xab, 0x8e, 0x0d,
                                    0xcc, 0x14, 0xa8, 0x49, 0x61, 0x59, 0x39, 0x67, 0x33, 0x06, 0x6b,
                                    0x3e, 0x21, 0x56, 0xef, 0x5e, 0xba, 0xba, 0x30, 0x19};
  // The keys change with every byte processed, so they are recreated before encrypting again at
  // the second derivation.
  PkKeys keys = pk_keys_for_password("secret");
  std::vector<uint8_t> plain;
  for (uint8_t b : cipher) plain.push_back(pk_decrypt_byte(keys, b));
  EXPECT_EQ(plain[11], 0x4a);
  EXPECT_EQ(std::string(plain.begin() + 12, plain.end()), "The quick brown fox");

  keys = pk_keys_for_password("secret");
  std::vector<uint8_t> again;
  for (uint8_t b : plain) again.push_back(pk_encrypt_byte(keys, b));
  EXPECT_EQ(again, cipher);

  // An empty password leaves the three keys at the PKWARE starting values, because no password
  // byte updates them.
  const PkKeys empty = pk_keys_for_password("");
  EXPECT_EQ(empty.key0, 0x12345678u);
  EXPECT_EQ(empty.key1, 0x23456789u);
  EXPECT_EQ(empty.key2, 0x34567890u);
}

// The capacity plays the part of the declared uncompressed size. Success needs a complete stream
// that fills exactly that many bytes, so a 5000-byte stream into 4999 bytes fails, as do
// truncation and empty input.
TEST(ZipInflate, OnlyAWholeStreamOfTheDeclaredSizeSucceeds) {
  const auto plain = package_test::text_bytes(5000);
  const auto stream = deflated(plain);
  auto corrupt = stream;
  // Flipping every bit of the first byte corrupts the first block header.
  corrupt[0] ^= 0xff;
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    uint32_t capacity;
    bool ok;
  } cases[] = {
      {"exact", stream, 5000, true},
      {"truncated by one byte", {stream.begin(), stream.end() - 1}, 5000, false},
      {"truncated to half", {stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)}, 5000, false},
      {"stream longer than declared", stream, 4999, false},
      {"corrupt block header", corrupt, 5000, false},
      {"empty input", {}, 5000, false},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> out(c.capacity);
    InflateJob job;
    job.output = out.data();
    job.output_capacity = c.capacity;
    job.input = c.input.data();
    job.input_length = static_cast<uint32_t>(c.input.size());
    EXPECT_EQ(inflate_raw(job), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(out, plain);
    }
  }
}

// With no output buffer and zero capacity, only a stream that decodes to nothing may succeed.
TEST(ZipInflate, EmptyStreamDecodesWithoutAnOutputBuffer) {
  const auto stream = deflated({});
  EXPECT_EQ(stream.size(), 2u);
  InflateJob job;
  job.input = stream.data();
  job.input_length = static_cast<uint32_t>(stream.size());
  EXPECT_TRUE(inflate_raw(job));
  EXPECT_EQ(job.produced, 0u);

  const auto one = deflated({'x'});
  job.input = one.data();
  // The same job is reused, so output stays null and capacity stays 0. The single decoded byte has
  // nowhere to go and sets overflow.
  job.input_length = static_cast<uint32_t>(one.size());
  EXPECT_FALSE(inflate_raw(job));  // a byte where none was declared
  EXPECT_TRUE(job.overflow);
}

TEST(ZipDosTime, ConversionsAtTheEdgesOfTheFormat) {
  // FileTime counts 100-nanosecond ticks, so one second is 10^7 ticks.
  constexpr uint64_t second = 10000000ull;
  constexpr uint64_t to_1980 = 11960006400ull;  // seconds from 1601-01-01 to 1980-01-01
  struct Case {
    uint64_t seconds;
    bool ok;
    uint16_t date, time;
  } cases[] = {
      {to_1980, true, 0x0021, 0x0000},                                // 1980-01-01 00:00:00
      {to_1980 + 86400 * 59 + 3600 * 13 + 61, true, 0x005D, 0x6820},  // 1980-02-29 13:01:01 (seconds halved)
      {to_1980 - 1, false, 0, 0},                                     // 1979-12-31 23:59:59
      {0, false, 0, 0},                                               // 1601: what pack passes, entries keep 0
  };
  // A refused conversion must leave date and time at 0.
  for (const auto& c : cases) {
    uint16_t date = 0, time = 0;
    EXPECT_EQ(file_time_to_dos(FileTime{c.seconds * second}, date, time), c.ok) << c.seconds;
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  SystemTime st;
  ASSERT_TRUE(dos_to_system_time(0x005D, 0x6820, st));
  EXPECT_EQ(st.year, 1980);
  EXPECT_EQ(st.month, 2);
  EXPECT_EQ(st.day, 29);
  EXPECT_EQ(st.day_of_week, 5);  // a Friday
  EXPECT_EQ(st.hour, 13);
  // The second comes back as 0 because the DOS time kept 1/2 = 0 two-second units.
  EXPECT_EQ(st.second, 0);
  EXPECT_FALSE(dos_to_system_time(0, 0, st));                         // month 0
  // Year bits 1 means 1981, which is not a leap year, so 29 February is refused.
  EXPECT_FALSE(dos_to_system_time((1 << 9) | (2 << 5) | 29, 0, st));  // 1981-02-29
  EXPECT_FALSE(dos_to_system_time(0x0021, 24 << 11, st));             // hour 24
}

// Accepted names come back with backslashes turned into '/' and a trailing '/' kept for folders.
// Refused are climbing, absolute, drive, empty or '.' segments, control characters, ';' and the
// empty name, while UTF-8 bytes pass.
TEST(ZipEntryPath, NamesThatWouldLeaveTheTargetAreRefused) {
  struct Case {
    const char* name;
    const char* safe;  // null: refused
  } cases[] = {
      {"a.dll", "a.dll"},
      {"bin/x.dll", "bin/x.dll"},
      {"bin\\x.dll", "bin/x.dll"},
      {"bin/", "bin/"},
      {"../x", nullptr},
      {"/abs", nullptr},
      {"\\abs", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"a/../b", nullptr},
      {"./a", nullptr},
      {"a/.", nullptr},
      {"..", nullptr},
      {"C:/x", nullptr},
      {"C:x", nullptr},
      {"a//b", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"x;/etc", nullptr},
      {"line\nbreak", nullptr},
      {"del\x7f", nullptr},
      {"caf\xC3\xA9/\xE6\x97\xA5.txt", "caf\xC3\xA9/\xE6\x97\xA5.txt"},
  };
  for (const auto& c : cases) {
    std::string out;
    const bool ok = safe_relative_path(c.name, out);
    EXPECT_EQ(ok, c.safe != nullptr) << c.name;
    // The output is compared only for names that were accepted.
    if (ok && c.safe) {
      EXPECT_EQ(out, c.safe) << c.name;
    }
  }
  std::string ignored;
  // The explicit length of 3 keeps the embedded NUL inside the string, so the check sees it.
  EXPECT_FALSE(safe_relative_path(std::string("a\0b", 3), ignored));
  // A plain file name must be a single non-dot segment with no separator, drive prefix, ';' or
  // tab.
  EXPECT_TRUE(is_plain_file_name("core.uppkg"));
  for (const char* bad :
       {"", ".", "..", "../core.uppkg", "a/b.uppkg", "a\\b.uppkg", "C:core.uppkg", "a;b.uppkg", "a\tb.uppkg"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

}  // namespace
