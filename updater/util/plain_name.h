// The plain-name rule for names that come from outside (archive entries, package lists, listed files).
#pragma once

#include <string>

// Returns true when `name` can stand as one file or folder name inside a folder and in the ";"-separated file list
// of the configuration: 1 to 255 bytes, not "." or "..", and none of "/", "\", ":", ";" nor a control character
// (below 0x20, or 0x7F). Bytes of 0x80 and above may stand in it.
bool is_plain_file_name(const std::string& name);
