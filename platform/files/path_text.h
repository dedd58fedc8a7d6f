// Rules of path texts that every folder shares: a folder's final separator, added or taken away, and a path split
// into its folder and its last name. Texts only: nothing here looks at the file system.
//
// A folder text may come written the Windows way (a configuration, a drive path): either "/" or "\" counts as its
// final separator.
#pragma once

#include <string>

namespace platform {

// True when `text` ends with "/" or "\": it names a folder.
bool has_final_separator(const std::string& text);

// `folder` as a folder text: with a final "/" added when it ends in neither "/" nor "\". An empty text stays
// empty: it stands for the current folder, and names appended to it stay relative (never "/" + name).
std::string with_final_separator(const std::string& folder);

// `path` without its final separators ("/" and "\"), but never shorter than its first character: the root "/"
// stays the root. An empty text stays empty.
std::string without_final_separator(std::string path);

// The folder of `path` ("." for a name alone, "/" for a name in the root) and its last name, split at the last "/"
// (a system path's separator). Returns false when the
// last name is empty, "." or "..": `path` names no file in a folder.
bool split_file_path(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
