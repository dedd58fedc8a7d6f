// The check of a downloaded package against its entry in the signed package list, made before it is unpacked.
#include "updater/core/package_check.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "platform/ascii_case.h"
#include "updater/package/md5.h"
#include "updater/package/zip_archive.h"

PackageCheck check_downloaded_package(const std::string& path, const PackageNode& package) {
  std::error_code error;
  // The error_code overload does not throw; a status that cannot be read also counts as missing.
  if (!std::filesystem::is_regular_file(path, error)) return PackageCheck::missing;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  // A ZipSize of 0 or below never matches, not even an empty file; a failed size query also yields
  // wrong_size.
  if (error || package.ZipSize <= 0 || length != static_cast<std::uintmax_t>(package.ZipSize)) {
    return PackageCheck::wrong_size;
  }
  ZipArchive archive("");
  if (!archive.openFile(path.c_str())) return PackageCheck::unreadable;
  Md5 digest;
  // Entries are digested in index order, so the same bytes in another order give another digest.
  for (int index = 0; index < archive.entryCount(); ++index) {
    const ZipEntry* entry = archive.entryAt(index);
    if (entry->deleted || entry->uncompressedSize == 0) continue;  // folders and empty files add no bytes
    // Checked before the allocation below, whose size comes from the same entry header.
    if (!zip_size_is_plausible(*entry)) return PackageCheck::unreadable;
    // The nothrow form turns a size that cannot be allocated into unreadable instead of an
    // exception.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[entry->uncompressedSize]);
    if (!block || !archive.extractEntry(entry, block.get(), entry->uncompressedSize)) return PackageCheck::unreadable;
    digest.update(block.get(), entry->uncompressedSize);
  }
  if (!digest.valid()) return PackageCheck::unreadable;
  // Hex digits in either case name the same digest.
  return platform::equal_folded(digest.hexdigest(), package.MD5) ? PackageCheck::ok : PackageCheck::wrong_content;
}

const char* describe(PackageCheck result) {
  switch (result) {
    case PackageCheck::ok: return "intact";
    case PackageCheck::missing: return "the file is missing";
    case PackageCheck::wrong_size: return "its size is not the listed ZipSize";
    case PackageCheck::unreadable: return "it is not a readable package archive";
    case PackageCheck::wrong_content: return "its content does not match the listed MD5";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast.
  return "unknown";
}
