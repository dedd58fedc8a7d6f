// The archive writer's own rules: entry layout, duplicates, folders, deletes, the keep-size rewrite, safe writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "updater/package/tests/test_support.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_format.h"
#include "updater/package/zip_pkcrypt.h"

namespace {

namespace fs = std::filesystem;
namespace zf = zip_format;
using package_test::TempFolder;

// Size of the reference deflate of input, which the tests expect the writer's own compressed data
// to match exactly.
uint32_t deflated_size(const std::vector<uint8_t>& input) {
  return static_cast<uint32_t>(package_test::deflated(input).size());
}

// Failures are recorded with EXPECT rather than ending the test, so the caller still compares the
// returned bytes.
std::vector<uint8_t> extract(ZipArchive& archive, int index) {
  const ZipEntry* entry = archive.entryAt(index);
  std::vector<uint8_t> out(entry->uncompressedSize);
  EXPECT_TRUE(archive.extractEntry(entry, out.data(), entry->uncompressedSize)) << describe(archive.lastError());
  return out;
}

bool unzip_accepts(const std::string& archive, bool encrypted) {
  // Without unzip installed the check passes, so the tests that call this do not fail merely for
  // lack of the tool.
  if (!package_test::have_tool("unzip")) return true;
  std::string out;
  const int rc = package_test::run(
      std::string("unzip ") + (encrypted ? "-P '' " : "") + "-t " + package_test::quoted(archive), &out);
  // Needs both exit status zero and unzip's summary line.
  return rc == 0 && out.find("No errors detected") != std::string::npos;
}

// Flags 9 are bit 0 (encrypted) plus bit 3 (sizes in a data descriptor), and the stored size is
// the deflate output plus the 12-byte encryption header.
TEST(ZipWriter, EncryptedEntryHasItsHeaderAndTheTimeCheckByte) {
  const auto bytes = package_test::text_bytes(4000);
  ZipArchive archive("");
  const FileTime stamp{13236698096ull * 10000000ull};
  // The return value is the new entry's index, here 0 in an empty archive.
  ASSERT_EQ(archive.addEntry("a.txt", bytes.data(), 4000, 1, &stamp), 0);
  const ZipEntry* entry = archive.entryAt(0);
  EXPECT_EQ(entry->flags, 9);
  EXPECT_EQ(entry->method, 8);
  EXPECT_EQ(entry->compressedSize, deflated_size(bytes) + 12);
  PkKeys keys;
  uint8_t header[12];
  // Decrypts the 12 header bytes with freshly constructed keys; the last of them must equal the
  // high byte of the entry's DOS time, the check byte that readers compare after decrypting.
  for (int i = 0; i < 12; ++i) header[i] = pk_decrypt_byte(keys, entry->data[i]);
  EXPECT_EQ(header[11], entry->dosTime >> 8);
  EXPECT_EQ(extract(archive, 0), bytes);

  // Without a password the same input gives flags 0 and exactly the deflate size.
  ZipArchive plain;
  ASSERT_EQ(plain.addEntry("a.txt", bytes.data(), 4000, 1, &stamp), 0);
  EXPECT_EQ(plain.entryAt(0)->flags, 0);
  EXPECT_EQ(plain.entryAt(0)->compressedSize, deflated_size(bytes));
  EXPECT_EQ(extract(plain, 0), bytes);
}

// Names beyond ASCII are UTF-8 and say so (flag bit 11), so unzip and Python extract them under the same name.
TEST(ZipWriter, NonAsciiNamesCarryTheUtf8Flag) {
  if (!package_test::have_tool("unzip") || !package_test::have_tool("python3"))
    GTEST_SKIP() << "unzip or python3 missing";
  TempFolder folder;
  const std::string path = folder / "names.zip";
  const std::string umlaut =
      "Gr\xC3\xBC\xC3\x9F"
      "e/\xE6\x97\xA5\xE6\x9C\xAC.txt";
  // The empty password string makes these entries encrypted, which is why unzip below is given -P
  // ''.
  ASSERT_TRUE(package_test::write_archive(path, {{umlaut, {'u'}}, {"plain.txt", {'p'}}}, ""));
  ZipArchive archive;
  ASSERT_TRUE(archive.openFile(path.c_str()));
  // Bit 11 (0x0800) is set only on the name with bytes beyond ASCII.
  EXPECT_NE(archive.entryAt(0)->flags & 0x0800, 0) << "non-ASCII name";
  EXPECT_EQ(archive.entryAt(1)->flags & 0x0800, 0) << "ASCII name";

  std::string out;
  // Extracts into out relative to the temporary folder, where the entry must appear under exactly
  // the same name bytes.
  ASSERT_EQ(package_test::run(
                "cd " + package_test::quoted(folder.path().string()) + " && unzip -q -P '' names.zip -d out", &out),
            0)
      << out;
  EXPECT_EQ(package_test::read_text(folder / ("out/" + umlaut)), "u");
  // Python prints the first name's UTF-8 bytes as lowercase hex, so a name decoded under another
  // code page would show as different digits.
  ASSERT_EQ(
      package_test::run("python3 -c \"import zipfile,sys\nprint(zipfile.ZipFile(sys.argv[1]).namelist()[0].encode()"
                        ".hex())\" " +
                            package_test::quoted(path),
                        &out),
      0)
      << out;
  std::string hex;
  // Builds the expected hex the same way, high nibble first: a byte 0x5A becomes "5a".
  for (unsigned char c : umlaut) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(out, hex + "\n");
}

// Names match case-insensitively: mode 1 adds a second entry anyway and returns its index 1, while
// mode 2 overwrites the first match at index 0 and returns 0.
TEST(ZipWriter, SameNameAppendsInModeOneAndReplacesInModeTwo) {
  const std::vector<uint8_t> first{'1'}, second{'2', '2'}, third{'3', '3', '3'};
  ZipArchive archive("");
  EXPECT_EQ(archive.addEntry("Dup.txt", first.data(), 1, 1, nullptr), 0);
  EXPECT_EQ(archive.addEntry("dup.TXT", second.data(), 2, 1, nullptr), 1);
  EXPECT_EQ(archive.entryCount(), 2);
  int index = -1;
  // find returns the first undeleted match and reports its index through the pointer.
  ASSERT_NE(archive.find("DUP.txt", &index), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(archive.addEntry("dup.txt", third.data(), 3, 2, nullptr), 0);
  EXPECT_EQ(archive.entryCount(), 2);
  EXPECT_EQ(extract(archive, 0), third);
  EXPECT_EQ(extract(archive, 1), second);
  EXPECT_TRUE(archive.deleteEntry("dup.txt"));
  // Deleted entries keep their table slot but are skipped by look-ups, so the next match is the
  // one at index 1.
  EXPECT_EQ(archive.findIndex("dup.txt"), 1);
  // Index 2 is past the two entries, so nothing is marked.
  EXPECT_FALSE(archive.deleteAt(2));
}

TEST(ZipWriter, FolderEntryIsStoredWithTheFolderAttribute) {
  TempFolder folder;
  // Runs once plain (null password) and once encrypted (empty password).
  for (const char* password : {static_cast<const char*>(nullptr), ""}) {
    ZipArchive archive(password);
    // A timestamp of zero lies before the range a DOS date can hold, so both DOS fields come out
    // zero.
    const FileTime before_1980{0};
    ASSERT_EQ(archive.addEntry("bin/", nullptr, 0, 1, &before_1980), 0);
    const ZipEntry* entry = archive.entryAt(0);
    EXPECT_EQ(entry->method, 0);
    // Folders are stored, yet an encrypted folder still carries the 12-byte encryption header as
    // its whole data.
    EXPECT_EQ(entry->compressedSize, password ? 12u : 0u);
    EXPECT_EQ(entry->dosTime, 0);
    EXPECT_EQ(entry->dosDate, 0);
    EXPECT_TRUE(entry->isFolder());
    const std::string path = folder / "folder.zip";
    ASSERT_TRUE(archive.writeFile(path.c_str()));
    const auto image = package_test::read_file(path);
    // With no archive comment the end record is the last 22 bytes; its directory offset leads to
    // the first central header, whose external attributes must be 0x10, the MS-DOS folder bit.
    const uint32_t directory = zf::get32(image.data() + image.size() - 22 + zf::end_record::directory_offset);
    EXPECT_EQ(zf::get32(image.data() + directory + zf::central_header::external_attributes), 0x10u);
    EXPECT_TRUE(unzip_accepts(path, password != nullptr));
  }
}

TEST(ZipWriter, EmptyFileGetsAValidEmptyDeflateStream) {
  ZipArchive archive;
  ASSERT_EQ(archive.addEntry("empty.txt", nullptr, 0, 1, nullptr), 0);
  const ZipEntry* entry = archive.entryAt(0);
  EXPECT_EQ(entry->method, 8);
  // An empty raw deflate stream is two bytes: one final, empty block.
  EXPECT_EQ(entry->compressedSize, 2u);
  // A null buffer with size zero is accepted for an empty entry.
  EXPECT_TRUE(archive.extractEntry(entry, nullptr, 0));
}

TEST(ZipWriter, AllEntriesDeletedLeavesOnlyTheEndRecord) {
  TempFolder folder;
  ZipArchive archive;
  const uint8_t byte = 1;
  archive.addEntry("a", &byte, 1, 1, nullptr);
  archive.addEntry("b", &byte, 1, 1, nullptr);
  // Delete marks do not shift indexes, so deleting 0 and then 1 removes both entries.
  archive.deleteAt(0);
  archive.deleteAt(1);
  const std::string path = folder / "empty.zip";
  ASSERT_TRUE(archive.writeFile(path.c_str()));
  const auto image = package_test::read_file(path);
  // With nothing left, the image is the 22-byte end record alone, with zero entries and a
  // directory offset of 0.
  ASSERT_EQ(image.size(), 22u);
  EXPECT_EQ(zf::get32(image.data()), zf::end_record::signature_value);
  EXPECT_EQ(zf::get16(image.data() + zf::end_record::total_entries), 0);
  EXPECT_EQ(zf::get32(image.data() + zf::end_record::directory_offset), 0u);
}

TEST(ZipWriter, KeepSizeRewritesAtTheOpenedSizeWithAFillerOrShorterByTheSmallGap) {
  TempFolder folder;
  const std::string original = folder / "original.zip";
  // Incompressible entries deflate to stored blocks, so their sizes follow the input sizes closely.
  ASSERT_TRUE(package_test::write_archive(original,
                                          {{"a.bin", package_test::pseudo_random_bytes(3000, 1)},
                                           {"b.bin", package_test::pseudo_random_bytes(100, 2)},
                                           {"c.txt", package_test::text_bytes(2000)}},
                                          nullptr));
  const auto original_size = fs::file_size(original);
  struct Case {
    const char* what;
    std::function<void(ZipArchive&)> change;
    // Whether the rewrite is expected to pad the gap with a filler record instead of shrinking the
    // file.
    bool filler;
  } cases[] = {
      {"entry deleted: filler pads to the old size", [](ZipArchive& a) { a.deleteEntry("a.bin"); }, true},
      {"entry shrunk by a few bytes: no filler",
       [](ZipArchive& a) {
         // Shrinks b.bin from 100 to 90 incompressible bytes, which leaves a gap of roughly ten
         // bytes, too small for a filler.
         const auto smaller = package_test::pseudo_random_bytes(90, 3);
         a.replaceData(a.findIndex("b.bin"), smaller.data(), 90);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipArchive archive;
    ASSERT_TRUE(archive.openFile(original.c_str()));
    c.change(archive);
    // Keep-size is switched on after the change; freeSpace then reports how far the new content
    // falls short of the opened size, and it is negative when the content exceeds that size.
    archive.setKeepSize(true);
    ASSERT_TRUE(archive.keepsSize());
    const int64_t free = archive.freeSpace();
    ASSERT_GE(free, 0);
    // A filler is expected exactly when the gap is at least 34 bytes.
    EXPECT_EQ(free >= 34, c.filler) << free;
    const std::string rewritten = folder / "rewritten.zip";
    ASSERT_TRUE(archive.writeFile(rewritten.c_str()));
    // With a filler the file keeps its opened size; without one it ends up shorter by the gap.
    EXPECT_EQ(fs::file_size(rewritten), c.filler ? original_size : original_size - static_cast<uint64_t>(free));
    EXPECT_TRUE(unzip_accepts(rewritten, false));
    // The end record's directory offset counts everything before the directory, filler included.
    const auto image = package_test::read_file(rewritten);
    const uint32_t directory = zf::get32(image.data() + image.size() - 22 + zf::end_record::directory_offset);
    EXPECT_EQ(zf::get32(image.data() + directory), zf::central_header::signature_value);
    ZipArchive reread;
    ASSERT_TRUE(reread.openFile(rewritten.c_str())) << describe(reread.lastError());
    // An entry the change left alone must still read back after the rewrite.
    EXPECT_EQ(extract(reread, reread.findIndex("c.txt")), package_test::text_bytes(2000));
  }
}

// Archives in the descriptor-less layout (packages already published) set flag bit 3 on encrypted entries without
// any descriptor after the data. We write the descriptor (Debian's unzip refuses the promise unkept), yet a keep-size rewrite of such an archive
// must not grow it: entries read without a descriptor are written back without one.
TEST(ZipWriter, KeepSizeRewriteOfAnArchiveWithoutDescriptorsFitsInPlace) {
  TempFolder folder;
  const std::string ours = folder / "ours.zip";
  ASSERT_TRUE(package_test::write_archive(
      ours, {{"a.bin", package_test::pseudo_random_bytes(3000, 1)}, {"b.txt", package_test::text_bytes(2000)}}, ""));
  // The same entries in the descriptor-less layout: local header, name, data; central directory; end record.
  ZipArchive source("");
  // Reads our archive back with the empty password to get its entries, which are then laid out
  // again without descriptors.
  ASSERT_TRUE(source.openFile(ours.c_str()));
  std::vector<uint8_t> image, directory;
  for (int i = 0; i < source.entryCount(); ++i) {
    ZipEntry entry = *source.entryAt(i);
    // Each entry's local offset is reset to where its header lands in the new image, so the
    // central headers built from the entry point there.
    entry.localOffset = static_cast<uint32_t>(image.size());
    uint8_t local[zf::local_header::size];
    entry.fillLocalHeader(local);
    image.insert(image.end(), local, local + sizeof local);
    image.insert(image.end(), entry.name, entry.name + entry.nameLength);
    // Only the data follows the name; no descriptor is appended, even though the copied flags
    // still carry bit 3.
    image.insert(image.end(), entry.data, entry.data + entry.compressedSize);
    uint8_t central[zf::central_header::size];
    entry.fillCentralHeader(central);
    directory.insert(directory.end(), central, central + sizeof central);
    directory.insert(directory.end(), entry.name, entry.name + entry.nameLength);
  }
  // A minimal end record: it is zero-filled, so disk numbers and comment length are zero, and it
  // carries two entries plus the directory's size and offset.
  std::vector<uint8_t> record(zf::end_record::size, 0);
  zf::put32(record.data(), zf::end_record::signature_value);
  zf::put16(record.data() + zf::end_record::entries_on_disk, 2);
  zf::put16(record.data() + zf::end_record::total_entries, 2);
  zf::put32(record.data() + zf::end_record::directory_size, static_cast<uint32_t>(directory.size()));
  zf::put32(record.data() + zf::end_record::directory_offset, static_cast<uint32_t>(image.size()));
  image.insert(image.end(), directory.begin(), directory.end());
  image.insert(image.end(), record.begin(), record.end());
  const std::string original = folder / "original.zip";
  package_test::write_file(original, image);

  ZipArchive archive("");
  ASSERT_TRUE(archive.openFile(original.c_str())) << describe(archive.lastError());
  // The reader keeps bit 3 as it found it, although no descriptor followed the data.
  EXPECT_EQ(archive.entryAt(0)->flags & zf::flag_data_descriptor, zf::flag_data_descriptor);
  archive.setKeepSize(true);
  // Zero free space means the rewrite needs exactly the opened size, which holds only if no
  // descriptors are added.
  EXPECT_EQ(archive.freeSpace(), 0);
  // A null path writes back to the file that was opened.
  ASSERT_TRUE(archive.writeFile(nullptr)) << describe(archive.lastError());
  // The rewrite must reproduce the hand-built image byte for byte.
  EXPECT_EQ(package_test::read_file(original), image);
  ZipArchive reread("");
  ASSERT_TRUE(reread.openFile(original.c_str()));
  EXPECT_EQ(extract(reread, 1), package_test::text_bytes(2000));
}

TEST(ZipWriter, KeepSizeRecompressesStoredEntriesOrRefusesWhenNothingFits) {
  TempFolder folder;
  if (!package_test::have_tool("zip")) GTEST_SKIP() << "zip not installed";
  package_test::write_file(folder / "src/text.txt", package_test::text_bytes(20000));
  const std::string stored = folder / "stored.zip";
  // zip -0 stores without compression and -X leaves out extra file attributes, so the archive has
  // room to gain by deflating.
  ASSERT_EQ(package_test::run("cd " + package_test::quoted(folder / "src") + " && zip -q -0 -X " +
                              package_test::quoted(stored) + " text.txt"),
            0);
  ZipArchive archive;
  ASSERT_TRUE(archive.openFile(stored.c_str()));
  const auto more = package_test::text_bytes(3000);
  ASSERT_EQ(archive.addEntry("more.txt", more.data(), 3000, 1, nullptr), 1);  // does not fit without recompression
  archive.setKeepSize(true);
  // A negative value means the content is larger than the opened file.
  ASSERT_LT(archive.freeSpace(), 0);
  const std::string rewritten = folder / "rewritten.zip";
  // The write still succeeds because the stored entry gets deflated, which frees enough room; the
  // result has the stored archive's exact size.
  ASSERT_TRUE(archive.writeFile(rewritten.c_str())) << describe(archive.lastError());
  EXPECT_EQ(fs::file_size(rewritten), fs::file_size(stored));
  // The entry that was stored is now method 8, deflate.
  EXPECT_EQ(archive.entryAt(0)->method, 8);
  EXPECT_TRUE(unzip_accepts(rewritten, false));

  ZipArchive full;
  ASSERT_TRUE(full.openFile(stored.c_str()));
  // Forty thousand incompressible bytes cannot fit even after recompression, so the write is
  // refused with no_room and no file appears.
  const auto noise = package_test::pseudo_random_bytes(40000, 9);
  full.addEntry("noise.bin", noise.data(), 40000, 1, nullptr);
  full.setKeepSize(true);
  EXPECT_FALSE(full.writeFile((folder / "never.zip").c_str()));
  EXPECT_EQ(full.lastError().code, ZipErrorCode::no_room);
  EXPECT_FALSE(fs::exists(folder / "never.zip"));
}

TEST(ZipWriter, WriteFailuresAreReportedAndLeaveTheTargetAlone) {
  TempFolder folder;
  ZipArchive fresh;
  // A new archive has no opened path to fall back on when it is given a null path.
  EXPECT_FALSE(fresh.writeFile(nullptr));
  EXPECT_EQ(fresh.lastError().code, ZipErrorCode::no_target_path);

  const uint8_t byte = 7;
  fresh.addEntry("x", &byte, 1, 1, nullptr);
  EXPECT_FALSE(fresh.writeFile((folder / "missing/out.zip").c_str()));
  EXPECT_EQ(fresh.lastError().code, ZipErrorCode::write_failed);
  // The system error code, here ENOENT for the missing folder, is kept alongside the writer's own
  // code.
  EXPECT_EQ(fresh.lastError().system, ENOENT);

  // A folder in the target's place makes the final rename fail: no temporary file may stay behind.
  fs::create_directories(folder / "taken.zip/inside");
  EXPECT_FALSE(fresh.writeFile((folder / "taken.zip").c_str()));
  EXPECT_EQ(fresh.lastError().code, ZipErrorCode::write_failed);
  EXPECT_NE(fresh.lastError().system, 0);
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    // No name in the folder may start with ".zov-", the prefix the test treats as a temporary
    // file.
    EXPECT_NE(entry.path().filename().string().rfind(".zov-", 0), 0u) << entry.path();
  }

  // A link planted where a temporary file of the old fixed name would go is neither written through nor
  // touched: the archive lands under its own name.
  if (fs::exists("/dev/full")) {
    ZipArchive linked;
    linked.addEntry("n", &byte, 1, 1, nullptr);
    // The link sits at the target's name plus ".tmp", where writing through it would fail on
    // /dev/full.
    fs::create_symlink("/dev/full", folder / "full.zip.tmp");
    EXPECT_TRUE(linked.writeFile((folder / "full.zip").c_str())) << describe(linked.lastError());
    // symlink_status does not follow links, so this shows the target is a regular file of its own.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "full.zip")));
    // The planted link is left pointing where it did.
    EXPECT_EQ(fs::read_symlink(folder / "full.zip.tmp"), "/dev/full");
  }

  // A disk that takes only 4 KiB per file (a full disk as the child sees it) fails the write: reported, and
  // neither the target nor a temporary file is left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ZipArchive big;
    const auto noise = package_test::pseudo_random_bytes(1 << 16, 4);
    big.addEntry("n", noise.data(), 1 << 16, 1, nullptr);
    // A 64 KiB incompressible entry cannot fit under a 4096-byte file size limit.
    const bool written = big.writeFile((folder / "big.zip").c_str());
    ::_exit(!written && big.lastError().code == ZipErrorCode::write_failed && big.lastError().system == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(folder / "big.zip"));
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".zov-", 0), 0u) << entry.path();
  }

  // Rewriting the opened file in place keeps it whole.
  const std::string path = folder / "same.zip";
  ASSERT_TRUE(package_test::write_archive(path, {{"a.txt", package_test::text_bytes(500)}}, ""));
  ZipArchive opened("");
  ASSERT_TRUE(opened.openFile(path.c_str()));
  const auto extra = package_test::text_bytes(100);
  opened.addEntry("b.txt", extra.data(), 100, 1, nullptr);
  // Adds b.txt and writes back over the opened file.
  ASSERT_TRUE(opened.writeFile(nullptr));
  EXPECT_TRUE(unzip_accepts(path, true));
  // No file remains under the target's name plus ".tmp".
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(ZipWriter, ReplacedEncryptedDataStaysEncryptedAndReadable) {
  TempFolder folder;
  const std::string path = folder / "replace.zip";
  ASSERT_TRUE(package_test::write_archive(path, {{"a.txt", package_test::text_bytes(5000)}, {"b.txt", {1, 2, 3}}}, ""));
  ZipArchive archive("");
  ASSERT_TRUE(archive.openFile(path.c_str()));
  const auto shorter = package_test::text_bytes(10);
  const auto longer = package_test::pseudo_random_bytes(9000, 5);
  EXPECT_EQ(archive.replaceData(0, shorter.data(), 10), 0);   // fits where the old data lay
  EXPECT_EQ(archive.replaceData(1, longer.data(), 9000), 1);  // needs a block of its own
  // Index 2 is past the two entries, so the call returns -1.
  EXPECT_EQ(archive.replaceData(2, longer.data(), 1), -1);
  // The longer data sits in a block the archive owns.
  EXPECT_EQ(archive.entryAt(1)->ownsData, 1);
  // The replaced entry keeps its encryption bit, so its new data is written encrypted too.
  EXPECT_EQ(archive.entryAt(0)->flags & 1, 1);
  ASSERT_TRUE(archive.writeFile(nullptr));
  EXPECT_TRUE(unzip_accepts(path, true));
  ZipArchive reread("");
  ASSERT_TRUE(reread.openFile(path.c_str()));
  EXPECT_EQ(extract(reread, 0), shorter);
  EXPECT_EQ(extract(reread, 1), longer);
}

TEST(ZipWriter, ReleasedEntryKeepsItsNameButCannotBeWritten) {
  ZipArchive archive;
  const auto bytes = package_test::text_bytes(100);
  archive.addEntry("kept/name.txt", bytes.data(), 100, 1, nullptr);
  // Frees the entry's data but keeps its table slot and its name.
  archive.releaseEntryData(0);
  archive.releaseEntryData(5);  // out of range: nothing happens
  EXPECT_EQ(archive.findIndex("kept/name.txt"), 0);
  EXPECT_EQ(archive.entryAt(0)->data, nullptr);
  // With no data the entry can be neither extracted nor written, and writeFile reports
  // missing_data.
  EXPECT_FALSE(archive.extractEntry(archive.entryAt(0), std::vector<uint8_t>(100).data(), 100));
  TempFolder folder;
  EXPECT_FALSE(archive.writeFile((folder / "x.zip").c_str()));
  EXPECT_EQ(archive.lastError().code, ZipErrorCode::missing_data);
}

TEST(ZipWriter, SameEntriesWriteTheSameBytes) {
  TempFolder folder;
  const std::vector<package_test::SourceFile> files{{"a.txt", package_test::text_bytes(300)}, {"b/", {}}};
  // The archives are encrypted, so even the 12-byte encryption headers must come out
  // byte-identical between the two writes.
  ASSERT_TRUE(package_test::write_archive(folder / "1.zip", files, ""));
  ASSERT_TRUE(package_test::write_archive(folder / "2.zip", files, ""));
  EXPECT_EQ(package_test::read_file(folder / "1.zip"), package_test::read_file(folder / "2.zip"));
}

}  // namespace
