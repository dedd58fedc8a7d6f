// Rules of path texts that every folder shares: a folder's final separator, and a path split into its folder and
// its last name. Texts only: nothing here looks at the file system.
#pragma once

#include <string>

namespace platform {

// `folder` as a folder text: with a final "/" added when it ends in neither "/" nor "\". An empty text stays
// empty: it stands for the current folder, and names appended to it stay relative (never "/" + name).
std::string with_final_separator(const std::string& folder);

// The folder of `path` ("." for a name alone, "/" for a name in the root) and its last name. Returns false when the
// last name is empty, "." or "..": `path` names no file in a folder.
bool split_file_path(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
