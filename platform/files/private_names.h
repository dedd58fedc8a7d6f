// The names of files that are not done yet: an atomic write's temporary file and a lock file in the making. Each
// name says what it is and whose it is (the file it will become), so that the claimant of that file can tell what
// a holder that was cut short left behind, and take it back, without touching what anybody else is making.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a private file is on its way to become.
enum class PrivateKind {
  write,  // the new content of a file, renamed over it once whole (AtomicFileWriter)
  claim,  // a lock file, complete with owner and mode before it takes the lock file's name (FileClaim)
};

// The start of every private name of `kind` for the file named `target` (a name in a folder, no "/"):
// ".zov-write-<target>~" or ".zov-claim-<target>~"; six letters or digits follow. A target too long for the name
// to fit the system's limit of 255 bytes is cut to fit, the same way every time.
std::string private_name_prefix(PrivateKind kind, std::string_view target);

// True when `name` is a private name of `kind` for `target`, or for any target when `target` is empty.
bool is_private_name(PrivateKind kind, std::string_view target, std::string_view name);

// The target that the private name `name` of `kind` says (cut as private_name_prefix cuts it); empty when `name` is
// no private name of `kind`.
std::string target_of_private_name(PrivateKind kind, std::string_view name);

// Creates a new, empty regular file of a private name of `kind` for `target` in the folder open as `folder_fd`
// (exclusively: nothing at such a name is opened or followed), open for reading and writing, mode 0600 less the
// umask, not inherited by started programs. Returns the descriptor and stores the name in *name; -1 with errno set
// when it cannot be made.
int make_private_file(int folder_fd, PrivateKind kind, std::string_view target, std::string* name);

// The names in the folder open as `folder_fd` (any descriptor of it) that are private names of `kind` for `target`
// (for any target when empty). Empty when the folder cannot be read.
std::vector<std::string> private_names_in(int folder_fd, PrivateKind kind, std::string_view target);

}  // namespace platform
