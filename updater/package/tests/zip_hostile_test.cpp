// Hostile archives: damaged headers, lying sizes, corrupt data and escaping names are refused, nothing escapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "updater/package/package_builder.h"
#include "updater/package/tests/test_support.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_format.h"

namespace {

namespace fs = std::filesystem;
namespace zf = zip_format;
using package_test::TempFolder;

// The three source files are built once in a function-local static. Their order is the entry
// order, so index i in bad_entries and in the extraction loops means base_files()[i]. Entry 0
// holds 6000 text bytes, which is why its size lies below use 6001 and 5999.
const std::vector<package_test::SourceFile>& base_files() {
  static const std::vector<package_test::SourceFile> files{
      {"first.txt", package_test::text_bytes(6000)},
      {"second.bin", package_test::pseudo_random_bytes(500, 21)},
      {"third.txt", package_test::text_bytes(40)},
  };
  return files;
}

// Offsets inside an archive written by our writer (no extra fields, no comment).
struct Layout {
  // The whole archive as written, kept in memory after the temporary folder is deleted.
  std::vector<uint8_t> image;
  // This is found as the image size minus the record's fixed size, which holds only because the
  // writer adds no archive comment.
  size_t end_record = 0;
  // Offset read from the end record, where the central directory starts.
  size_t directory = 0;
  // Filled in directory order, so central[i] and local[i] describe the same entry i.
  std::vector<size_t> central;  // central header of each entry
  std::vector<size_t> local;    // local header of each entry
};

// Writes the base files to a temporary archive and reads it back. An empty password encrypts the
// entries and nullptr leaves them plain. EXPECT is used instead of ASSERT because gtest's ASSERT
// cannot return from a function that returns a value.
Layout base_layout(bool encrypted) {
  TempFolder folder;
  const std::string path = folder / "base.zip";
  EXPECT_TRUE(package_test::write_archive(path, base_files(), encrypted ? "" : nullptr));
  Layout layout;
  layout.image = package_test::read_file(path);
  layout.end_record = layout.image.size() - zf::end_record::size;
  layout.directory = zf::get32(layout.image.data() + layout.end_record + zf::end_record::directory_offset);
  // The walk assumes the directory runs straight up to the end record. Each header is advanced by
  // its fixed size plus the name length only, since this writer stores no extra field or entry
  // comment.
  for (size_t at = layout.directory; at < layout.end_record;) {
    layout.central.push_back(at);
    layout.local.push_back(zf::get32(layout.image.data() + at + zf::central_header::local_offset));
    at += zf::central_header::size + zf::get16(layout.image.data() + at + zf::central_header::name_length);
  }
  return layout;
}

// A named mutation of a base archive, together with the outcome the reader and unpacker must show
// for it.
struct Damage {
  const char* what;
  bool encrypted;
  std::function<void(Layout&)> apply;
  bool open_refused;             // true: the archive as a whole is refused
  std::vector<int> bad_entries;  // otherwise: these entries must fail to extract, the others must succeed
};

void put32(Layout& l, size_t at, uint32_t v) { zf::put32(l.image.data() + at, v); }
void put16(Layout& l, size_t at, uint16_t v) { zf::put16(l.image.data() + at, v); }
namespace ch = zf::central_header;
namespace er = zf::end_record;

std::vector<Damage> damages() {
  return {
      {"truncated to half", false, [](Layout& l) { l.image.resize(l.image.size() / 2); }, true, {}},
      {"last byte cut", false, [](Layout& l) { l.image.pop_back(); }, true, {}},
      {"cut inside the central directory",
       false,
       [](Layout& l) {
         // Drops everything from 10 bytes into the second central header up to the end record. The
         // end record slides back, so its offsets and sizes no longer describe the bytes before
         // it.
         l.image.erase(l.image.begin() + static_cast<long>(l.central[1]) + 10,
                       l.image.begin() + static_cast<long>(l.end_record));
       },
       true,
       {}},
      {"directory offset past the end",
       false,
       [](Layout& l) { put32(l, l.end_record + er::directory_offset, 0x7fffffff); },
       true,
       {}},
      {"directory size past the end record",
       false,
       [](Layout& l) { put32(l, l.end_record + er::directory_size, 0x10000); },
       true,
       {}},
      {"directory size short of a whole header",
       false,
       [](Layout& l) {
         // Three bytes short means the last central header no longer fits inside the declared
         // directory.
         put32(l, l.end_record + er::directory_size, zf::get32(l.image.data() + l.end_record + er::directory_size) - 3);
       },
       true,
       {}},
      {"comment length wrong", false, [](Layout& l) { put16(l, l.end_record + er::comment_length, 5); }, true, {}},
      {"central signature broken", false, [](Layout& l) { l.image[l.central[1]] = 'X'; }, true, {}},
      {"local offset past the directory",
       false,
       [](Layout& l) { put32(l, l.central[2] + ch::local_offset, 0xfffffff0); },
       true,
       {}},
      {"local signature broken", false, [](Layout& l) { l.image[l.local[0] + 1] = 'X'; }, true, {}},
      {"name length reaching past the directory",
       false,
       [](Layout& l) { put16(l, l.central[2] + ch::name_length, 0xffff); },
       true,
       {}},
      {"compressed size past the directory",
       false,
       [](Layout& l) { put32(l, l.central[1] + ch::compressed_size, 0x100000); },
       true,
       {}},
      {"local name length pushing data past the directory",
       false,
       [](Layout& l) { put16(l, l.local[2] + zf::local_header::name_length, 0xfff0); },
       true,
       {}},
      {"encrypted entry shorter than its header",
       true,
       [](Layout& l) { put32(l, l.central[2] + ch::compressed_size, 11); },
       true,
       {}},
      {"compressed size lying short",
       false,
       [](Layout& l) {
         // Halving the stored compressed size of entry 0 leaves the archive openable, but
         // inflating that entry runs out of input before the stream ends.
         put32(l, l.central[0] + ch::compressed_size,
               zf::get32(l.image.data() + l.central[0] + ch::compressed_size) / 2);
       },
       false,
       {0}},
      {"uncompressed size lying long",
       false,
       [](Layout& l) { put32(l, l.central[0] + ch::uncompressed_size, 6001); },
       false,
       {0}},
      {"uncompressed size lying short",
       false,
       [](Layout& l) { put32(l, l.central[0] + ch::uncompressed_size, 5999); },
       false,
       {0}},
      {"uncompressed size beyond any deflate ratio",
       false,
       [](Layout& l) { put32(l, l.central[2] + ch::uncompressed_size, 0xfffffff0); },
       false,
       {2}},
      {"corrupt CRC", false, [](Layout& l) { l.image[l.central[1] + ch::crc] ^= 1; }, false, {1}},
      {"corrupt CRC, encrypted", true, [](Layout& l) { l.image[l.central[1] + ch::crc] ^= 1; }, false, {1}},
      {"corrupt data", false, [](Layout& l) { l.image[l.local[0] + 30 + 9 + 20] ^= 0x40; }, false, {0}},
      {"corrupt data, encrypted", true, [](Layout& l) { l.image[l.local[0] + 30 + 9 + 30] ^= 0x40; }, false, {0}},
      {"method 6", false, [](Layout& l) { put16(l, l.central[1] + ch::method, 6); }, false, {1}},
      {"method 12", false, [](Layout& l) { put16(l, l.central[1] + ch::method, 12); }, false, {1}},
      {"deflated entry declared stored", false, [](Layout& l) { put16(l, l.central[0] + ch::method, 0); }, false, {0}},
  };
}

// Each damage starts from a fresh base archive. The image is written under packages/ as
// damaged.uppkg so that PackageBuilder finds it by ZipFileName. Extraction is checked entry by
// entry, and unpack must then write exactly the entries that extracted.
TEST(ZipHostile, DamagedArchivesAreRefusedAndUnpackWritesOnlyWholeEntries) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.what);
    Layout layout = base_layout(damage.encrypted);
    damage.apply(layout);
    TempFolder folder;
    const std::string path = folder / "packages/damaged.uppkg";
    package_test::write_file(path, layout.image);

    // An empty password is needed so that the encrypted variants can be decrypted at all.
    ZipArchive archive("");
    const bool opened = archive.openFile(path.c_str());
    EXPECT_EQ(opened, !damage.open_refused) << describe(archive.lastError());
    std::map<std::string, std::vector<uint8_t>> expected;
    if (opened) {
      ASSERT_EQ(archive.entryCount(), 3);
      for (int i = 0; i < 3; ++i) {
        const ZipEntry* entry = archive.entryAt(i);
        const bool bad = std::count(damage.bad_entries.begin(), damage.bad_entries.end(), i) > 0;
        // The buffer is capped at 1 MiB so that a lying size cannot force a huge allocation. When
        // the cap applies, out.size() differs from uncompressedSize and the && skips extraction.
        // For example, 0xfffffff0 on entry 2 makes that entry fail without any extract call.
        std::vector<uint8_t> out(std::min<uint32_t>(entry->uncompressedSize, 1 << 20));
        const bool ok = zip_size_is_plausible(*entry) && out.size() == entry->uncompressedSize &&
                        archive.extractEntry(entry, out.data(), entry->uncompressedSize);
        EXPECT_EQ(ok, !bad) << "entry " << i << ": " << describe(archive.lastError());
        // Only intact entries go into expected, keyed by name with their original bytes, to be
        // compared with what unpack writes.
        if (!bad) expected[base_files()[static_cast<size_t>(i)].name] = base_files()[static_cast<size_t>(i)].bytes;
      }
    }

    // Unpacking writes exactly the intact entries and nothing else.
    PackageNode package;
    package.ZipFileName = "damaged.uppkg";
    PackageBuilder builder(package, folder / "packages", folder / "files");
    // The test requires unpack to report success even for refused archives, with the damage
    // recorded in errors() instead.
    EXPECT_TRUE(builder.unpack());
    EXPECT_EQ(builder.errors().empty(), !damage.open_refused && damage.bad_entries.empty());
    // When nothing is written, the files folder may not exist at all, and that is only acceptable
    // if no entry was expected.
    if (fs::exists(folder.path() / "files")) {
      EXPECT_EQ(package_test::tree_files(folder.path() / "files"), expected);
    } else {
      EXPECT_TRUE(expected.empty());
    }
  }
}

// Of the nine names, seven must be refused with unsafe_name. Only "bin\\ok.txt" and "ok.txt" may
// be written, the first with its backslash turned into a folder level.
TEST(ZipHostile, NamesThatWouldEscapeAreNeverWritten) {
  TempFolder folder;
  // The absolute name points inside the temporary folder, so the test can check that it was not
  // created without touching anything outside.
  const std::string absolute = (folder.path() / "abs-target").string();  // an absolute name we can check
  const std::vector<package_test::SourceFile> entries{
      {"../x", {'x'}},  {absolute, {'a'}}, {"a\\..\\..\\b", {'b'}},     {"sub/../../y", {'y'}}, {"C:/windows/z", {'z'}},
      {"./dot", {'d'}}, {"a//b", {'e'}},   {"bin\\ok.txt", {'o', 'k'}}, {"ok.txt", {'o', 'k'}},
  };
  // Both variants are run because names must be checked whether or not the entry data is
  // encrypted.
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const fs::path root = folder.path() / (encrypted ? "enc" : "plain");
    ASSERT_TRUE(package_test::write_archive((root / "pkg/evil.uppkg").string(), entries, encrypted ? "" : nullptr));
    PackageNode package;
    package.ZipFileName = "evil.uppkg";
    // The target is deep/target, so a name that climbs one level would land in deep/. The tree of
    // deep therefore shows any escape.
    PackageBuilder builder(package, (root / "pkg").string(), (root / "deep/target").string());
    EXPECT_TRUE(builder.unpack());
    EXPECT_EQ(builder.errors().size(), 7u);
    for (const auto& error : builder.errors()) EXPECT_EQ(error.error.code, ZipErrorCode::unsafe_name) << error.name;
    EXPECT_EQ(package_test::tree_paths(root / "deep"),
              (std::vector<std::string>{"target/", "target/bin/", "target/bin/ok.txt", "target/ok.txt"}));
    EXPECT_FALSE(fs::exists(absolute));
    // The package folder must still hold only the archive, with nothing written beside it.
    EXPECT_EQ(package_test::tree_paths(root / "pkg"), std::vector<std::string>{"evil.uppkg"});
  }
}

// target/out is a directory link to a folder outside the target. The entry "out/file.txt" would
// reach that folder through the link, so it must be refused, while "in.txt" still unpacks.
TEST(ZipHostile, ALinkInTheTargetCannotCarryFilesOutside) {
  TempFolder folder;
  ASSERT_TRUE(package_test::write_archive(folder / "pkg/link.uppkg", {{"out/file.txt", {'1'}}, {"in.txt", {'2'}}}, ""));
  fs::create_directories(folder.path() / "target");
  fs::create_directories(folder.path() / "elsewhere");
  fs::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "target/out");
  PackageNode package;
  package.ZipFileName = "link.uppkg";
  PackageBuilder builder(package, folder / "pkg", folder / "target");
  // Here the return value is not checked; only the files on disk and the reported errors count.
  builder.unpack();
  EXPECT_TRUE(fs::is_empty(folder.path() / "elsewhere"));
  EXPECT_TRUE(fs::exists(folder.path() / "target/in.txt"));
  ASSERT_EQ(builder.errors().size(), 1u);
  EXPECT_EQ(builder.errors()[0].name, "out/file.txt");
}

// Random damage to valid archives must never crash or read outside the image (run under the sanitizer build),
// and whatever decodes successfully must be the original bytes of that entry.
TEST(ZipHostile, RandomMutationsNeverYieldWrongBytes) {
  // A fixed seed makes the 3000 rounds the same on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(20240601);
  for (bool encrypted : {false, true}) {
    const Layout base = base_layout(encrypted);
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> image = base.image;
      // Each round applies 1 to 4 mutations. The loop stops early if a truncation empties the
      // image.
      const int mutations = 1 + static_cast<int>(random() % 4);
      for (int m = 0; m < mutations && !image.empty(); ++m) {
        const size_t at = random() % image.size();
        switch (random() % 4) {
          case 0:
            image[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 1:
            image[at] = static_cast<uint8_t>(random());
            break;
          case 2:
            // Truncates at the chosen offset, which may cut away the end record or part of any
            // entry.
            image.resize(at);
            break;
          default:
            // Two 0xff bytes push any 16-bit field they land on, such as a name length, to its
            // maximum.
            image[at] = 0xff;
            if (at + 1 < image.size()) image[at + 1] = 0xff;
            break;
        }
      }
      ZipArchive archive("");
      // Mutated images that parse refuses are skipped. Only what it accepts is extracted.
      if (image.empty() || !archive.parse(image.data(), static_cast<uint32_t>(image.size()))) continue;
      // Mutation can raise the entry count, but only the first three entries have originals to
      // compare with.
      for (int i = 0; i < archive.entryCount() && i < 3; ++i) {
        const ZipEntry* entry = archive.entryAt(i);
        // Implausible or oversized declared sizes are skipped so that one round cannot allocate
        // without bound.
        if (!zip_size_is_plausible(*entry) || entry->uncompressedSize > (1u << 20)) continue;
        std::vector<uint8_t> out(entry->uncompressedSize);
        // Failure is allowed. Success with bytes other than the original entry is not, so
        // checksums and size checks must catch every change that decodes.
        if (archive.extractEntry(entry, out.data(), entry->uncompressedSize)) {
          ASSERT_EQ(out, base_files()[static_cast<size_t>(i)].bytes) << "round " << round << " entry " << i;
        }
      }
    }
  }
}

}  // namespace
