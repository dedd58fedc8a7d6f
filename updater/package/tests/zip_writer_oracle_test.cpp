// Archives from our writer, checked by Info-ZIP unzip, 7-Zip, Python's zipfile and our own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "updater/package/tests/test_support.h"
#include "updater/package/zip_archive.h"

namespace {

namespace fs = std::filesystem;
using package_test::quoted;
using package_test::run;
using package_test::SourceFile;
using package_test::TempFolder;

// Pairs a label, shown by SCOPED_TRACE when a check fails, with the files one archive is built
// from; a name ending in '/' is a folder entry.
struct EntrySet {
  const char* what;
  std::vector<SourceFile> files;
};

std::vector<EntrySet> entry_sets() {
  std::vector<SourceFile> many;
  // Sizes follow i * 37 % 900, spreading the 300 entries over 0 to 899 bytes: i = 0 gives 0, i =
  // 24 gives 888, i = 25 gives 925 % 900 = 25.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/file%03d.txt", i);
    many.push_back({name, package_test::text_bytes(static_cast<size_t>(i * 37 % 900))});
  }
  return {
      {"empty file", {{"empty.txt", {}}}},
      {"folder", {{"folder/", {}}, {"folder/inside.txt", package_test::text_bytes(100)}}},
      {"one byte", {{"one.bin", {0x42}}}},
      {"incompressible 1 MiB", {{"noise.bin", package_test::pseudo_random_bytes(1 << 20, 3)}}},
      {"nested names",
       {{"a/b/c/d.txt", package_test::text_bytes(5000)}, {"a/b/e.txt", package_test::text_bytes(1)}, {"a/f.txt", {0}}}},
      {"hundreds of entries", many},
  };
}

// Folders that a tool extracted must exist; files must equal their sources.
void expect_extracted(const fs::path& root, const std::vector<SourceFile>& sources, const std::string& tool) {
  EXPECT_EQ(package_test::tree_files(root), package_test::files_of(sources)) << tool;
  for (const auto& source : sources) {
    // Names ending in '/' are folder entries, and each must appear as a directory under the tool's
    // output folder.
    if (source.name.back() == '/') {
      EXPECT_TRUE(fs::is_directory(root / source.name)) << tool << " " << source.name;
    }
  }
}

// The bool parameter selects encryption: true builds every archive with an empty password, false
// builds it without one.
class ZipWriterOracle : public ::testing::TestWithParam<bool> {};

TEST_P(ZipWriterOracle, StandardToolsAcceptAndExtractOurArchives) {
  const bool encrypted = GetParam();
  const bool have_unzip = package_test::have_tool("unzip"), have_7z = package_test::have_tool("7z");
  const bool have_python = package_test::have_tool("python3");
  // All three tools are needed, so the test skips rather than checking only some of them.
  if (!have_unzip || !have_7z || !have_python) GTEST_SKIP() << "unzip, 7z or python3 missing";
  const std::string unzip_password = encrypted ? "-P '' " : "";
  // 7z's -p with no value asks for the password on standard input, and the piped newline answers
  // with an empty one.
  const std::string feed_7z = encrypted ? "printf '\\n' | " : "";
  const std::string password_7z = encrypted ? "-p " : "";

  for (const auto& set : entry_sets()) {
    SCOPED_TRACE(set.what);
    TempFolder folder;
    const std::string archive = folder / "archive.zip";
    // An empty password string encrypts the entries, while a null pointer leaves the archive
    // plain.
    ASSERT_TRUE(package_test::write_archive(archive, set.files, encrypted ? "" : nullptr));

    std::string out;
    // Both the exit status and unzip's summary line must show success.
    EXPECT_EQ(run("unzip " + unzip_password + "-t " + quoted(archive), &out), 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    EXPECT_EQ(run(feed_7z + "7z t " + password_7z + quoted(archive), &out), 0) << out;
    EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;

    // Each tool extracts into a folder of its own, so each tool's output is compared on its own.
    ASSERT_EQ(run("unzip -q " + unzip_password + quoted(archive) + " -d " + quoted(folder / "unzip"), &out), 0) << out;
    expect_extracted(folder.path() / "unzip", set.files, "unzip");
    ASSERT_EQ(run(feed_7z + "7z x -y " + password_7z + "-o" + quoted(folder / "7z") + " " + quoted(archive), &out), 0)
        << out;
    expect_extracted(folder.path() / "7z", set.files, "7z");
    if (!encrypted) {
      // Python's zipfile takes no empty password, so it checks the unencrypted archives only.
      const std::string script =
          "import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "assert z.testzip() is None\n"
          "z.extractall(sys.argv[2])\n";
      package_test::write_file(folder / "check.py", script);
      ASSERT_EQ(
          run("python3 " + quoted(folder / "check.py") + " " + quoted(archive) + " " + quoted(folder / "python"), &out),
          0)
          << out;
      expect_extracted(folder.path() / "python", set.files, "python");
    }

    // Our reader must list the entries in the order they were written, so index i matches
    // set.files[i].
    ZipArchive reader;
    ASSERT_TRUE(reader.openFile(archive.c_str())) << describe(reader.lastError());
    ASSERT_EQ(reader.entryCount(), static_cast<int>(set.files.size()));
    for (int i = 0; i < reader.entryCount(); ++i) {
      const ZipEntry* entry = reader.entryAt(i);
      // Sized from the entry's header; for the empty entries this is zero bytes, and extractEntry
      // gets that same size as its limit.
      std::vector<uint8_t> bytes(entry->uncompressedSize);
      ASSERT_TRUE(reader.extractEntry(entry, bytes.data(), entry->uncompressedSize))
          << set.files[static_cast<size_t>(i)].name << ": " << describe(reader.lastError());
      EXPECT_EQ(bytes, set.files[static_cast<size_t>(i)].bytes);
    }
  }
}

// The name generator labels the two instances Plain and Encrypted instead of numeric indexes.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutEncryption, ZipWriterOracle, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Encrypted") : std::string("Plain"); });

}  // namespace
