// Names and descriptions of package archive errors.
#include "updater/package/zip_error.h"

#include <cstring>

// The switch has no default, so a value outside the listed codes, such as one cast from an
// integer, reaches the "unknown" return below.
const char* zip_error_name(ZipErrorCode code) {
  switch (code) {
    case ZipErrorCode::ok:
      return "ok";
    case ZipErrorCode::invalid_argument:
      return "invalid_argument";
    case ZipErrorCode::open_failed:
      return "open_failed";
    case ZipErrorCode::not_a_file:
      return "not_a_file";
    case ZipErrorCode::file_too_large:
      return "file_too_large";
    case ZipErrorCode::not_empty:
      return "not_empty";
    case ZipErrorCode::no_end_record:
      return "no_end_record";
    case ZipErrorCode::bad_central_directory:
      return "bad_central_directory";
    case ZipErrorCode::bad_local_header:
      return "bad_local_header";
    case ZipErrorCode::bad_entry_bounds:
      return "bad_entry_bounds";
    case ZipErrorCode::short_encryption_header:
      return "short_encryption_header";
    case ZipErrorCode::unsupported_method:
      return "unsupported_method";
    case ZipErrorCode::implausible_size:
      return "implausible_size";
    case ZipErrorCode::out_of_memory:
      return "out_of_memory";
    case ZipErrorCode::inflate_failed:
      return "inflate_failed";
    case ZipErrorCode::truncated_data:
      return "truncated_data";
    case ZipErrorCode::size_mismatch:
      return "size_mismatch";
    case ZipErrorCode::crc_mismatch:
      return "crc_mismatch";
    case ZipErrorCode::deflate_failed:
      return "deflate_failed";
    case ZipErrorCode::no_target_path:
      return "no_target_path";
    case ZipErrorCode::write_failed:
      return "write_failed";
    case ZipErrorCode::too_many_entries:
      return "too_many_entries";
    case ZipErrorCode::no_room:
      return "no_room";
    case ZipErrorCode::missing_data:
      return "missing_data";
    case ZipErrorCode::unsafe_name:
      return "unsafe_name";
    case ZipErrorCode::overlapping_entries:
      return "overlapping_entries";
    case ZipErrorCode::too_large_unpacked:
      return "too_large_unpacked";
  }
  return "unknown";
}

std::string describe(const ZipError& error) {
  // Starts from the static name; the parenthesised part is added only when zlib or system is
  // nonzero.
  std::string text = zip_error_name(error.code);
  if (error.zlib != 0 || error.system != 0) {
    text += " (";
    if (error.zlib != 0) text += "zlib " + std::to_string(error.zlib);
    // The separator appears only when both codes are set. Examples: crc_mismatch alone gives
    // "crc_mismatch"; inflate_failed with zlib -3 gives "inflate_failed (zlib -3)"; adding errno 5
    // gives "inflate_failed (zlib -3, errno 5: ...)" with strerror's text in place of the dots.
    if (error.zlib != 0 && error.system != 0) text += ", ";
    // The strerror text depends on the platform's C library and locale, so logs should match on
    // the number.
    if (error.system != 0) text += "errno " + std::to_string(error.system) + ": " + std::strerror(error.system);
    text += ")";
  }
  return text;
}
