// Folder and file operations the updater's file utilities stand on: create, inspect, copy, move, delete, list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a path names. Symbolic links are followed; a dangling link counts as `other`.
enum class PathKind { missing, file, folder, other };

// Returns the kind of object at `path` (`missing` when nothing is there or the path cannot be examined).
PathKind path_kind(const std::string& path);

// True when `path` itself is a symbolic link (whatever it points to, also when it dangles).
bool is_symbolic_link(const std::string& path);

// Result of creating one folder.
enum class CreateFolderResult { created, already_exists, failed };

// Creates one folder (mode 0777 before the umask), given the owner and group of the folder it is made in as
// make_folder_in does. `already_exists` when any object of that name is there, as the system reports for a file of
// the same name too; `failed` for every other error (missing parent ...).
CreateFolderResult create_folder(const std::string& path);

// Makes the folder `name` in the folder open as `parent_fd` (any descriptor of it, O_PATH too) with `mode` (less
// the umask), and gives it the owner and group of that folder as far as this user may (give_owner, atomic_file.h):
// a folder an administrator makes in a user's folder is the user's, who can then empty and remove it again. Only
// the folder this call made is given away (it is opened without following a link, and must still be this user's).
// Returns 0, or the errno of the failure (EEXIST when anything has that name).
int make_folder_in(int parent_fd, const std::string& name, unsigned mode);

// Creates the folder `path` (with or without a final "/") and every missing folder above it, with no limit on the
// path's length. Returns true when `path` is a folder afterwards (a link to one counts); on false the reason
// ("<folder>: <the system's text>", naming the folder that could not be made) is put into `reason` when given.
bool create_folder_path(const std::string& path, std::string* reason = nullptr);

// Copies a file's content and permission bits; an existing target is overwritten unless `fail_if_exists`.
// A source that is a folder (also through a link) fails, as does a target that is the source itself. A target
// that this call created or emptied is removed again when the copy fails. Returns true when the whole content was
// copied; on false the errno of the failure (ENOSPC for a full disk) is stored in *error when given.
bool copy_file(const std::string& source, const std::string& target, bool fail_if_exists, int* error = nullptr);

// Result of rename_no_replace.
enum class RenameResult { renamed, cross_device, failed };

// Renames a file or folder within its file system, atomically, never replacing an existing target and never
// copying: `cross_device` when the new name is on another file system (nothing done). Unless renamed, the
// system's reason is put into `reason` when it is not null.
RenameResult rename_no_replace(const std::string& existing, const std::string& new_path, std::string* reason = nullptr);

// Copies a file, or a folder with everything in it, to `target`, which must not exist yet; a symbolic link is
// copied as the file it names. Stops at the first entry that cannot be copied and puts "<path>: <reason>" into
// `failure` (when not null); what was copied so far stays for the caller to remove. Returns true when all was
// copied.
bool copy_tree(const std::string& source, const std::string& target, std::string* failure = nullptr);

// Writes everything cached for the file system holding `path` to the disk (syncfs). Returns true on success.
bool flush_file_system(const std::string& path);

// Moves a file or folder to a new name and never replaces an existing target (atomic no-replace rename).
// Across file systems a regular file is copied and its source deleted; a folder cannot cross and fails.
// Returns true when the object is at its new name and gone from the old one.
bool move_no_replace(const std::string& existing, const std::string& new_path);

// Moves a file or folder and replaces an existing target file or empty folder (rename(2) semantics);
// across file systems a regular file is copied over the target and its source deleted. Returns true on success.
bool move_replace(const std::string& existing, const std::string& new_path);

enum class DeleteResult { deleted, not_found, failed };

// Deletes a file or a symbolic link (never its target). A folder is not deleted and gives `failed`.
// `not_found` when the path or one of its folders does not exist.
DeleteResult delete_file(const std::string& path);

// Removes an empty folder. Returns true on success.
bool remove_folder(const std::string& path);

// Deletes whatever is at `path` (no final "/"): a file, a symbolic link (never what it names) or a folder with
// everything in it, with no limit on the length of the paths inside. Returns true when nothing is left at `path`,
// also when nothing was there.
bool remove_tree(const std::string& path);

// Gives the owner write permission on a regular file (the "read-only" attribute cleared); links are left alone.
// Returns true when the file is writable by its owner afterwards.
bool make_writable(const std::string& path);

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_folder = false;  // a real folder; a symbolic link is never a folder here, whatever it points to
};

// Lists a folder's entries sorted by name, without "." and "..", never following symbolic links.
// Returns false (and an empty list) when the folder cannot be read.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// Wildcard search in the manner of the system's find-first/find-next: `pattern_path` is a folder part up to the
// last "/" and a name pattern with "*" and "?" ("*.*" matches every name, also names without a dot). The
// entries "." and ".." are listed first (as folders) when the pattern matches them, the others sorted by name.
// Returns false (and an empty list) when the folder cannot be read or nothing matches.
bool find_matches(const std::string& pattern_path, std::vector<FolderEntry>& matches);

// True when `name` matches the wildcard `pattern` as `find_matches` compares them: "*" any run of bytes, "?" one
// byte, letters compared without regard to ASCII case as the system's search does (`*.DLL` finds "a.dll").
bool wildcard_match(const char* pattern, const char* name);

// Stand-in for the 8.3 short and the long form of a path: Linux keeps one name per object, so both are the path
// itself. Returns true and sets `out` when something exists at `path`; false (and `out` unchanged) otherwise.
bool short_path_name(const std::string& path, std::string& out);
bool long_path_name(const std::string& path, std::string& out);

// Space of the file system holding `path`, in bytes: available to this user, free in all, and total.
// Returns false (and every output 0) when the file system cannot be queried. Null outputs are skipped.
bool disk_space(const std::string& path, uint64_t* available, uint64_t* free, uint64_t* total);

// The folder for temporary files ($TMPDIR, else "/tmp"), ending with "/". Never fails.
std::string temp_folder();

// True when `path` is a folder (a link to one counts) owned by the running user that neither its group nor
// others may write: no other user can add, replace or remove a file in it.
bool is_private_folder(const std::string& path);

// The rule behind is_private_folder, for checks made on what a descriptor shows: why a file or folder of owner
// `owner_id` with permission bits `mode` could be written by a user other than the running one ("owned by another
// user", "writable by other users"; static texts), or null when no other user may write it.
const char* other_writers(unsigned owner_id, unsigned mode);

// The first symbolic link at one of the parts of `rest` but its last, below `root` (ending with "/"); empty when
// there is none. The walk ends at the first part that is not a folder: nothing lies beyond it (a missing part is
// made as a plain folder, and so is everything below it).
std::string first_link_on_the_way(const std::string& root, const std::string& rest);

// Whether two paths are one, or one lies inside the other (compared as texts: both in one normal form).
bool paths_overlap(const std::string& a, const std::string& b);

// The folder of `path` ("." for a name alone, "/" for a name in the root) and its last name. Returns false when the
// last name is empty, "." or "..": `path` names no file in a folder.
bool split_file_path(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
