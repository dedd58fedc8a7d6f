// Operations on one zip entry: name access, times, and its two header records.
#include "updater/package/zip_entry.h"

#include <cstring>

#include "updater/package/zip_crc.h"
#include "updater/package/zip_deflate.h"
#include "updater/package/zip_format.h"

namespace zf = zip_format;

// The empty check comes first, so an empty name leaves capacity alone; otherwise a null buffer
// works as a size query. Example: "docs/a.txt", 10 bytes, needs capacity 11.
bool ZipEntry::getName(char* buffer, size_t& capacity) const {
  if (nameLength == 0 || name == nullptr) return false;
  if (buffer == nullptr || capacity < static_cast<size_t>(nameLength) + 1) {
    capacity = static_cast<size_t>(nameLength) + 1;
    return false;
  }
  std::memcpy(buffer, name, nameLength);
  buffer[nameLength] = '\0';
  return true;
}

// A name ending in "/" that carries data is not a folder.
bool ZipEntry::isFolder() const { return nameEndsWithSlash() && uncompressedSize == 0; }

void ZipEntry::setTime(const FileTime* time) {
  const FileTime when = time != nullptr ? *time : local_time_now();
  // The result of file_time_to_dos is ignored; on false dosDate and dosTime keep their earlier
  // values.
  file_time_to_dos(when, dosDate, dosTime);  // before 1980: keeps the previous values
}

void ZipEntry::setData(const DeflateJob& job) {
  crc = crc32_of(job.input, job.input_length);
  compressedSize = job.produced;
  uncompressedSize = job.input_length;
  // Only a folder name with no input is marked stored; an empty file is still deflated, into the
  // two-byte empty stream.
  method = nameEndsWithSlash() && job.input_length == 0 ? zf::method_stored : zf::method_deflated;
}

void ZipEntry::fillLocalHeader(uint8_t* record) const {
  namespace lh = zf::local_header;
  // record must hold at least 30 bytes; zeroing covers every field left at 0, and the name bytes
  // that follow the header are not written here.
  std::memset(record, 0, lh::size);
  zf::put32(record + lh::signature, lh::signature_value);
  zf::put16(record + lh::version_needed, zf::version_20);
  zf::put16(record + lh::flags, flags);
  zf::put16(record + lh::method, method);
  zf::put16(record + lh::time, dosTime);
  zf::put16(record + lh::date, dosDate);
  zf::put32(record + lh::crc, crc);
  zf::put32(record + lh::compressed_size, compressedSize);
  zf::put32(record + lh::uncompressed_size, uncompressedSize);
  zf::put16(record + lh::name_length, nameLength);
  // No extra field is written, so the name follows these 30 bytes directly.
  zf::put16(record + lh::extra_length, 0);
}

void ZipEntry::fillCentralHeader(uint8_t* record) const {
  namespace ch = zf::central_header;
  std::memset(record, 0, ch::size);
  zf::put32(record + ch::signature, ch::signature_value);
  // A UTF-8 name is marked as made on NTFS: Debian's unzip converts names made on FAT from the OEM code page
  // even when flag bit 11 says they are UTF-8, which would mangle them.
  const bool utf8 = (flags & zf::flag_utf8_name) != 0;
  // Example: a UTF-8 name gives 20 | (11 << 8) = 0x0B14; any other name gives 20, with host byte
  // 0.
  zf::put16(record + ch::version_made_by, static_cast<uint16_t>(zf::version_20 | (utf8 ? zf::host_ntfs << 8 : 0)));
  zf::put16(record + ch::version_needed, zf::version_20);
  zf::put16(record + ch::flags, flags);
  zf::put16(record + ch::method, method);
  zf::put16(record + ch::time, dosTime);
  zf::put16(record + ch::date, dosDate);
  zf::put32(record + ch::crc, crc);
  zf::put32(record + ch::compressed_size, compressedSize);
  zf::put32(record + ch::uncompressed_size, uncompressedSize);
  zf::put16(record + ch::name_length, nameLength);
  zf::put16(record + ch::extra_length, 0);
  zf::put16(record + ch::comment_length, 0);
  zf::put16(record + ch::disk_start, 0);
  zf::put16(record + ch::internal_attributes, 0);
  // DOS/Windows attribute bits in the low byte: the directory bit for folders, the archive bit for
  // everything else.
  zf::put32(record + ch::external_attributes, isFolder() ? zf::attribute_directory : zf::attribute_archive);
  // localOffset must already hold the offset for the archive being written; the header copies it
  // as it stands.
  zf::put32(record + ch::local_offset, localOffset);
}
