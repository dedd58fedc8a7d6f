// Further path and file routines of the file utilities: name parts, separators, sizes, positions, temporary
// folders, listings, the program's own folder. Most complete the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Splits the file name part of `path` into name and extension (with its dot), each into kMaxPath bytes. Returns 0,
// EINVAL for a null argument, or ERANGE (outputs emptied) when a part does not fit.
int32_t split_file_name(const char* path, char* name, char* extension);

// True for "X:\" or "X:/" drive paths, "\\" or "//" network paths and, on Linux, any path starting with "/"
// (judged on the text trimmed of blanks, at most 259 characters).
bool is_absolute_path(const char* path);

// out := text with every "/" replaced by "\" (or the reverse); return the number of replacements.
int32_t copy_with_backslashes(const char* text, std::string& out);
int32_t copy_with_slashes(const char* text, std::string& out);
// The same in place.
int32_t to_backslashes(std::string& text);
int32_t to_slashes(std::string& text);
void backslashes_to_slashes(char* text);
void slashes_to_backslashes(char* text);

// The separator of the system's paths ("/" on Linux) and the portable one ("/").
char native_separator();
char portable_separator();

// The text after the last "/" (empty when the path ends with "/"), copied into `output` when its length is
// below `size` and `output` is not null. Returns the length.
int32_t file_name_part(const char* path, char* output, std::size_t size);

// True when `path` names an existing file (not a folder).
bool file_can_open(const char* path);

// The running program's path with "/" separators. False and an emptied output on failure or when it does not fit.
bool exe_path(char* output, std::size_t size);

// The path, with "/" separators, of the module containing `module` (an address inside a loaded module; null:
// the running program). False and an emptied `output` when it cannot be found, does not exist or does not fit.
bool module_file_path(const void* module, char* output, std::size_t size);

// The running program's folder with "/" separators and a final "/". False when it cannot be found or does not
// fit `size`.
bool module_folder(char* output, std::size_t size);

// A file's size (low 32 bits, or all 64); -1 when it is not an existing file.
int32_t file_size(const char* path);
int64_t file_size64(const char* path);

// The position of an open file (low 32 bits, or all 64; 4294967295 when it cannot be told), and moving it to
// `position` from the start (false on failure).
int32_t file_position(std::FILE* file);
int64_t file_position64(std::FILE* file);
bool set_file_position(std::FILE* file, int64_t position);

// The long form of a path (the path itself on Linux) into `output`. Returns its length when it was written;
// length + 1 (nothing written) when it does not fit `size`; 0 when the path does not exist.
int32_t long_path_name(const char* short_path, char* output, std::size_t size);

// True when the tree under `folder` (ending with "/") holds only folders or nothing; false at the first file
// (a symbolic link counts as one) or when the folder cannot be listed.
bool tree_has_no_files(const char* folder);

// Creates a new folder "<temporary folder><tick count in hex>/" and writes its path into `output`. Returns the
// creation's outcome; false when the path does not fit `size`.
bool make_temp_folder(char* output, std::size_t size);

// output := "<Documents>/<name>/" (the Documents folder created when missing), or "/" when Documents is unknown.
void documents_subfolder(const char* name, std::string& output);

// Writes `length` bytes to a new file at `path`. True when the whole block was written.
bool save_buffer_to_file(const void* data, std::size_t length, const char* path);

// Empties `list`, then appends every match of the wildcard path ("." and ".." and folders included), as bare
// names or, with `full`, prefixed with the wildcard's folder part.
void list_matching_files(const char* wildcard_path, std::vector<std::string>& list, bool full);

// The double-byte unit view of a text: a byte below 0x80 is one unit, a byte of 0x80 or above and the next
// byte form one unit (low, high); such a byte just before the terminator ends the text. And back.
void text_to_units(const char* text, std::vector<uint16_t>& units);
void units_to_text(const std::vector<uint16_t>& units, std::string& text);
