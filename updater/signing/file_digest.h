// The SHA-256 digest of a file, read as a stream in small blocks, whatever the file's size.
#pragma once

#include <string>

namespace updater_signing {

// Computes the SHA-256 of the whole content of `path` and stores it in `hex` as 64 lowercase hex digits. Reads
// the file in blocks of 64 KiB, so memory does not grow with the file. Returns false (and leaves `hex` empty)
// when the file cannot be opened or read.
bool sha256_file(const std::string& path, std::string& hex);

}  // namespace updater_signing
