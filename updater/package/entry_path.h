// Checks that names taken from archives and package lists stay inside the folder they are written under.
#pragma once

#include <string>

namespace zov::package {

// Turns an archive entry name into a safe relative path with "/" separators ("\" counts as a separator too).
// Returns false for an empty name, an absolute path, a drive prefix ("C:"), a "." or ".." component, an empty
// component inside the name, or a zero byte; a single final "/" (a folder entry) is kept.
bool safe_relative_path(const std::string& name, std::string& out);

// Returns true when name is a plain file name: not empty, not "." or "..", and without "/", "\", ":" or a zero
// byte, so that folder + name names a file directly inside folder.
bool is_plain_file_name(const std::string& name);

}  // namespace zov::package
