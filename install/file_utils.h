// File utilities shared by the updater and the copier: folders, copies, deletions, and slash normalisation.
//
// Free functions over 8-bit zero-terminated paths and caller-supplied buffers; none throws or logs. Folder
// paths end with "/". Paths are limited to buffers of the system's longest path (4096 bytes with the terminator): a
// path that does not fit makes the call fail instead of being cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/path_text.h"

constexpr std::size_t kMaxPath = 4096;

// Folder texts get their final "/" by the one rule of the platform layer.
using platform::with_final_separator;

// True when `path` is not null and fits a path buffer of kMaxPath bytes with its terminator.
bool fits_path_buffer(const char* path);

// Creates one folder; an existing one counts as success. Returns true on success.
bool make_folder(const char* path);

// Creates every folder named before a "/" (or, where none follows, a "\") in `path`; a final name without
// separator is not created. Returns the outcome of the last folder tried (true when there was none); false and
// nothing created for a path that does not fit kMaxPath.
bool make_folders(const char* path);

// True when `path` (its final separators ignored: platform::without_final_separator) names an existing folder.
// Null, shorter than 2 characters, a bare drive such as "C:" (no drive letters here) and paths over 259 characters
// give false.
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
// links, `folder` itself included, are deleted as files, never followed. Returns true when every file deletion and
// sub-walk succeeded; false when the folder cannot be listed. The removal of the folder itself does not change the
// result.
bool delete_folder_tree(const char* folder, int32_t mode);

// Copies one file; with `fail_if_exists` an existing target makes it fail. Returns true on success.
bool copy_file(const char* source, const char* target, bool fail_if_exists);

// Turns every "\" into "/" in place. The system code page is UTF-8, in which no "\" is ever part of a
// multi-byte character, so every one is converted and no byte is dropped. Returns 0.
int32_t normalize_path_slashes(char* text);
