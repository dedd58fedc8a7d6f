// Checks that entry names taken from archives stay inside the folder they are unpacked under (package file names
// follow the plain-name rule of install/plain_name.h).
#pragma once

#include <string>

#include "install/plain_name.h"

// Turns an archive entry name into a safe relative path with "/" separators ("\" counts as a separator too).
// Returns false for an empty name, an absolute path, or a name with a component that is not a plain file name
// (is_plain_file_name: no "." or "..", no empty component, no drive colon, no ";" and no control character);
// a single final "/" (a folder entry) is kept.
bool safe_relative_path(const std::string& name, std::string& out);
