// ZipArchive: one package archive held in memory, with a stable-index entry table; reads, changes and writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "updater/package/zip_deflate.h"
#include "updater/package/zip_entry.h"
#include "updater/package/zip_error.h"
#include "updater/package/zip_pkcrypt.h"

// Reads the whole archive into one image and keeps a table of its entries; entries can be looked up, decoded,
// marked deleted, added or replaced, and the table written back as an archive. Non-copyable; one thread at a time.
// Every failure is reported through the result, and lastError() then tells what failed (zlib and errno included).
class ZipArchive {
 public:
  // An archive with an empty table. With a password (even "") added entries are encrypted and keys are prepared
  // from it; without one entries are written in the clear.
  explicit ZipArchive(const char* password = nullptr);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Frees every block the archive owns and empties the table. The archive is not used again afterwards.
  void close();

  // ---- reading ----

  // Reads and parses the file at path. Returns false (table left empty) when the table already holds entries,
  // the path names no regular file (not_a_file), the file cannot be read (open_failed), is 4 GiB or larger,
  // or any offset, size or signature in it is inconsistent.
  bool openFile(const char* path);

  // Loads a whole regular file. Returns a block owned by the archive (freed on close) and stores its size in
  // *size; null when the path is no regular file, the file cannot be read whole, or is 4 GiB or larger.
  uint8_t* readImage(const char* path, uint32_t* size);

  // Builds the entry table from an image. An image handed in directly stays the caller's and must outlive the
  // archive; entries point into it. Bytes after the end record are allowed. Returns false, with the table
  // unchanged, when the image is not a consistent archive (every central header, local header and data range
  // is checked against the image) or two entries share bytes (overlapping_entries).
  bool parse(uint8_t* image, uint32_t size);

  // Decodes one entry into output. Returns true only when the whole stream decoded to exactly uncompressedSize
  // bytes whose CRC-32 matches; false when an argument is missing, capacity is below the size, the method is
  // neither stored nor deflated, or the data is truncated, corrupt or lies about its size. output may be null
  // for an entry of size 0. On false, output may hold a partial result that must not be used.
  bool extractEntry(const ZipEntry* entry, uint8_t* output, uint32_t capacity);

  // Returns the lowest index of a non-deleted entry whose name equals name ignoring ASCII case; -1 when none.
  int findIndex(const char* name) const;

  // Returns the entry found by findIndex (and stores its index in *index when given); null when none.
  // The pointer is valid until the next entry is added.
  ZipEntry* find(const char* name, int* index = nullptr);

  // Returns the entry at index; null below 0 or at/after the entry count.
  ZipEntry* entryAt(int index);
  const ZipEntry* entryAt(int index) const;

  // Returns the number of entries in the table, deleted ones included.
  int entryCount() const { return static_cast<int>(entries_.size()); }

  // Calls callback for every entry in index order, deleted ones included; stops when it returns 0.
  void forEach(const std::function<int(ZipEntry&)>& callback);

  // Marks the entry deleted (it keeps its index). Returns false for an index out of range.
  bool deleteAt(int index);

  // Marks the entry found by findIndex deleted. Returns false when the name is not found.
  bool deleteEntry(const char* name);

  // Returns whether writeFile keeps the opened file's size (see setKeepSize).
  bool keepsSize() const { return keepSize_; }

  // Makes writeFile rewrite the archive at the size of the opened file, padded with a filler record.
  void setKeepSize(bool keep) { keepSize_ = keep; }

  // Returns the scratch block grown to at least compressBound(n) bytes; null when it cannot grow.
  // Owned by the archive; valid until the next call that grows it.
  uint8_t* ensureWorkBuffer(uint32_t n);

  // ---- writing ----

  // Adds an entry with name and size bytes of data, deflated (a name ending in "/" with size 0 is a stored
  // folder entry), encrypted when the archive has a password. Mode 2 replaces the data of an entry of the same
  // name instead when there is one. time null means the local time now. Returns the entry's index, or -1 when
  // the name is missing or longer than 65535 bytes, the table is full, compression or allocation failed.
  int addEntry(const char* name, const uint8_t* data, uint32_t size, int mode, const FileTime* time);

  // Replaces the data of the entry at index (kept encrypted when it was). Returns index, or -1 when the index
  // is out of range or compression/allocation failed (the entry is then unchanged).
  int replaceData(int index, const uint8_t* data, uint32_t size);

  // Writes every non-deleted entry as an archive to path (or, when path is null, to the path of the opened
  // file), through a temporary file that is renamed into place only after every write and the close
  // succeeded. Returns false when there is no target, a write fails (the target is then untouched), there are
  // more than 65535 entries or 4 GiB, or a keep-size rewrite does not fit even after recompression.
  bool writeFile(const char* path);

  // Returns the bytes by which the non-deleted entries fall short of the opened file's size (negative when
  // they no longer fit).
  int64_t freeSpace() const;

  // Deflates again the entries that still lie in the file image, where that makes them smaller.
  void recompress();

  // Frees the entry's own block (the name is kept in a block of its own so the entry can still be found).
  // Does nothing for an index out of range or an entry that points into the file image.
  void releaseEntryData(int index);

  // Returns the failure of the last operation that failed (code ok when none has).
  const ZipError& lastError() const { return lastError_; }

  // Returns the path of the opened file; empty when none was opened.
  const std::string& path() const { return path_; }

  // Returns true when a password (even "") was given at construction.
  bool hasPassword() const { return hasPassword_; }

 private:
  struct OwnedBuffer {
    std::unique_ptr<uint8_t[]> block;
    size_t size = 0;
  };

  bool fail(ZipErrorCode code, int zlib = 0, int system = 0);
  uint8_t* allocateOwned(size_t size);
  bool compressInto(const uint8_t* data, uint32_t size, bool folder, DeflateJob& job);
  void storeBytes(const ZipEntry& entry, uint8_t* out, const DeflateJob& job, bool encrypt);

  std::vector<ZipEntry> entries_;
  std::vector<OwnedBuffer> ownedBuffers_;
  std::string path_;
  std::vector<uint8_t> workBuffer_;
  uint32_t imageSize_ = 0;
  bool keepSize_ = false;
  bool hasPassword_ = false;
  PkKeys keys_;
  std::minstd_rand headerRandom_{1};  // fixed seed: archives written twice come out byte-identical
  ZipError lastError_;
};

// Returns true when a declared uncompressed size can come out of the entry's stored bytes (stored entries: equal;
// deflated: within deflate's largest expansion ratio). Keeps a lying header from steering an allocation.
bool zip_size_is_plausible(const ZipEntry& entry);
