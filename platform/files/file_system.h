// Folder and file operations the updater's file utilities stand on: create, inspect, copy, move, delete, list.
//
// Every operation that can fail returns a FileResult (file_status.h): ok, or the status of the failure with the
// system's error number; only a deletion still answers with its own three results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/file_status.h"

namespace platform {

// What a path names. Symbolic links are followed; a dangling link counts as `other`.
enum class PathKind { missing, file, folder, other };

// Returns the kind of object at `path` (`missing` when nothing is there or the path cannot be examined).
PathKind path_kind(const std::string& path);

// True when `path` itself is a symbolic link (whatever it points to, also when it dangles).
bool is_symbolic_link(const std::string& path);

// Whether a library could open the file at `path` for reading now: opens it without waiting (a pipe with no writer
// would hold a plain open for ever) and closes it. Returns ok, with its size in *size when `size` is not null, only
// for a regular file; not_a_file for a folder, a pipe or a device; not_found, access_denied ... otherwise.
FileResult check_readable_file(const std::string& path, std::uint64_t* size = nullptr);

// Whether a library could open the file at `path` for writing now, creating it when it is missing, and leaves things
// as they were: a file it had to create for the test is deleted again, one that was there is opened without being
// cut and without waiting for a pipe's reader. Returns ok, or the failure of the open (not_found for a missing
// folder, not_a_file for a folder or a pipe that nobody reads, access_denied ...).
FileResult check_writable_file(const std::string& path);

// Creates one folder (mode 0777 before the umask), given the owner and group of the folder it is made in as
// make_folder_in does. Returns ok when it was made; `exists` when any object of that name is there, as the system
// reports for a file of the same name too; another failure otherwise (not_found for a missing parent or an empty
// path ...).
FileResult create_folder(const std::string& path);

// Makes the folder `name` in the folder open as `parent_fd` (any descriptor of it, O_PATH too) with `mode` (less
// the umask), and gives it the owner and group of that folder as far as this user may (give_owner, atomic_file.h):
// a folder an administrator makes in a user's folder is the user's, who can then empty and remove it again. Only
// the folder this call made is given away (it is opened without following a link, and must still be this user's).
// Returns ok, or the failure (exists when anything has that name).
FileResult make_folder_in(int parent_fd, const std::string& name, unsigned mode);

// Creates the folder `path` (with or without a final "/") and every missing folder above it, with no limit on the
// path's length. Returns ok when `path` is a folder afterwards (a link to one counts); a failure names the folder
// that could not be made as its path().
FileResult create_folder_path(const std::string& path);

// Copies a file's content and permission bits; an existing target is overwritten unless `fail_if_exists`.
// A source that is a folder (also through a link) fails (EISDIR), as does a target that is the source itself or a
// device or pipe (EINVAL). A target that this call created or emptied is removed again when the copy fails. Returns
// ok when the whole content was copied; otherwise the failure (ENOSPC for a full disk).
FileResult copy_file(const std::string& source, const std::string& target, bool fail_if_exists);

// Renames a file or folder within its file system, atomically, never replacing an existing target and never
// copying. Returns ok when renamed; cross_device when the new name is on another file system (nothing done);
// another failure otherwise (exists when the new name is taken).
FileResult rename_no_replace(const std::string& existing, const std::string& new_path);

// Copies a file, or a folder with everything in it, to `target`, which must not exist yet; a symbolic link is
// copied as the file it names. Stops at the first entry that cannot be copied and returns its failure, with that
// entry's path as path(); what was copied so far stays for the caller to remove. Returns ok when all was copied.
FileResult copy_tree(const std::string& source, const std::string& target);

// Writes everything cached for the file system holding `path` to the disk (syncfs). Returns ok on success.
FileResult flush_file_system(const std::string& path);

// Moves a file or folder to a new name and never replaces an existing target (atomic no-replace rename).
// Across file systems a regular file is copied and its source deleted; a folder cannot cross and fails.
// Returns ok when the object is at its new name and gone from the old one.
FileResult move_no_replace(const std::string& existing, const std::string& new_path);

// Moves a file or folder and replaces an existing target file or empty folder (rename(2) semantics);
// across file systems a regular file is copied over the target and its source deleted. Returns ok on success.
FileResult move_replace(const std::string& existing, const std::string& new_path);

// The three answers of delete_file, which its callers tell apart.
enum class DeleteResult { deleted, not_found, failed };

// Deletes a file or a symbolic link (never its target). A folder is not deleted and gives `failed`.
// `not_found` when the path or one of its folders does not exist.
DeleteResult delete_file(const std::string& path);

// Removes an empty folder. Returns ok on success.
FileResult remove_folder(const std::string& path);

// Deletes whatever is at `path` (no final "/"): a file, a symbolic link (never what it names) or a folder with
// everything in it, with no limit on the length of the paths inside. Returns ok when nothing is left at `path`,
// also when nothing was there; otherwise the first failure (with the name it failed at as path(), for one inside
// the folder).
FileResult remove_tree(const std::string& path);

// Gives the owner write permission on a regular file (the "read-only" attribute cleared); links are left alone.
// Returns ok when the file is writable by its owner afterwards (not_a_file for anything but a regular file).
FileResult make_writable(const std::string& path);

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_folder = false;  // a real folder; a symbolic link is never a folder here, whatever it points to
};

// Lists a folder's entries sorted by name, without "." and "..", never following symbolic links.
// Returns the failure (and an empty list) when the folder cannot be read.
FileResult list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// Wildcard search in the manner of the system's find-first/find-next: `pattern_path` is a folder part up to the
// last "/" and a name pattern with "*" and "?" ("*.*" matches every name, also names without a dot). The
// entries "." and ".." are listed first (as folders) when the pattern matches them, the others sorted by name.
// Returns the failure (and an empty list) when the folder cannot be read, not_found when nothing matches.
FileResult find_matches(const std::string& pattern_path, std::vector<FolderEntry>& matches);

// True when `name` matches the wildcard `pattern` as `find_matches` compares them: "*" any run of bytes, "?" one
// byte, letters compared without regard to ASCII case as the system's search does (`*.DLL` finds "a.dll").
bool wildcard_match(const char* pattern, const char* name);

// Stand-in for the 8.3 short and the long form of a path: Linux keeps one name per object, so both are the path
// itself. Returns ok and sets `out` when something exists at `path`; the failure (and `out` unchanged) otherwise.
FileResult short_path_name(const std::string& path, std::string& out);
FileResult long_path_name(const std::string& path, std::string& out);

// Space of the file system holding `path`, in bytes: available to this user, free in all, and total.
// Returns the failure (and every output 0) when the file system cannot be queried. Null outputs are skipped.
FileResult disk_space(const std::string& path, uint64_t* available, uint64_t* free, uint64_t* total);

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

}  // namespace platform
