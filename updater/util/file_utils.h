// File utilities shared by the updater and the copier: folders, copies, deletions, moves now or at the next
// start, the program's own folder, and slash normalisation.
//
// Free functions over 8-bit zero-terminated paths and caller-supplied buffers; none throws or logs. Folder
// paths end with "/". Paths are limited to buffers of the system's longest path (4096 bytes with the terminator): a
// path that does not fit makes the call fail instead of being cut.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kMaxPath = 4096;

// Results of move_file_or_schedule and delete_file_or_schedule.
constexpr int32_t kFileDoneNow = 0;    // moved or deleted at once
constexpr int32_t kFileFailed = 1;     // nothing done (for a deletion: also "no such file")
constexpr int32_t kFileScheduled = 2;  // recorded for the next start

// Creates one folder; an existing one counts as success. Returns true on success.
bool make_folder(const char* path);

// Creates every folder named before a "/" (or, where none follows, a "\") in `path`; a final name without
// separator is not created. Returns the outcome of the last folder tried (true when there was none); false and
// nothing created for a path that does not fit kMaxPath.
bool make_folders(const char* path);

// True when `path` (one final "/" ignored) names an existing folder. Null, shorter than 2 characters, a bare
// drive such as "C:" (no drive letters here) and paths over 259 characters give false.
bool folder_exists(const char* path);

// True when something exists at `path` (file, folder or link).
bool path_exists(const char* path);

// Whether the first entry matching path + "*.*" is a folder (1) or not (0); -1 when nothing matched (callers
// treat -1 as a folder). A folder given with a final "/" matches its "." entry first, so it gives 1.
int32_t first_match_is_folder(const char* path);

// Copies the content of `source` (ending with "/") over `target` (ending with "/"): existing files are
// overwritten, missing sub-folders created; with `flat` non-zero sub-folders are not entered (and count as
// failed copies). Symbolic links are never followed into: a link is copied as the file it names. Returns true
// only when every entry was copied; false when the source cannot be listed or any entry failed.
bool copy_folder_tree(const char* source, const char* target, int32_t flat);

// Modes of delete_folder_tree.
constexpr int32_t kDeleteFolderTree = 0;    // every file and folder, the folder itself included
constexpr int32_t kDeleteFilesOnly = 1;     // the files; every folder stays
constexpr int32_t kDeleteEmptyFolders = 2;  // the folders only, so only empty ones disappear

// Deletes in the tree under `folder` (ending with "/"): mode 0 everything and the folder itself, mode 1 only
// files, mode 2 only folders (so only empty ones disappear). Read-only files are made writable first. Symbolic
// links are deleted as files, never followed. Returns true when every file deletion and sub-walk succeeded;
// false when the folder cannot be listed. The removal of the folder itself does not change the result.
bool delete_folder_tree(const char* folder, int32_t mode);

// Copies one file; with `fail_if_exists` an existing target makes it fail. Returns true on success.
bool copy_file(const char* source, const char* target, bool fail_if_exists);

// Writes the path of "wininit.ini" in the system folder into `buffer` (`size` bytes). False when the system
// folder is unknown or the path does not fit.
bool wininit_ini_path(char* buffer, std::size_t size);

// Appends "new=existing" (short forms) under "[rename]" to wininit.ini, writing the "[rename]" line first when
// the file has none. False and nothing written when either path does not exist, is not absolute or holds a line
// break, the new path holds "=", or the file cannot be opened.
bool wininit_rename(const char* existing, const char* new_path);

// Appends "NUL=path" under "[rename]" to wininit.ini as wininit_rename does. False when the path does not exist
// or the file cannot be opened.
bool wininit_delete(const char* path);

// Moves `existing` to `new_path` without replacing anything there; when that fails, records the move (replacing
// the target) for the next start. Returns kFileDoneNow, kFileScheduled or kFileFailed.
int32_t move_file_or_schedule(const char* existing, const char* new_path);

// Deletes a file; when that fails (and the file exists), records the deletion for the next start. Returns
// kFileDoneNow, kFileScheduled, or kFileFailed (also for a missing file).
int32_t delete_file_or_schedule(const char* path);

// The path, with "/" separators, of the module containing `module` (an address inside a loaded module; null:
// the running program). False and an emptied `output` when it cannot be found, does not exist or does not fit.
bool module_file_path(const void* module, char* output, std::size_t size);

// The running program's folder with "/" separators and a final "/". False when it cannot be found or does not
// fit `size`.
bool module_folder(char* output, std::size_t size);

// Turns every "\" into "/" in place. The system code page is UTF-8, in which no "\" is ever part of a
// multi-byte character, so every one is converted and no byte is dropped. Returns 0.
int32_t normalize_path_slashes(char* text);
