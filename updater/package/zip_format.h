// Byte layouts of the zip records we read and write, with little-endian helpers; written once, checked by
// static_assert.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_format {

// Little-endian field access on a byte image; callers have checked that the bytes lie inside it.
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Local file header: 30 bytes, then name and extra field.
namespace local_header {
constexpr uint32_t signature_value = 0x04034b50;
constexpr size_t signature = 0, version_needed = 4, flags = 6, method = 8, time = 10, date = 12, crc = 14,
                 compressed_size = 18, uncompressed_size = 22, name_length = 26, extra_length = 28, size = 30;
static_assert(version_needed == signature + 4 && flags == version_needed + 2 && method == flags + 2);
static_assert(time == method + 2 && date == time + 2 && crc == date + 2 && compressed_size == crc + 4);
static_assert(uncompressed_size == compressed_size + 4 && name_length == uncompressed_size + 4);
static_assert(extra_length == name_length + 2 && size == extra_length + 2);
}  // namespace local_header

// Central directory header: 46 bytes, then name, extra field and comment.
namespace central_header {
constexpr uint32_t signature_value = 0x02014b50;
constexpr size_t signature = 0, version_made_by = 4, version_needed = 6, flags = 8, method = 10, time = 12, date = 14,
                 crc = 16, compressed_size = 20, uncompressed_size = 24, name_length = 28, extra_length = 30,
                 comment_length = 32, disk_start = 34, internal_attributes = 36, external_attributes = 38,
                 local_offset = 42, size = 46;
static_assert(version_made_by == signature + 4 && version_needed == version_made_by + 2 && flags == version_needed + 2);
static_assert(method == flags + 2 && time == method + 2 && date == time + 2 && crc == date + 2);
static_assert(compressed_size == crc + 4 && uncompressed_size == compressed_size + 4);
static_assert(name_length == uncompressed_size + 4 && extra_length == name_length + 2);
static_assert(comment_length == extra_length + 2 && disk_start == comment_length + 2);
static_assert(internal_attributes == disk_start + 2 && external_attributes == internal_attributes + 2);
static_assert(local_offset == external_attributes + 4 && size == local_offset + 4);
}  // namespace central_header

// End of central directory record: 22 bytes, then the archive comment.
namespace end_record {
constexpr uint32_t signature_value = 0x06054b50;
constexpr size_t signature = 0, disk_number = 4, directory_disk = 6, entries_on_disk = 8, total_entries = 10,
                 directory_size = 12, directory_offset = 16, comment_length = 20, size = 22;
constexpr size_t max_comment = 0xFFFF;
static_assert(disk_number == signature + 4 && directory_disk == disk_number + 2);
static_assert(entries_on_disk == directory_disk + 2 && total_entries == entries_on_disk + 2);
static_assert(directory_size == total_entries + 2 && directory_offset == directory_size + 4);
static_assert(comment_length == directory_offset + 4 && size == comment_length + 2);
}  // namespace end_record

// Data descriptor that follows the data of an entry whose flag bit 3 is set (with its optional signature).
namespace data_descriptor {
constexpr uint32_t signature_value = 0x08074b50;
constexpr size_t signature = 0, crc = 4, compressed_size = 8, uncompressed_size = 12, size = 16;
static_assert(crc == signature + 4 && compressed_size == crc + 4);
static_assert(uncompressed_size == compressed_size + 4 && size == uncompressed_size + 4);
}  // namespace data_descriptor

constexpr uint16_t flag_encrypted = 0x0001;
constexpr uint16_t flag_data_descriptor = 0x0008;
constexpr uint16_t flag_utf8_name = 0x0800;  // name (and comment) are UTF-8
constexpr uint16_t method_stored = 0;
constexpr uint16_t method_deflated = 8;
constexpr uint16_t version_20 = 20;
constexpr uint16_t host_ntfs = 11;  // high byte of "version made by": the names and attributes come from NTFS
constexpr uint32_t attribute_directory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY, what Windows tools expect
constexpr uint32_t attribute_archive = 0x20;    // FILE_ATTRIBUTE_ARCHIVE
constexpr uint32_t encryption_header_size = 12;
constexpr uint32_t max_entries = 0xFFFF;

}  // namespace zip_format
