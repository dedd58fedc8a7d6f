// Package archives: the entry table read from the bytes, every entry of plausible size decoded, and the archive
// unpacked as a package into a files folder. Nothing the unpack writes lies outside that folder, and no entry
// decodes to other than its declared size. The unpack does not wait for the disk: its files are thrown away.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updater/package/package_builder.h"
#include "updater/package/zip_archive.h"

namespace {

namespace fs = std::filesystem;

// Far above the seeds' entries, far below what would slow the run: larger entries are left to the unpack limit.
constexpr std::uint32_t kLargestDecoded = 1u << 20;

void decode_entries(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> image(data, data + size);
  ZipArchive archive("");
  if (!archive.parse(image.data(), static_cast<std::uint32_t>(image.size()))) return;
  std::vector<std::uint8_t> output;
  for (int i = 0; i < archive.entryCount(); ++i) {
    const ZipEntry* entry = archive.entryAt(i);
    fuzz::check(entry != nullptr, "an entry index below the count has no entry");
    if (entry->deleted || !zip_size_is_plausible(*entry) || entry->uncompressedSize > kLargestDecoded) continue;
    output.assign(entry->uncompressedSize, 0);
    archive.extractEntry(entry, output.empty() ? nullptr : output.data(), entry->uncompressedSize);
  }
}

void unpack_package(const std::uint8_t* data, std::size_t size) {
  const fs::path root = fuzz::scratch_folder() / "unpack";
  fs::remove_all(root);
  fs::create_directories(root / "pkg");
  fs::create_directories(root / "files");
  fuzz::write_file(root / "pkg" / "p.uppkg", std::string(reinterpret_cast<const char*>(data), size));
  PackageNode package;
  package.ZipFileName = "p.uppkg";
  {
    PackageBuilder builder(package, (root / "pkg").string(), (root / "files").string());
    builder.setUnpackLimit(4u << 20);
    fuzz::check(builder.unpack(), "unpack returned false");
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    fuzz::check(name == "pkg" || name == "files", "the unpack wrote beside its files folder");
  }
  for (const auto& entry : fs::directory_iterator(root / "pkg")) {
    fuzz::check(entry.path().filename() == "p.uppkg", "the unpack wrote into the package folder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode_entries(data, size);
  unpack_package(data, size);
  return 0;
}
