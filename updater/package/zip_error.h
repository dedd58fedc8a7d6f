// Error record of the package archive code: what went wrong in our terms, plus zlib's and the system's codes.
#pragma once

#include <string>

// What an archive operation failed on. Values are stable so tests and logs can name them.
enum class ZipErrorCode {
  ok = 0,
  invalid_argument,         // null entry/output, capacity below the entry's size, bad index
  open_failed,              // the file could not be opened or read (see system)
  not_a_file,               // the path names a folder, device or pipe, not a file
  file_too_large,           // 4 GiB or more: the format holds 32-bit offsets only
  not_empty,                // openFile on an archive that already holds entries
  no_end_record,            // no consistent end-of-central-directory record
  bad_central_directory,    // central directory outside the image or not made of whole headers
  bad_local_header,         // local header outside the image or with a wrong signature
  bad_entry_bounds,         // an entry's data reaches past the central directory
  short_encryption_header,  // encrypted entry shorter than its 12-byte header
  unsupported_method,       // neither stored (0) nor deflated (8)
  implausible_size,         // declared size the stored data cannot expand to
  out_of_memory,
  inflate_failed,       // zlib refused the stream (see zlib)
  truncated_data,       // the deflate stream ended before its end marker
  size_mismatch,        // decoded length differs from the declared size
  crc_mismatch,         // decoded bytes do not match the declared CRC-32
  deflate_failed,       // zlib could not compress (see zlib)
  no_target_path,       // writeFile without a path on an archive never opened
  write_failed,         // a write, flush, close or rename failed (see system)
  too_many_entries,     // more than 65535 entries or offsets beyond 4 GiB
  no_room,              // keep-size rewrite does not fit even after recompression
  missing_data,         // the entry's data block was released
  unsafe_name,          // entry name would leave the target folder or is no plain path
  overlapping_entries,  // two entries share bytes of the archive (a decompression bomb, or a damaged file)
  too_large_unpacked,   // the entries add up to more bytes than a package may unpack to
};

// One failure: our code, zlib's result (0 when zlib was not involved) and errno (0 when the system was not).
struct ZipError {
  ZipErrorCode code = ZipErrorCode::ok;
  int zlib = 0;
  int system = 0;
};

// Returns a short English name for the code ("crc_mismatch"); the text is static.
const char* zip_error_name(ZipErrorCode code);

// Returns "name (zlib N, errno M: text)" with the parts that are set; owned by the caller.
std::string describe(const ZipError& error);
