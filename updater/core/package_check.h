// The check of a downloaded package against its entry in the signed package list, made before it is unpacked.
#pragma once

#include <string>

#include "updater/package/package_node.h"

// Outcome of check_downloaded_package.
enum class PackageCheck {
  ok,
  missing,        // no file at the path
  wrong_size,     // its length is not the entry's ZipSize
  unreadable,     // not a package archive, or an entry that does not decode whole
  wrong_content,  // the MD5 of its files' contents is not the entry's MD5
};

// Checks the archive at `path` against the list entry `package`: its length must equal ZipSize, and the MD5 of
// the contents of its files, concatenated in archive order (the order the package builder packs them in and in
// which it computes the package's MD5), must equal MD5 (hex digits compared without regard to case). Folder
// entries add nothing, as they add nothing when the package is built. Returns ok only when all of it holds.
PackageCheck check_downloaded_package(const std::string& path, const PackageNode& package);

// A short English text for a result, for the log. Static storage.
const char* describe(PackageCheck result);
