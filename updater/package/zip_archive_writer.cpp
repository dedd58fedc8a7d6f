// ZipArchive's writing side: adding and replacing entries, recompression and writing the archive file.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files/atomic_file.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_crc.h"
#include "updater/package/zip_format.h"

namespace zf = zip_format;

namespace {

// Scratch for recompress never starts below this size and only grows, so a run of small entries
// does not resize it each time.
constexpr size_t recompress_scratch = 1 << 20;
constexpr uint32_t filler_minimum = zf::local_header::size + 4;  // header plus its four-byte name "____"
// Largest offset or size the 32-bit fields of the format can record; writeFile refuses to go past
// it.
constexpr uint32_t max_offset = 0xFFFFFFFFu;

// True when the name needs more than ASCII; such names are written as UTF-8 and flagged so (bit 11).
bool needs_utf8_flag(const char* name, size_t length) {
  // Any byte with the high bit set is outside ASCII, so one such byte is enough to flag the whole
  // name.
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(name[i]) >= 0x80) return true;
  }
  return false;
}

// Bytes written after an entry's data; freeSpace and writeFile both use it, so the space counted
// and the bytes written agree.
uint32_t descriptor_size(const ZipEntry& entry) { return entry.hasDescriptor ? zf::data_descriptor::size : 0; }

}  // namespace

// Resetting job first means a folder leaves it with its input set and nothing else. Deflated bytes
// land in the work buffer, so job.output is only valid until the next ensureWorkBuffer call, and
// callers pass it to storeBytes before anything else can grow that buffer.
bool ZipArchive::compressInto(const uint8_t* data, uint32_t size, bool folder, DeflateJob& job) {
  job = DeflateJob{};
  job.input = data;
  job.input_length = size;
  if (folder) return true;  // a folder entry is stored with no bytes at all
  // An empty file still gets the (two-byte) empty deflate stream, so zip tools see a valid entry.
  job.output = ensureWorkBuffer(size);
  if (job.output == nullptr) return false;
  job.output_capacity = static_cast<uint32_t>(compressBound(size));
  if (!deflate_raw(job)) return fail(ZipErrorCode::deflate_failed, job.zlib_result);
  return true;
}

// out must hold job.produced bytes, plus the encryption header when encrypt is set. Encryption
// starts from a copy of keys_, the same starting point extractEntry decrypts from, so each entry
// can be decoded on its own.
void ZipArchive::storeBytes(const ZipEntry& entry, uint8_t* out, const DeflateJob& job, bool encrypt) {
  if (!encrypt) {
    if (job.produced > 0) std::memcpy(out, job.output, job.produced);
    return;
  }
  uint8_t header[zf::encryption_header_size];
  for (uint8_t& byte : header) byte = static_cast<uint8_t>(headerRandom_() >> 7);
  // The last header byte is what unzip checks a password against: the time's high byte when a data
  // descriptor follows (the CRC is not known up front then), the CRC's high byte otherwise.
  header[zf::encryption_header_size - 1] = (entry.flags & zf::flag_data_descriptor) != 0
                                               ? static_cast<uint8_t>(entry.dosTime >> 8)
                                               : static_cast<uint8_t>(entry.crc >> 24);
  PkKeys keys = keys_;
  for (uint32_t i = 0; i < zf::encryption_header_size; ++i) out[i] = pk_encrypt_byte(keys, header[i]);
  for (uint32_t i = 0; i < job.produced; ++i) {
    out[zf::encryption_header_size + i] = pk_encrypt_byte(keys, job.output[i]);
  }
}

// Mode 2 with a matching name returns replaceData's result, so the index is that of the existing
// entry. Otherwise a new entry gets one owned block laid out as [encryption header][deflated
// data][name]; for example, 80 deflated bytes and the name "a/b" give a block of header+83 bytes,
// with the name at offset header+80.
int ZipArchive::addEntry(const char* name, const uint8_t* data, uint32_t size, int mode, const FileTime* time) {
  if (name == nullptr || (size > 0 && data == nullptr)) return fail(ZipErrorCode::invalid_argument), -1;
  const size_t name_length = std::strlen(name);
  if (name_length > 0xFFFF) return fail(ZipErrorCode::invalid_argument), -1;
  if (mode == 2) {
    const int existing = findIndex(name);
    if (existing >= 0) return replaceData(existing, data, size);
  }

  ZipEntry entry;
  entry.setTime(time);
  entry.nameLength = static_cast<uint16_t>(name_length);
  // nameEndsWithSlash below reads the name, so it has to point somewhere before the block exists.
  entry.name = name;  // until the entry's block holds its own copy
  const bool folder = entry.nameEndsWithSlash() && size == 0;
  DeflateJob job;
  if (!compressInto(data, size, folder, job)) return -1;

  const uint32_t header = hasPassword_ ? zf::encryption_header_size : 0;
  uint8_t* block = allocateOwned(name_length + job.produced + header);
  if (block == nullptr) return fail(ZipErrorCode::out_of_memory), -1;
  entry.setData(job);
  entry.compressedSize = job.produced + header;
  // The flags are set before storeBytes because storeBytes picks the password check byte from the
  // data-descriptor flag; encrypted entries also get hasDescriptor, so writeFile emits the
  // descriptor that flag promises.
  if (hasPassword_) entry.flags = zf::flag_encrypted | zf::flag_data_descriptor;
  entry.hasDescriptor = hasPassword_ ? 1 : 0;
  if (needs_utf8_flag(name, name_length)) entry.flags |= zf::flag_utf8_name;
  storeBytes(entry, block, job, hasPassword_);
  std::memcpy(block + header + job.produced, name, name_length);
  entry.data = block;
  entry.name = name_length > 0 ? reinterpret_cast<const char*>(block + header + job.produced) : nullptr;
  entry.ownsData = 1;
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    // Gives back the block allocated above, so a failed add leaves no owned block that no entry
    // points to.
    ownedBuffers_.pop_back();
    return fail(ZipErrorCode::out_of_memory), -1;
  }
  return static_cast<int>(entries_.size()) - 1;
}

// The new bytes overwrite the entry's current block in place when it is at least as large (also
// when it lies in the file image); otherwise they go into a new owned block. The entry is changed
// only through the copy in updated, assigned at the end, so an early return leaves it as it was.
int ZipArchive::replaceData(int index, const uint8_t* data, uint32_t size) {
  ZipEntry* current = entryAt(index);
  if (current == nullptr || (size > 0 && data == nullptr)) return fail(ZipErrorCode::invalid_argument), -1;
  const bool folder = current->nameEndsWithSlash() && size == 0;
  DeflateJob job;
  if (!compressInto(data, size, folder, job)) return -1;

  // An encrypted entry stays encrypted behind a fresh header, so readers get the new bytes back either way.
  const bool encrypt = (current->flags & zf::flag_encrypted) != 0;
  ZipEntry updated = *current;
  updated.setData(job);
  updated.compressedSize = job.produced + (encrypt ? zf::encryption_header_size : 0);
  uint8_t* target = current->data;
  if (target == nullptr || current->compressedSize < updated.compressedSize) {
    target = allocateOwned(updated.compressedSize);
    if (target == nullptr) return fail(ZipErrorCode::out_of_memory), -1;
    updated.data = target;
    updated.ownsData = 1;
  }
  storeBytes(updated, target, job, encrypt);
  *current = updated;
  return index;
}

// Counts what a rewrite would spend on each surviving entry: a central header and name, plus a
// local header, name, data and any descriptor, which is exactly what writeFile emits. Example: a
// 5000-byte image whose entries need 4900 bytes, after the end record, gives 100.
int64_t ZipArchive::freeSpace() const {
  int64_t free = static_cast<int64_t>(imageSize_) - static_cast<int64_t>(zf::end_record::size);
  for (const ZipEntry& entry : entries_) {
    if (entry.deleted) continue;
    free -= zf::central_header::size + entry.nameLength;
    free -=
        zf::local_header::size + entry.nameLength + static_cast<int64_t>(entry.compressedSize) + descriptor_size(entry);
  }
  return free;
}

// Only entries still in the file image are tried, and the new bytes are written over the old ones
// in place. That fits only because the result is kept when strictly smaller. A failed extract or
// deflate skips the entry but still sets lastError.
void ZipArchive::recompress() {
  std::vector<uint8_t> scratch;
  for (ZipEntry& entry : entries_) {
    if (entry.ownsData || entry.compressedSize == 0 || entry.uncompressedSize == 0) continue;
    // A declared size that cannot come from the stored bytes would otherwise decide how far
    // scratch grows.
    if (!zip_size_is_plausible(entry)) continue;
    try {
      scratch.resize(std::max<size_t>({scratch.size(), recompress_scratch, compressBound(entry.uncompressedSize)}));
    } catch (const std::bad_alloc&) {
      fail(ZipErrorCode::out_of_memory);
      return;
    }
    // Capacity is exactly the declared size, so extractEntry's size check applies.
    if (!extractEntry(&entry, scratch.data(), entry.uncompressedSize)) continue;  // left as it is
    DeflateJob job;
    if (!compressInto(scratch.data(), entry.uncompressedSize, false, job)) continue;
    const bool encrypt = (entry.flags & zf::flag_encrypted) != 0;
    ZipEntry updated = entry;
    updated.setData(job);
    updated.compressedSize = job.produced + (encrypt ? zf::encryption_header_size : 0);
    if (updated.compressedSize >= entry.compressedSize) continue;
    storeBytes(updated, entry.data, job, encrypt);
    entry = updated;
  }
}

// Keep-size mode tries recompress once when the entries no longer fit, then gives up with no_room.
// Entry count and missing data are checked before the temporary file is opened.
bool ZipArchive::writeFile(const char* path) {
  const std::string target = path != nullptr ? std::string(path) : path_;
  if (target.empty()) return fail(ZipErrorCode::no_target_path);

  int64_t free = 0;
  if (keepSize_) {
    free = freeSpace();
    if (free < 0) {
      recompress();
      free = freeSpace();
    }
    if (free < 0) return fail(ZipErrorCode::no_room);
  }
  size_t count = 0;
  for (const ZipEntry& entry : entries_) {
    if (entry.deleted) continue;
    if (entry.compressedSize > 0 && entry.data == nullptr) return fail(ZipErrorCode::missing_data);
    ++count;
  }
  if (count > zf::max_entries) return fail(ZipErrorCode::too_many_entries);

  platform::AtomicFileWriter out(target);
  if (!out.open()) return fail(ZipErrorCode::write_failed, 0, out.error());

  for (ZipEntry& entry : entries_) {
    if (entry.deleted) continue;
    if (out.written() > max_offset) return fail(ZipErrorCode::too_many_entries);
    // Offsets are recorded as the data is written, before any central header is filled below.
    entry.localOffset = static_cast<uint32_t>(out.written());
    uint8_t header[zf::local_header::size];
    entry.fillLocalHeader(header);
    bool ok = out.write(header, sizeof header) && out.write(entry.name, entry.nameLength) &&
              out.write(entry.data, entry.compressedSize);
    if (ok && descriptor_size(entry) > 0) {
      // Flag bit 3 promises a descriptor after the data; standard tools look for one.
      namespace dd = zf::data_descriptor;
      uint8_t descriptor[dd::size];
      zf::put32(descriptor + dd::signature, dd::signature_value);
      zf::put32(descriptor + dd::crc, entry.crc);
      zf::put32(descriptor + dd::compressed_size, entry.compressedSize);
      zf::put32(descriptor + dd::uncompressed_size, entry.uncompressedSize);
      ok = out.write(descriptor, sizeof descriptor);
    }
    if (!ok) return fail(ZipErrorCode::write_failed, 0, out.error());
  }

  // The filler takes exactly the bytes freeSpace had left over: a local header, the four-byte name
  // and filler_data zeros. The file then ends at the opened file's size. When free is below
  // filler_minimum, no filler is written.
  if (keepSize_ && free >= filler_minimum) {
    // A stored entry of zeros that no directory lists pads the file back to its former size.
    const uint32_t filler_data = static_cast<uint32_t>(free) - filler_minimum;
    // The extra byte keeps the buffer non-empty when filler_data is 0. Slices are at most 64
    // KiB+1, so a large filler needs no block of its own size.
    std::vector<uint8_t> zeros(std::min<size_t>(filler_data, 1 << 16) + 1, 0);
    uint32_t crc = 0;
    // The CRC is computed in a first pass because it goes into the local header, which is written
    // before the zeros.
    for (uint32_t left = filler_data; left > 0;) {
      const uint32_t slice = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
      crc = crc32_update(crc, zeros.data(), slice);
      left -= slice;
    }
    ZipEntry filler;
    filler.crc = crc;
    filler.compressedSize = filler_data;
    filler.uncompressedSize = filler_data;
    filler.nameLength = 4;
    uint8_t header[zf::local_header::size];
    filler.fillLocalHeader(header);
    bool ok = out.write(header, sizeof header) && out.write("____", 4);
    for (uint32_t left = filler_data; ok && left > 0;) {
      const uint32_t slice = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
      ok = out.write(zeros.data(), slice);
      left -= slice;
    }
    if (!ok) return fail(ZipErrorCode::write_failed, 0, out.error());
  }

  // The directory starts after the filler, and no central header names the filler, so readers
  // never list it.
  const uint64_t directory_offset = out.written();
  for (const ZipEntry& entry : entries_) {
    if (entry.deleted) continue;
    uint8_t header[zf::central_header::size];
    entry.fillCentralHeader(header);
    if (!out.write(header, sizeof header) || !out.write(entry.name, entry.nameLength)) {
      return fail(ZipErrorCode::write_failed, 0, out.error());
    }
  }
  const uint64_t directory_size = out.written() - directory_offset;
  if (directory_offset > max_offset || directory_size > max_offset) return fail(ZipErrorCode::too_many_entries);

  namespace er = zf::end_record;
  uint8_t record[er::size] = {};
  zf::put32(record + er::signature, er::signature_value);
  // count was already checked against zf::max_entries, so it fits the 16-bit fields.
  zf::put16(record + er::entries_on_disk, static_cast<uint16_t>(count));
  zf::put16(record + er::total_entries, static_cast<uint16_t>(count));
  zf::put32(record + er::directory_size, static_cast<uint32_t>(directory_size));
  zf::put32(record + er::directory_offset, static_cast<uint32_t>(directory_offset));
  // The end record goes last; commit is what puts the file at target.
  if (!out.write(record, sizeof record) || !out.commit()) return fail(ZipErrorCode::write_failed, 0, out.error());
  return true;
}

// The owned block is found by the entry's data pointer. Entries made by addEntry carry their name
// in that same block, so the name has to move out before the block is erased.
void ZipArchive::releaseEntryData(int index) {
  ZipEntry* entry = entryAt(index);
  if (entry == nullptr || !entry->ownsData) return;
  auto owned = std::find_if(ownedBuffers_.begin(), ownedBuffers_.end(),
                            [&](const OwnedBuffer& b) { return b.block.get() == entry->data; });
  if (owned == ownedBuffers_.end()) return;
  const uint8_t* begin = owned->block.get();
  const auto* name = reinterpret_cast<const uint8_t*>(entry->name);
  if (name != nullptr && name >= begin && name < begin + owned->size) {
    // The name shares the block: keep a copy of its own so the entry can still be found by name.
    const size_t at = static_cast<size_t>(owned - ownedBuffers_.begin());
    uint8_t* copy = allocateOwned(entry->nameLength);
    // When the name cannot be copied, the entry keeps its block and stays unchanged.
    if (copy == nullptr) return;
    owned = ownedBuffers_.begin() + static_cast<std::ptrdiff_t>(at);
    std::memcpy(copy, name, entry->nameLength);
    entry->name = reinterpret_cast<const char*>(copy);
  }
  // Erasing moves the other OwnedBuffer elements but not the blocks they hold, so other entries'
  // pointers stay valid.
  ownedBuffers_.erase(owned);
  entry->data = nullptr;
  entry->ownsData = 0;
}
