// Unpacking hostile package archives into a target folder that a hostile party prepared: nothing outside the
// target changes, every entry is either written whole or listed in errors() with the reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "updater/package/package_builder.h"
#include "updater/package/tests/test_support.h"
#include "updater/package/zip_format.h"

namespace {

namespace fs = std::filesystem;
namespace zf = zip_format;
using package_test::quoted;
using package_test::run;
using package_test::TempFolder;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An archive of `copies` central entries that all point at one local record of 1 MiB of zeros, deflated: a few
// kilobytes on disk that would unpack to copies MiB.
std::vector<uint8_t> overlapping_archive(int copies) {
  // 1 MiB of zeros deflates to a few kilobytes; compressBound gives room for the whole output, so
  // a single Z_FINISH call completes the stream.
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(zeros.size())));
  z_stream stream{};
  // Negative window bits (-15) make zlib write raw deflate data without its own header, as zip
  // entries hold it.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  stream.next_in = const_cast<uint8_t*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  // The CRC of the unpacked zeros goes into every header, so each entry looks valid on its own.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));

  // Zero-filled, so the local record has no name and no extra field, and all fields not set below
  // stay 0.
  std::vector<uint8_t> image(zf::local_header::size, 0);
  namespace lh = zf::local_header;
  zf::put32(&image[lh::signature], lh::signature_value);
  zf::put16(&image[lh::method], zf::method_deflated);
  zf::put32(&image[lh::crc], crc);
  zf::put32(&image[lh::compressed_size], static_cast<uint32_t>(packed.size()));
  zf::put32(&image[lh::uncompressed_size], static_cast<uint32_t>(zeros.size()));
  image.insert(image.end(), packed.begin(), packed.end());
  // The central directory starts right after the single local record and its data.
  const size_t directory = image.size();
  // Each central header's local offset field is left at 0, so every entry points at the same
  // record at the start of the image.
  for (int i = 0; i < copies; ++i) {
    namespace ch = zf::central_header;
    const std::string name = "copy" + std::to_string(i) + ".bin";
    std::vector<uint8_t> header(ch::size, 0);
    zf::put32(&header[ch::signature], ch::signature_value);
    zf::put16(&header[ch::method], zf::method_deflated);
    zf::put32(&header[ch::crc], crc);
    zf::put32(&header[ch::compressed_size], static_cast<uint32_t>(packed.size()));
    zf::put32(&header[ch::uncompressed_size], static_cast<uint32_t>(zeros.size()));
    zf::put16(&header[ch::name_length], static_cast<uint16_t>(name.size()));
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), name.begin(), name.end());
  }
  namespace er = zf::end_record;
  std::vector<uint8_t> record(er::size, 0);
  zf::put32(&record[er::signature], er::signature_value);
  // Entry counts are 16-bit fields, so copies must stay at or below 65,535.
  zf::put16(&record[er::entries_on_disk], static_cast<uint16_t>(copies));
  zf::put16(&record[er::total_entries], static_cast<uint16_t>(copies));
  zf::put32(&record[er::directory_size], static_cast<uint32_t>(image.size() - directory));
  zf::put32(&record[er::directory_offset], static_cast<uint32_t>(directory));
  image.insert(image.end(), record.begin(), record.end());
  return image;
}

// What one entry (or the package, by its archive name) must come to: its bytes in the target, or an error.
using Outcome = std::variant<std::string, ZipErrorCode>;

// One row of the table: the key of outcomes is an entry name, or "p.uppkg" for an error of the
// whole package.
struct UnpackCase {
  const char* what;
  const char* tool;  // an external program the fixture needs, or null
  // Writes root/pkg/p.uppkg and plants whatever the case needs in root/target and root/outside.
  std::function<void(const fs::path& root)> prepare;
  std::map<std::string, Outcome> outcomes;
  std::map<std::string, std::string> also_in_target = {};  // files the target must still hold (relative -> content)
  int unpack_limit = 0;  // a lower bound on the total unpacked size for this case (0: the default)
};

void write_ours(const fs::path& root, const std::vector<package_test::SourceFile>& files) {
  // The ASSERT only ends write_ours; the calling case carries on, and a missing archive shows up
  // in the outcome checks.
  ASSERT_TRUE(package_test::write_archive((root / "pkg/p.uppkg").string(), files, ""));
}

void make_with(const fs::path& root, const std::string& command) {
  fs::create_directories(root / "pkg");
  fs::create_directories(root / "src");
  package_test::write_file((root / "src/data.txt").string(), package_test::text_bytes(3000));
  std::string output;
  // The command runs inside src and gets the archive path and data.txt as its last two arguments;
  // on a non-zero status its output is shown.
  ASSERT_EQ(run("cd " + quoted((root / "src").string()) + " && " + command + " " +
                    quoted((root / "pkg/p.uppkg").string()) + " data.txt",
                &output),
            0)
      << output;
}

std::string python_zip(const char* method) {
  // The line breaks inside the double-quoted argument separate the Python statements; odd.txt uses
  // the given method and fine.txt is the 3000-byte data.txt, deflated.
  return std::string("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n") +
         "z.writestr('odd.txt', b'x'*3000, zipfile." + method + ")\nz.write('data.txt', 'fine.txt', " +
         "zipfile.ZIP_DEFLATED)\nz.close()\"";
}

// The same 3000 bytes make_with writes to data.txt, as text, for comparing unpacked entries.
const std::string kText = std::string(reinterpret_cast<const char*>(package_test::text_bytes(3000).data()), 3000);

std::vector<UnpackCase> unpack_cases() {
  return {
      {"a link planted at the old temporary name",
       nullptr,
       [](const fs::path& root) {
         write_ours(root, {{"evil.dll", bytes_of("payload")}});
         // A link named like the entry plus ".tmp" points at the file outside; writing through it
         // would change victim.txt, which the outside snapshot checks.
         fs::create_symlink(root / "outside/victim.txt", root / "target/evil.dll.tmp");
       },
       {{"evil.dll", std::string("payload")}}},
      {"a.tmp, then a",
       nullptr,
       [](const fs::path& root) {
         // The first entry's name is what the second entry's temporary name would be; both must
         // end up with their own content.
         write_ours(root, {{"a.tmp", bytes_of("first")}, {"a", bytes_of("second")}});
       },
       {{"a.tmp", std::string("first")}, {"a", std::string("second")}}},
      {"a.tmp already there and the write of a failing",
       nullptr,
       [](const fs::path& root) {
         write_ours(root, {{"a", bytes_of("new")}, {"b", bytes_of("fine")}});
         // A pre-existing a.tmp must survive untouched.
         package_test::write_file((root / "target/a.tmp").string(), std::string("keep me"));
         // A folder at target/a makes writing entry a fail, while b must still be written.
         package_test::write_file((root / "target/a/inside").string(), std::string("a folder where a goes"));
       },
       {{"a", ZipErrorCode::write_failed}, {"b", std::string("fine")}},
       {{"a.tmp", "keep me"}, {"a/inside", "a folder where a goes"}}},
      {"100 entries overlapping one 1 MiB record",
       nullptr,
       [](const fs::path& root) {
         package_test::write_file((root / "pkg/p.uppkg").string(), overlapping_archive(100));
       },
       {{"p.uppkg", ZipErrorCode::overlapping_entries}}},
      {"bytes after the end record",
       nullptr,
       [](const fs::path& root) {
         write_ours(root, {{"x.txt", bytes_of("x")}, {"y/z.txt", bytes_of("z")}});
         std::vector<uint8_t> image = package_test::read_file((root / "pkg/p.uppkg").string());
         // 300 fixed pseudo-random bytes after the end record; both entries must still unpack.
         const std::vector<uint8_t> tail = package_test::pseudo_random_bytes(300, 7);
         image.insert(image.end(), tail.begin(), tail.end());
         package_test::write_file((root / "pkg/p.uppkg").string(), image);
       },
       {{"x.txt", std::string("x")}, {"y/z.txt", std::string("z")}}},
      {"bzip2",
       "python3",
       [](const fs::path& root) { make_with(root, python_zip("ZIP_BZIP2")); },
       {{"odd.txt", ZipErrorCode::unsupported_method}, {"fine.txt", kText}}},
      {"LZMA",
       "python3",
       [](const fs::path& root) { make_with(root, python_zip("ZIP_LZMA")); },
       {{"odd.txt", ZipErrorCode::unsupported_method}, {"fine.txt", kText}}},
      {"Deflate64",
       "7z",
       [](const fs::path& root) { make_with(root, "7z a -tzip -mm=Deflate64 -bd >/dev/null"); },
       {{"data.txt", ZipErrorCode::unsupported_method}}},
      {"AES",
       "7z",
       [](const fs::path& root) { make_with(root, "7z a -tzip -pkey -mem=AES256 -bd >/dev/null"); },
       {{"data.txt", ZipErrorCode::unsupported_method}}},
      {"names that are no plain path",
       nullptr,
       [](const fs::path& root) {
         write_ours(root, {{"x;/etc", bytes_of("list splitter")},
                           {"line\nbreak.txt", bytes_of("newline")},
                           {"tab\there", bytes_of("control")},
                           {"../up.txt", bytes_of("escape")},
                           {"ok.txt", bytes_of("ok")}});
       },
       {{"x;/etc", ZipErrorCode::unsafe_name},
        {"line\nbreak.txt", ZipErrorCode::unsafe_name},
        {"tab\there", ZipErrorCode::unsafe_name},
        {"../up.txt", ZipErrorCode::unsafe_name},
        {"ok.txt", std::string("ok")}}},
      {"more bytes in all than the bound",
       nullptr,
       [](const fs::path& root) {
         // 600 + 600 = 1200 unpacked bytes against the limit of 1000 set below, so the whole
         // package fails.
         write_ours(root, {{"one.bin", std::vector<uint8_t>(600, 1)}, {"two.bin", std::vector<uint8_t>(600, 2)}});
       },
       {{"p.uppkg", ZipErrorCode::too_large_unpacked}},
       {},
       1000},
  };
}

TEST(UnpackHostile, NothingOutsideTheTargetChangesAndEveryEntryIsWrittenOrExplained) {
  for (const UnpackCase& row : unpack_cases()) {
    SCOPED_TRACE(row.what);
    // A missing tool is reported as a failure, not a skip, so a fixture never goes unchecked
    // without notice.
    if (row.tool != nullptr && !package_test::have_tool(row.tool)) {
      ADD_FAILURE() << row.tool << " is needed for this fixture";
      continue;
    }
    TempFolder folder;
    const fs::path root = folder.path();
    fs::create_directories(root / "target");
    // The file every case tries to reach; its content is compared before and after.
    package_test::write_file((root / "outside/victim.txt").string(), std::string("precious"));
    row.prepare(root);
    // Snapshots taken after prepare, so only what the unpack itself changes is compared.
    const auto outside_before = package_test::tree_files(root / "outside");
    const auto packages_before = package_test::tree_files(root / "pkg");

    PackageNode package;
    package.ZipFileName = "p.uppkg";
    PackageBuilder builder(package, (root / "pkg").string(), (root / "target").string());
    if (row.unpack_limit > 0) builder.setUnpackLimit(static_cast<uint64_t>(row.unpack_limit));
    // unpack returns true in every case, including the whole-package errors; what went wrong is
    // read from errors().
    EXPECT_TRUE(builder.unpack());

    EXPECT_EQ(package_test::tree_files(root / "outside"), outside_before);
    EXPECT_EQ(package_test::tree_files(root / "pkg"), packages_before);
    std::map<std::string, ZipErrorCode> errors;
    // A name reported more than once keeps only its last code.
    for (const PackageError& error : builder.errors()) errors[error.name] = error.error.code;
    size_t expected_errors = 0;
    for (const auto& [name, outcome] : row.outcomes) {
      const fs::path written = root / "target" / name;
      if (const auto* content = std::get_if<std::string>(&outcome)) {
        EXPECT_EQ(errors.count(name), 0u) << name << ": " << zip_error_name(errors[name]);
        // symlink_status does not follow links, so a link left at the entry's place fails this
        // check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << name;
        EXPECT_EQ(package_test::read_text(written.string()), *content) << name;
      } else {
        ++expected_errors;
        if (errors.count(name) == 0) {
          ADD_FAILURE() << name << " is neither written nor explained";
          continue;
        }
        EXPECT_EQ(errors[name], std::get<ZipErrorCode>(outcome)) << name << ": " << zip_error_name(errors[name]);
      }
    }
    // Only the expected errors may be reported: any other error would raise the count.
    EXPECT_EQ(errors.size(), expected_errors);
    for (const auto& [name, content] : row.also_in_target) {
      EXPECT_EQ(package_test::read_text((root / "target" / name).string()), content) << name;
    }
    // Nothing is left behind in the target but what the case expects: no temporary files.
    for (const std::string& path : package_test::tree_paths(root / "target")) {
      // Any path still holding ".zov-" is a leftover temporary file.
      EXPECT_EQ(path.find(".zov-"), std::string::npos) << path;
    }
  }
}

}  // namespace
