// The archive reader on archives made by Info-ZIP zip, 7-Zip and Python's zipfile, and on the format's corners.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "updater/package/tests/test_support.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_format.h"
#include "updater/package/zip_pkcrypt.h"

namespace {

namespace fs = std::filesystem;
namespace zf = zip_format;
using package_test::quoted;
using package_test::run;
using package_test::TempFolder;

// A small tree with the shapes archives hold: nested names, an empty file, text and noise.
std::vector<package_test::SourceFile> sample_files() {
  // Covers a nested name three folders deep, an empty file, and 20000 pseudo-random bytes that
  // deflate cannot shrink.
  return {
      {"readme.txt", package_test::text_bytes(7000)},
      {"bin/tool.dat", package_test::pseudo_random_bytes(20000, 11)},
      {"bin/empty.txt", {}},
      {"bin/deep/er/one.txt", {'1'}},
  };
}

void write_sources(const fs::path& root) {
  for (const auto& file : sample_files()) package_test::write_file((root / file.name).string(), file.bytes);
}

// Reads every file entry with our reader; folder entries must be folders.
std::map<std::string, std::vector<uint8_t>> read_all(ZipArchive& archive, std::string* failure) {
  // Keyed by entry name. Entries that fail are left out and appended to *failure as "name: error"
  // lines, so an empty string means every file entry read.
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 0; i < archive.entryCount(); ++i) {
    const ZipEntry* entry = archive.entryAt(i);
    const std::string name(entry->name, entry->nameLength);
    if (entry->isFolder()) continue;
    // The buffer has exactly the declared size. An empty file gives an empty vector and a
    // zero-length extraction.
    std::vector<uint8_t> bytes(entry->uncompressedSize);
    if (!archive.extractEntry(entry, bytes.data(), entry->uncompressedSize)) {
      *failure += name + ": " + describe(archive.lastError()) + "\n";
      continue;
    }
    files[name] = bytes;
  }
  return files;
}

// One way of producing an archive from the sample tree with an outside tool.
struct Producer {
  const char* what;
  const char* tool;
  const char* command;  // run in the source folder; $OUT is the archive path
  bool readable;        // false: every entry with data must be refused
};

// The run command sets the shell variable OUT before each command, which is how $OUT expands to
// the archive path.
const Producer producers[] = {
    {"zip stored", "zip", "zip -q -r -0 \"$OUT\" .", true},
    {"zip deflated with extra fields", "zip", "zip -q -r -9 \"$OUT\" .", true},
    {"zip deflated without extra fields", "zip", "zip -q -r -X \"$OUT\" .", true},
    {"zip with a password other than the empty one", "zip", "zip -q -r -P secret \"$OUT\" .", false},
    {"7z zip deflated", "7z", "7z a -tzip -bd \"$OUT\" . >/dev/null", true},
    {"7z zip stored", "7z", "7z a -tzip -mx=0 -bd \"$OUT\" . >/dev/null", true},
    {"7z ZipCrypto with the empty password", "7z",
     "printf '\\n' | 7z a -tzip -p -mem=ZipCrypto -bd \"$OUT\" . >/dev/null", true},
    {"7z ZipCrypto stored with the empty password", "7z",
     "printf '\\n' | 7z a -tzip -mx=0 -p -mem=ZipCrypto -bd \"$OUT\" . >/dev/null", true},
    {"python stored", "python3",
     "python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
     "[z.write(os.path.join(r,f),os.path.relpath(os.path.join(r,f))) for r,d,fs in os.walk('.') for f in fs]\" "
     "\"$OUT\"",
     true},
    {"python deflated", "python3",
     "python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
     "[z.write(os.path.join(r,f),os.path.relpath(os.path.join(r,f))) for r,d,fs in os.walk('.') for f in fs]\" "
     "\"$OUT\"",
     true},
    // Written to a stream without seek, zipfile sets flag bit 3 and follows each entry with a data descriptor.
    {"python deflated with data descriptors", "python3",
     "python3 -c \"import zipfile,os,sys,io\n"
     "class W(io.RawIOBase):\n  def __init__(s,f): s.f=f\n  def writable(s): return True\n"
     "  def write(s,b): return s.f.write(b)\n"
     "o=open(sys.argv[1],'wb'); z=zipfile.ZipFile(W(o),'w',zipfile.ZIP_DEFLATED)\n"
     "[z.write(os.path.join(r,f),os.path.relpath(os.path.join(r,f))) for r,d,fs in os.walk('.') for f in fs]\n"
     "z.close(); o.close()\" \"$OUT\"",
     true},
    // A comment holding the end record's signature must not pose as the record.
    {"python with PK\\5\\6 in the comment", "python3",
     "python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
     "[z.write(os.path.join(r,f),os.path.relpath(os.path.join(r,f))) for r,d,fs in os.walk('.') for f in fs]\n"
     "z.comment=b'xPK\\x05\\x06' + bytes(30)\nz.close()\" \"$OUT\"",
     true},
};

// A missing tool is a failure, not a skip, so every producer runs wherever the suite passes. Every
// archive is opened with the empty password, which is why the "secret" archive must yield no file
// with data.
TEST(ZipReader, ReadsArchivesOfOtherTools) {
  for (const auto& producer : producers) {
    SCOPED_TRACE(producer.what);
    if (!package_test::have_tool(producer.tool)) {
      ADD_FAILURE() << producer.tool << " not installed";
      continue;
    }
    TempFolder folder;
    write_sources(folder.path() / "src");
    const std::string archive_path = folder / "made.zip";
    std::string out;
    // The command runs from inside src, so the archives store names relative to the sample tree,
    // as files_of expects.
    ASSERT_EQ(run("cd " + quoted(folder / "src") + " && OUT=" + quoted(archive_path) + " && " + producer.command, &out),
              0)
        << out;
    ZipArchive archive("");
    ASSERT_TRUE(archive.openFile(archive_path.c_str())) << describe(archive.lastError());
    std::string failures;
    const auto files = read_all(archive, &failures);
    if (producer.readable) {
      EXPECT_EQ(failures, "");
      EXPECT_EQ(files, package_test::files_of(sample_files()));
    } else {
      // A wrong password goes through decryption unnoticed, but the CRC-32 check catches it.
      for (const auto& [name, bytes] : files) EXPECT_TRUE(bytes.empty()) << name << " decoded";
    }
  }
}

TEST(ZipReader, UnsupportedMethodsAreRefused) {
  // Unlike the producers test, this test skips when python3 is missing.
  if (!package_test::have_tool("python3")) GTEST_SKIP();
  TempFolder folder;
  const std::string path = folder / "methods.zip";
  ASSERT_EQ(run("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                "z.writestr('bzip2.txt', b'x'*1000, zipfile.ZIP_BZIP2)\n"
                "z.writestr('lzma.txt', b'y'*1000, zipfile.ZIP_LZMA)\n"
                "z.writestr('fine.txt', b'z'*1000, zipfile.ZIP_DEFLATED)\nz.close()\" " +
                quoted(path)),
            0);
  ZipArchive archive;
  ASSERT_TRUE(archive.openFile(path.c_str()));
  // The buffer is filled with 0xAA first, so any write by a refused extraction would show.
  std::vector<uint8_t> out(1000, 0xAA);
  for (const char* name : {"bzip2.txt", "lzma.txt"}) {
    EXPECT_FALSE(archive.extractEntry(archive.find(name), out.data(), 1000)) << name;
    EXPECT_EQ(archive.lastError().code, ZipErrorCode::unsupported_method);
    EXPECT_EQ(out, std::vector<uint8_t>(1000, 0xAA)) << "nothing written";
  }
  // The same buffer is reused; the deflated entry fills all 1000 bytes.
  EXPECT_TRUE(archive.extractEntry(archive.find("fine.txt"), out.data(), 1000));
}

TEST(ZipReader, FormatCorners) {
  TempFolder folder;
  // Nothing but an end record: a valid, empty archive.
  const std::string empty = folder / "empty.zip";
  // The signature followed by zeros is an end record with no entries, no directory and no comment.
  std::vector<uint8_t> record(22, 0);
  zf::put32(record.data(), zf::end_record::signature_value);
  package_test::write_file(empty, record);
  ZipArchive none;
  EXPECT_TRUE(none.openFile(empty.c_str()));
  EXPECT_EQ(none.entryCount(), 0);

  struct Refused {
    const char* what;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"empty file", {}},
      {"four bytes", {'P', 'K', 5, 6}},
      {"no end record", package_test::text_bytes(500)},
  };
  // Every refused input must leave the archive with no entries.
  for (const auto& r : refused) {
    const std::string path = folder / "refused.zip";
    package_test::write_file(path, r.bytes);
    ZipArchive archive;
    EXPECT_FALSE(archive.openFile(path.c_str())) << r.what;
    EXPECT_EQ(archive.entryCount(), 0);
  }
  ZipArchive missing;
  EXPECT_FALSE(missing.openFile((folder / "nothing.zip").c_str()));
  EXPECT_EQ(missing.lastError().code, ZipErrorCode::open_failed);
  // The failed open keeps errno in system, here ENOENT for the missing file.
  EXPECT_EQ(missing.lastError().system, ENOENT);
  EXPECT_FALSE(missing.openFile(folder.path().c_str()));  // a folder is not an archive

  const std::string two = folder / "two.zip";
  ASSERT_TRUE(package_test::write_archive(two, {{"a/b.txt", {1}}, {"A/B.TXT", {2}}, {"c", {3}}}, nullptr));
  ZipArchive archive;
  ASSERT_TRUE(archive.openFile(two.c_str()));
  // A second open is refused with not_empty and leaves the three entries already loaded.
  EXPECT_FALSE(archive.openFile(two.c_str()));  // already holds entries
  EXPECT_EQ(archive.lastError().code, ZipErrorCode::not_empty);
  EXPECT_EQ(archive.entryCount(), 3);
  // Lookup ignores case, so "A/b.Txt" matches an entry whose name differs only in case.
  EXPECT_EQ(archive.findIndex("A/b.Txt"), 0);
  archive.deleteAt(0);
  EXPECT_EQ(archive.findIndex("a/b.txt"), 1);
  EXPECT_EQ(archive.findIndex("missing"), -1);
  // Indexes below 0 or at the count give nullptr.
  EXPECT_EQ(archive.entryAt(-1), nullptr);
  EXPECT_EQ(archive.entryAt(3), nullptr);
  int visited = 0;
  // forEach continues while the callback returns nonzero. It returns 1 on the first visit and 0 on
  // the second, so exactly two entries are visited.
  archive.forEach([&](ZipEntry&) { return ++visited < 2 ? 1 : 0; });
  EXPECT_EQ(visited, 2);

  char name[8];
  // getName fails when the terminator does not fit and raises capacity to the size needed, 8 here,
  // so the second call succeeds.
  size_t capacity = 7;  // exactly the name length: no room for the terminator
  EXPECT_FALSE(archive.entryAt(0)->getName(name, capacity));
  EXPECT_EQ(capacity, 8u);
  EXPECT_TRUE(archive.entryAt(0)->getName(name, capacity));
  EXPECT_STREQ(name, "a/b.txt");

  SystemTime time;
  // The test requires the time write_archive gives entries to decode as year 2020, minute 34.
  EXPECT_TRUE(dos_to_system_time(archive.entryAt(0)->dosDate, archive.entryAt(0)->dosTime, time));
  EXPECT_EQ(time.year, 2020);
  EXPECT_EQ(time.minute, 34);
}

TEST(ZipReader, EncryptionHeaderIsNotTakenAsAPasswordCheck) {
  // Re-encrypt an entry behind a header whose check byte matches neither the time nor the CRC: unzip would call
  // the password wrong, our reader decodes it because only the CRC-32 of the result counts.
  TempFolder folder;
  const std::string path = folder / "check.zip";
  const auto text = package_test::text_bytes(3000);
  ASSERT_TRUE(package_test::write_archive(path, {{"a.txt", text}}, ""));
  auto image = package_test::read_file(path);
  // parse reads the image in place, and the edits below go through entry->data before extraction
  // reads it.
  ZipArchive probe("");
  ASSERT_TRUE(probe.parse(image.data(), static_cast<uint32_t>(image.size())));
  ZipEntry* entry = probe.entryAt(0);
  PkKeys keys;
  // One decrypted byte per stored byte: the 12-byte header followed by the entry data.
  std::vector<uint8_t> plain(entry->compressedSize);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = pk_decrypt_byte(keys, entry->data[i]);
  // Setting byte 11 to the complement of the time's high byte and changing byte 3 keeps the check
  // byte from matching either the time or the CRC. Only header bytes change, so the data's CRC-32
  // still matches.
  plain[11] = static_cast<uint8_t>(~(entry->dosTime >> 8));
  plain[3] ^= 0x5a;
  // The keys are reset because decryption advanced them; encryption must start from the same
  // state.
  keys = PkKeys{};
  for (size_t i = 0; i < plain.size(); ++i) entry->data[i] = pk_encrypt_byte(keys, plain[i]);
  std::vector<uint8_t> out(3000);
  EXPECT_TRUE(probe.extractEntry(entry, out.data(), 3000)) << describe(probe.lastError());
  EXPECT_EQ(out, text);
}

}  // namespace
