// CRC-32 through zlib; zlib's table is the one the PKWARE key schedule is defined with.
#include "updater/package/zip_crc.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

uint32_t crc32_of(const uint8_t* data, size_t length) { return crc32_update(0, data, length); }

uint32_t crc32_update(uint32_t start, const uint8_t* data, size_t length) {
  uLong crc = start;
  // zlib takes uInt lengths; feed large buffers in slices so nothing is cut off.
  while (data != nullptr && length > 0) {
    const size_t slice = std::min<size_t>(length, std::numeric_limits<uInt>::max());
    crc = crc32(crc, data, static_cast<uInt>(slice));
    data += slice;
    length -= slice;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t crc32_step(uint32_t crc, uint8_t byte) {
  static const z_crc_t* const table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ byte) & 0xff]) ^ (crc >> 8);
}
