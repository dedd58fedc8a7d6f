// Folders reached along a way that no user but the running one and the administrator can change: what a program
// running with its user's (or the administrator's) rights reads from such a folder only they could have put there.
#pragma once

#include <string>

namespace platform {

enum class TrustedWay {
  ok,         // every folder on the way, and the folder itself, passed
  missing,    // a name on the way does not exist, or is not a folder
  untrusted,  // a folder or link on the way could be changed by another user
  failed,     // any other failure (no right to pass through a folder, too many links, ...)
};

// Why a folder of owner `owner_id` and permission bits `mode` lets a user other than the running one and the
// administrator change the names in it ("owned by another user", "writable by other users"; static texts), or null
// when it does not. A folder of the administrator's with the sticky bit (such as /tmp) passes: everyone may add a
// name there, but only its owner may remove or replace it.
const char* way_problem(unsigned owner_id, unsigned mode);

// Opens the folder at `path` one name at a time from "/" (a relative path from the current folder's real path),
// each folder held by its descriptor and the next name looked up in it without following a link, so that no
// folder renamed or replaced meanwhile can be passed through unchecked. Every folder, "/" and the last one
// included, must pass way_problem(). A symbolic link on the way is followed only when it belongs to the running
// user or the administrator (it lies in a folder that passed, so no one else could have put it there); its target
// is then walked the same way, at most 40 links in all. On ok, `*fd` receives a descriptor of the folder opened
// for looking up names (O_PATH), which the caller owns and closes; on any other result `*fd` is -1 and `*problem`
// says why: "<folder>: owned by another user", "<link>: a link owned by another user", "<folder>: <the system's
// text>".
TrustedWay open_folder_on_trusted_way(const std::string& path, int* fd, std::string* problem);

// Whether the folder at `path` is reached along a trusted way (open_folder_on_trusted_way) and is the running
// user's own, with neither its group nor others allowed to write it (other_writers).
bool is_private_folder_on_trusted_way(const std::string& path);

}  // namespace platform
