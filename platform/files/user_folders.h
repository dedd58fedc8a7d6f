// The user's own folders (Documents, Videos, Pictures, application data) and the running program's path.
#pragma once

#include <string>

namespace platform {

enum class UserFolder { documents, videos, pictures, app_data };

// Finds one of the user's folders: Documents, Videos and Pictures from the XDG user directories
// ($XDG_CONFIG_HOME/user-dirs.dirs, else the XDG_*_DIR variables), falling back to $HOME/Documents,
// $HOME/Videos and $HOME/Pictures; application data from $XDG_DATA_HOME, else $HOME/.local/share. The home
// folder is $HOME, else the account's home folder. With `create` a missing folder is created (with its parents).
// Returns true and sets `out` (no final "/") when the folder exists afterwards; false and leaves `out` unchanged
// when it cannot be named or does not exist.
bool user_folder(UserFolder which, bool create, std::string& out);

// A folder of this user alone inside the temporary folder: temp_folder() + name + "-" + the user id, created with
// mode 0700 when missing. Returns true and sets `out` (with a final "/") only when it is a real folder (not a
// link) owned by this user that no one else may write into; false (and `out` unchanged) otherwise, so a folder
// or link another user planted under that name is never used.
bool private_temp_folder(const std::string& name, std::string& out);

// The user's home folder ($HOME, else the account database). Empty when neither names one.
std::string home_folder();

// The user's own folder for temporary files, the one the system's per-user temporary folder stands for: a folder
// no other user can write, nor change the way to (is_private_folder_on_trusted_way), $TMPDIR or else
// $XDG_RUNTIME_DIR, whichever comes first that qualifies; else "zov" in the user's cache folder ($XDG_CACHE_HOME,
// else $HOME/.cache), made with mode 0700 when missing and the cache folder is reached along a trusted way (the
// cache folder itself is never made). Ends with "/"; empty when none qualifies.
std::string user_temp_folder();

// The full path of the running program (/proc/self/exe). Returns false and leaves `out` unchanged on failure.
bool executable_path(std::string& out);

// The full path of the file a loaded module (the program or a shared library) was loaded from, found by an
// address inside it; a null address stands for the running program. Returns false on failure.
bool module_path(const void* address_in_module, std::string& out);

}  // namespace platform
