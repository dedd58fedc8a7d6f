// One entry of a package archive's table, and the operations on a single entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater/package/zip_dos_time.h"

struct DeflateJob;

// One central-directory entry. The archive's table holds these by value; name and data point into the archive's
// file image or into a block the archive allocated for the entry, and stay valid until the archive is destroyed
// (or releaseEntryData frees the entry's block).
struct ZipEntry {
  uint32_t localOffset = 0;  // offset of the local header in the archive written last; 0 after reading
  uint16_t method = 0;       // 0 stored, 8 deflated
  uint16_t nameLength = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;             // CRC-32 of the uncompressed data
  uint32_t compressedSize = 0;  // stored bytes, the 12-byte encryption header included
  uint32_t uncompressedSize = 0;
  const char* name = nullptr;  // nameLength bytes, not terminated; null when nameLength is 0
  uint8_t* data = nullptr;     // compressedSize bytes
  uint16_t flags = 0;          // bit 0 encrypted, bit 3 data descriptor follows the data
  uint8_t deleted = 0;         // 1 = marked deleted; the entry keeps its index
  uint8_t ownsData = 0;        // 1 when data and name lie in a block the archive allocated for this entry
  uint8_t hasDescriptor = 0;   // 1 when a data descriptor follows the data (as read, or as it will be written)

  // Copies the name into buffer and terminates it. Returns false for an empty name (capacity unchanged) or when
  // capacity is below nameLength + 1 (capacity then set to nameLength + 1).
  bool getName(char* buffer, size_t& capacity) const;

  // Returns true for a folder entry: a name ending with "/" and no uncompressed bytes.
  bool isFolder() const;

  // Returns true when crc equals value.
  bool crcEquals(uint32_t value) const { return crc == value; }

  // Sets dosTime/dosDate from time, taken as it stands, or from the local time now when time is null.
  // A time the DOS format cannot hold (before 1980) leaves both fields as they were.
  void setTime(const FileTime* time);

  // Takes crc, both sizes and method from a finished deflate job (data and flags are left alone).
  void setData(const DeflateJob& job);

  // Fills the 30-byte local header of this entry.
  void fillLocalHeader(uint8_t* record) const;

  // Fills the 46-byte central directory header of this entry.
  void fillCentralHeader(uint8_t* record) const;

  // Returns true when the name ends with "/" (whatever the size).
  bool nameEndsWithSlash() const { return nameLength > 0 && name != nullptr && name[nameLength - 1] == '/'; }
};
