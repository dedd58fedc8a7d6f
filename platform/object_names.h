// How Windows kernel-object names map onto files under the shared-memory root.
#pragma once
#include <string>

namespace platform {

// The folder that holds named objects: $ZOV_SHM_DIR when set, else /dev/shm.
std::string shm_root();

// The file name (no folder) of the object of `kind` ("mem", "mutex", "event") named `name`:
// "zov.<uid>.<kind>.<escaped name>". Bytes other than A-Z a-z 0-9 '-' '_' are written as %XX, so any Windows
// name (up to 260 bytes, with '\\', '/' or non-ASCII bytes) gives a valid, per-user file name; an escaped name
// longer than 180 characters keeps its first 160 characters followed by '~' and 16 hex digits of its FNV-1a hash.
std::string object_file_name(const std::string& kind, const std::string& name);

// Removes this user's objects that no process holds any more (all their holders closed or died), the private
// files of creations whose process died, and what another user put at this user's names (where this user may
// remove it). Returns how many unheld objects were removed. ZovCore and ZovCheck call it when they
// start, so that parties killed earlier leave nothing behind for long; it costs one directory scan and a lock try
// per object of this user.
int sweep_stale_objects();

}  // namespace platform
