// The one rule for names that come from outside (the update service, a downloaded package list) and are joined to
// a folder: a plain name names an entry directly inside that folder and nothing else.
#pragma once

#include <string>

// Returns true when `text` is a plain file or folder name: 1 to 255 bytes, not "." or "..", and without "/", "\",
// ":" or control characters (bytes below 0x20 and 0x7F; bytes of 0x80 and above may stand in it).
bool is_plain_name(const std::string& text);
