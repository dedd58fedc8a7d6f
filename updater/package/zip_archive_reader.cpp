// ZipArchive's reading side: loading the file image, checking and parsing its directory, decoding entries.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/files/bounded_read.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_crc.h"
#include "updater/package/zip_format.h"
#include "updater/package/zip_inflate.h"

namespace zf = zip_format;

namespace {

constexpr size_t max_image_size = 0xFFFFFFFFu;  // offsets in the format are 32 bits wide

// Finds the end record. First choice: the last signature whose record, with its declared comment, ends exactly at
// the end of the image, so a comment that happens to hold the signature bytes cannot pose as the record. When
// bytes follow the archive (as other tools accept), the last signature whose record lies inside the image and
// whose central directory lies before it.
bool find_end_record(const uint8_t* image, size_t size, size_t& position) {
  namespace er = zf::end_record;
  if (size < er::size) return false;
  const size_t last = size - er::size;
  // The record sits in the last 64 KiB plus its own size, where unzip and Python's zipfile look for it too.
  const size_t first = last > er::max_comment ? last - er::max_comment : 0;
  bool found_with_trailer = false;
  size_t with_trailer = 0;
  for (size_t p = last + 1; p-- > first;) {
    if (zf::get32(image + p + er::signature) != er::signature_value) continue;
    const uint64_t end = p + er::size + zf::get16(image + p + er::comment_length);
    if (end == size) {
      position = p;
      return true;
    }
    const uint64_t directory_end =
        static_cast<uint64_t>(zf::get32(image + p + er::directory_offset)) + zf::get32(image + p + er::directory_size);
    if (!found_with_trailer && end < size && directory_end <= p) {
      found_with_trailer = true;
      with_trailer = p;
    }
  }
  if (!found_with_trailer) return false;
  position = with_trailer;
  return true;
}

// True when the bytes at `at` (`room` of them before the central directory) are a data descriptor, with its
// signature, carrying `crc`. Archives whose flag bit 3 promises a descriptor that is not there (the
// descriptor-less layout of packages already published) are read as they stand, and a rewrite keeps them so: at
// their former size.
bool descriptor_follows(const uint8_t* at, uint64_t room, uint32_t crc) {
  namespace dd = zf::data_descriptor;
  if (room >= dd::size && zf::get32(at + dd::signature) == dd::signature_value && zf::get32(at + dd::crc) == crc) {
    return true;
  }
  return false;
}

// The bytes an entry occupies: its local header up to the end of its data.
struct EntrySpan {
  uint64_t begin;
  uint64_t end;
};

// True when no two spans share a byte. Entries that share data would unpack the same bytes many times over.
bool spans_are_disjoint(std::vector<EntrySpan>& spans) {
  std::sort(spans.begin(), spans.end(), [](const EntrySpan& a, const EntrySpan& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return false;
  }
  return true;
}

}  // namespace

uint8_t* ZipArchive::readImage(const char* path, uint32_t* size) {
  if (path == nullptr) {
    fail(ZipErrorCode::invalid_argument);
    return nullptr;
  }
  // A regular file asks for its block once; only one that holds more than its size told makes it grow.
  OwnedBuffer image;
  const auto resize = [&image](size_t bytes) -> uint8_t* {
    if (!image.block || bytes > image.size) {
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
      if (!grown) return nullptr;
      if (image.block) std::memcpy(grown.get(), image.block.get(), image.size);
      image.block = std::move(grown);
    }
    image.size = bytes;
    return image.block.get();
  };
  size_t length = 0;
  const platform::FileResult read = platform::read_whole_file(path, max_image_size, resize, &length);
  switch (read.status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::not_a_file:
      fail(ZipErrorCode::not_a_file, 0, read.error());
      return nullptr;
    case platform::FileStatus::too_large:
      fail(ZipErrorCode::file_too_large);
      return nullptr;
    case platform::FileStatus::no_memory:
      fail(ZipErrorCode::out_of_memory, 0, read.error());
      return nullptr;
    default:
      fail(ZipErrorCode::open_failed, 0, read.error());
      return nullptr;
  }
  uint8_t* const block = image.block.get();
  try {
    ownedBuffers_.push_back(std::move(image));
  } catch (const std::bad_alloc&) {
    fail(ZipErrorCode::out_of_memory, 0, ENOMEM);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(length);
  return block;
}

bool ZipArchive::openFile(const char* path) {
  if (!entries_.empty()) return fail(ZipErrorCode::not_empty);
  uint32_t size = 0;
  uint8_t* image = readImage(path, &size);
  if (image == nullptr) return false;
  path_ = path;
  if (!parse(image, size)) {
    // Nothing points into a refused image: give its memory back now.
    ownedBuffers_.pop_back();
    imageSize_ = 0;
    path_.clear();
    return false;
  }
  return true;
}

bool ZipArchive::parse(uint8_t* image, uint32_t size) {
  if (image == nullptr || size <= 4) return fail(ZipErrorCode::no_end_record);
  size_t record = 0;
  if (!find_end_record(image, size, record)) return fail(ZipErrorCode::no_end_record);

  namespace er = zf::end_record;
  namespace ch = zf::central_header;
  namespace lh = zf::local_header;
  const uint16_t on_disk = zf::get16(image + record + er::entries_on_disk);
  const uint64_t directory_size = zf::get32(image + record + er::directory_size);
  const uint64_t directory_offset = zf::get32(image + record + er::directory_offset);
  if (directory_offset + directory_size > record) return fail(ZipErrorCode::bad_central_directory);

  std::vector<ZipEntry> table;
  std::vector<EntrySpan> spans;
  try {
    table.reserve(std::clamp<size_t>(on_disk, 80, 1000) + 10);
    spans.reserve(table.capacity());
  } catch (const std::bad_alloc&) {
    return fail(ZipErrorCode::out_of_memory);
  }
  const uint64_t directory_end = directory_offset + directory_size;
  uint64_t at = directory_offset;
  while (at < directory_end) {
    const uint8_t* header = image + at;
    if (directory_end - at < ch::size || zf::get32(header + ch::signature) != ch::signature_value) {
      return fail(ZipErrorCode::bad_central_directory);
    }
    ZipEntry entry;
    entry.flags = zf::get16(header + ch::flags);
    entry.method = zf::get16(header + ch::method);
    entry.dosTime = zf::get16(header + ch::time);
    entry.dosDate = zf::get16(header + ch::date);
    entry.crc = zf::get32(header + ch::crc);
    entry.compressedSize = zf::get32(header + ch::compressed_size);
    entry.uncompressedSize = zf::get32(header + ch::uncompressed_size);
    entry.nameLength = zf::get16(header + ch::name_length);
    const uint64_t header_length =
        ch::size + entry.nameLength + zf::get16(header + ch::extra_length) + zf::get16(header + ch::comment_length);
    if (directory_end - at < header_length) return fail(ZipErrorCode::bad_central_directory);

    // Entry data must lie between its local header and the central directory.
    const uint64_t local = zf::get32(header + ch::local_offset);
    if (local + lh::size > directory_offset) return fail(ZipErrorCode::bad_local_header);
    const uint8_t* local_header = image + local;
    if (zf::get32(local_header + lh::signature) != lh::signature_value) {
      return fail(ZipErrorCode::bad_local_header);
    }
    const uint64_t data_offset =
        local + lh::size + zf::get16(local_header + lh::name_length) + zf::get16(local_header + lh::extra_length);
    if (data_offset + entry.compressedSize > directory_offset) return fail(ZipErrorCode::bad_entry_bounds);
    if ((entry.flags & zf::flag_encrypted) != 0 && entry.compressedSize < zf::encryption_header_size) {
      return fail(ZipErrorCode::short_encryption_header);
    }
    entry.name = entry.nameLength > 0 ? reinterpret_cast<const char*>(header + ch::size) : nullptr;
    entry.data = image + data_offset;
    const uint64_t data_end = data_offset + entry.compressedSize;
    entry.hasDescriptor = (entry.flags & zf::flag_data_descriptor) != 0 &&
                          descriptor_follows(image + data_end, directory_offset - data_end, entry.crc);
    try {
      table.push_back(entry);
      spans.push_back(EntrySpan{local, data_end + (entry.hasDescriptor ? zf::data_descriptor::size : 0)});
    } catch (const std::bad_alloc&) {
      return fail(ZipErrorCode::out_of_memory);
    }
    at += header_length;
  }
  if (!spans_are_disjoint(spans)) return fail(ZipErrorCode::overlapping_entries);
  try {
    entries_.insert(entries_.end(), table.begin(), table.end());
  } catch (const std::bad_alloc&) {
    return fail(ZipErrorCode::out_of_memory);
  }
  imageSize_ = size;
  return true;
}

bool ZipArchive::extractEntry(const ZipEntry* entry, uint8_t* output, uint32_t capacity) {
  if (entry == nullptr) return fail(ZipErrorCode::invalid_argument);
  if (entry->uncompressedSize > 0 && (output == nullptr || capacity < entry->uncompressedSize)) {
    return fail(ZipErrorCode::invalid_argument);
  }
  if (entry->compressedSize > 0 && entry->data == nullptr) return fail(ZipErrorCode::missing_data);
  if (entry->method != zf::method_stored && entry->method != zf::method_deflated) {
    return fail(ZipErrorCode::unsupported_method);
  }
  const bool encrypted = (entry->flags & zf::flag_encrypted) != 0;
  if (encrypted && entry->compressedSize < zf::encryption_header_size) {
    return fail(ZipErrorCode::short_encryption_header);
  }
  if (!zip_size_is_plausible(*entry)) return fail(ZipErrorCode::implausible_size);

  const uint8_t* source = entry->data;
  uint32_t length = entry->compressedSize;
  if (encrypted) {
    // Every entry starts from the keys as they stand after the password; the image stays unchanged.
    uint8_t* plain = ensureWorkBuffer(length);
    if (plain == nullptr) return false;
    PkKeys keys = keys_;
    for (uint32_t i = 0; i < length; ++i) plain[i] = pk_decrypt_byte(keys, entry->data[i]);
    source = plain + zf::encryption_header_size;
    length -= zf::encryption_header_size;
  }

  if (entry->method == zf::method_stored) {
    // Check before copying, so a damaged stored entry leaves the output untouched.
    if (crc32_of(source, length) != entry->crc) return fail(ZipErrorCode::crc_mismatch);
    if (length > 0) std::memcpy(output, source, length);
    return true;
  }

  InflateJob job;
  job.output = entry->uncompressedSize > 0 ? output : nullptr;
  job.output_capacity = entry->uncompressedSize;  // the declared size, so a longer stream shows up
  job.input = source;
  job.input_length = length;
  if (!inflate_raw(job)) {
    if (job.overflow) return fail(ZipErrorCode::size_mismatch, job.zlib_result);
    if (job.zlib_result == Z_OK || job.zlib_result == Z_BUF_ERROR) {
      return fail(ZipErrorCode::truncated_data, job.zlib_result);
    }
    return fail(ZipErrorCode::inflate_failed, job.zlib_result);
  }
  if (job.produced != entry->uncompressedSize) return fail(ZipErrorCode::size_mismatch);
  if (crc32_of(output, job.produced) != entry->crc) return fail(ZipErrorCode::crc_mismatch);
  return true;
}
