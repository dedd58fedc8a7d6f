// CRC-32 as zip uses it: whole buffers through zlib, and the single-byte step of the PKWARE key schedule.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-32 (zip/zlib polynomial, starting from 0) of length bytes; 0 for an empty or null buffer.
uint32_t crc32_of(const uint8_t* data, size_t length);

// Returns crc (a CRC-32 of earlier bytes, 0 to start) continued over length more bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// Returns the CRC-32 register after feeding one byte: table[(crc ^ byte) & 0xff] ^ (crc >> 8), without the
// final inversion, as the traditional zip encryption defines it.
uint32_t crc32_step(uint32_t crc, uint8_t byte);
