// Drive, volume and disc routines of the file utilities. Linux has no drive letters, volume queries by
// letter or storage-bus queries, so those report their failure result; the disc-folder test works on paths.
#pragma once

#include <cstddef>
#include <cstdint>

// No drive letters: 0.
char cdrom_drive_letter(int32_t index);
char cdrom_drive_by_device(int32_t number);
// No volumes by letter: 0, or false with an emptied label.
uint32_t volume_serial(char drive_letter);
bool volume_label(char drive_letter, char* output, std::size_t size);
// No drives by letter: false, and both outputs (when given) 0.
bool disk_space(char drive_letter, uint64_t* free_bytes, uint64_t* total_bytes);
// No drives by letter: false.
bool is_hd_dvd_drive(char drive_letter);
bool is_bluray_drive(char drive_letter);
bool is_fat_volume(char drive_letter);
// No drives by letter: 0.
int32_t file_system_kind(char drive_letter);
// No drive types or storage-bus queries: false.
bool is_removable_drive(const char* path);
bool is_fixed_drive(const char* path);
bool query_storage_property(void* device, void* buffer);
bool is_internal_fixed_drive(const char* path);

// Tells a DVD folder (…/VIDEO_TS, 0) from a Blu-ray folder (…/BDMV, 2), ignoring case. With `strip` the disc
// folder's name is cut off `path`; otherwise a path that names neither becomes its "BDMV" sub-folder when that
// exists (result 2) or its "VIDEO_TS" sub-folder (result 0). `title` (or null, `title_size` bytes) receives the
// name of the folder holding the disc folder, empty for a root. `path` holds `path_size` bytes; an extension that
// does not fit leaves it unchanged.
int32_t disc_root_kind(char* path, std::size_t path_size, bool strip, char* title, std::size_t title_size);
