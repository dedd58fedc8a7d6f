// Replacing a file's content so that readers see either the old or the whole new content, never a part.
#pragma once

#include <string>

namespace platform {

// Writes `content` into a new temporary file beside `path`, flushes it to the disk and renames it over `path`.
// An existing file keeps its permission bits. On any failure (no space, no permission, write cut short) the
// temporary file is removed, `path` is left exactly as it was and the result is false; true when `path` now
// holds `content`.
bool write_file_atomically(const std::string& path, const std::string& content);

}  // namespace platform
