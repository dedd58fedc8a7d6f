// Whole-file reads bounded in size and never waiting: the one reader of every file a program loads whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files/file_status.h"

namespace platform {

// Makes the caller's block `size` bytes long, keeping as many of its first bytes as both lengths hold, and returns
// its start; null when there is no memory for it.
using ReadBlock = std::function<std::uint8_t*(std::size_t size)>;

// Reads the whole file at `path` (a symbolic link is followed) into the block that `resize` gives, at most
// `max_bytes` of it. Only a regular file is read, opened without waiting: a pipe, a device or a folder at the name
// is refused at once (not_a_file). A file whose size tells more than `max_bytes` is refused (too_large) before a
// block is asked for; one that holds more than its size tells (kernel files tell 0 or a page) is read to its end
// all the same and refused as too_large once it passes the bound, as is one that grows past it while it is read.
// Returns ok with the byte count in *size and the block trimmed to it; otherwise, with *size 0, not_found (no such
// file or folder, or an empty `path`), not_a_file (EISDIR for a folder, EINVAL for anything else), too_large
// (EFBIG), access_denied, no_memory (also when `resize` gave no block) or io_error, with the system's error number.
FileResult read_whole_file(const std::string& path, std::size_t max_bytes, const ReadBlock& resize, std::size_t* size);

// The same into a text, which is empty after every failure.
FileResult read_whole_file(const std::string& path, std::size_t max_bytes, std::string* content);

// The same for the file open as `fd`, read from its start whatever the descriptor's position; the descriptor stays
// open. For callers that opened the file their own way (through a held folder, without following a link).
FileResult read_open_file(int fd, std::size_t max_bytes, std::string* content);

}  // namespace platform
