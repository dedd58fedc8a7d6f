// The plain-name rule for names that come from outside (archive entries, package lists, listed files).
#pragma once

#include <optional>
#include <string>

// Returns true when `name` can stand as one file or folder name inside a folder and in the ";"-separated file list
// of the configuration: 1 to 255 bytes, not "." or "..", and none of "/", "\", ":", ";" nor a control character
// (below 0x20, or 0x7F). Bytes of 0x80 and above may stand in it.
bool is_plain_file_name(const std::string& name);

// What a relative path may do with a "." name ("./a", "a/./b").
enum class DotNames { refused, dropped };

// The one check of a relative path from outside: "\" is read as "/", and the path is written again with single "/"
// between its names. Returns nothing for an empty or absolute path, an empty name ("a//b", a final "/"), a name
// that is not plain (is_plain_file_name) or, as `dots` says, a "." name; and for a path of "." names alone.
std::optional<std::string> checked_relative_path(const std::string& path, DotNames dots);
