// String utilities of the updater: blanks and trimming, ASCII case, safe file names, slashes, hex, byte search.
//
// Free functions over 8-bit zero-terminated texts and caller-supplied buffers; none allocates, throws or logs.
#pragma once

#include <cstddef>
#include <cstdint>

// True for exactly space, tab, CR and LF.
bool is_blank_char(unsigned char c);

// Removes leading and trailing blanks in place; blanks between other characters stay. Null is ignored.
void trim_in_place(char* text);

// "a".."z" to "A".."Z" (and back for ascii_lower); every other byte is returned unchanged.
unsigned char ascii_upper(unsigned char c);
unsigned char ascii_lower(unsigned char c);

// True for 0x81..0xFE, the lead-byte range of the double-byte code pages.
bool is_lead_byte_range(unsigned char c);

// Changes ASCII letters in place, skipping both bytes of a double-byte character (lead byte 0x81..0xFE).
void upper_in_place(char* text);
void lower_in_place(char* text);

// True when `a` and `b` agree in their first `n` bytes with ASCII letters folded (no locale is consulted);
// a shorter text matches only up to its terminator when the other ends there too.
bool ascii_equal_ignore_case(const char* a, const char* b, std::size_t n);

// Moves the text from position `n` to the front. `n` must not exceed the text's length.
void erase_prefix(char* text, std::size_t n);

// True for bytes of 0x80 and above, ASCII letters and digits, the set "$%'-_@{}()~!#&. " and the byte 0.
bool is_file_name_char(unsigned char c);

// Copies `source` to `destination` (at least strlen(source) + 1 bytes), each byte that cannot stand in a file
// name replaced by a space; with `trim` non-zero the result is trimmed. The system code page is UTF-8, which
// has no double-byte lead bytes, so every byte of 0x80 and above is kept as it is.
void sanitize_file_name(const char* source, char* destination, int trim);

// As sanitize_file_name without trimming; refused bytes become "_", except "/", "\" and ":" at position 1.
void sanitize_path(const char* source, char* destination);

// Replace every "\" by "/" (or the reverse) in place. Return the text's length (0 for null).
std::size_t to_forward_slashes(char* text);
std::size_t to_backward_slashes(char* text);

// The folder part of `path`: up to and including its last separator ("/" when the path holds any, else "\"),
// the whole path when it ends with its separator, empty without separator. When the length is below `size`
// and `output` is not null, `output` is cleared (`size` bytes) and receives it. Returns the length in every
// case, so a result >= size means that nothing was written.
int32_t folder_part(const char* path, char* output, std::size_t size);

// 0..9 give "0".."9", 10 and above value + 55 ("A".."F" for 10..15).
char hex_digit(unsigned value);

// The value 0..15 of a hex digit ("0".."9", "a".."f", "A".."F"); -1 for any other byte.
int hex_value(char c);

// Writes two capital hex digits per byte and a terminator into `text` (2n + 1 bytes); null bytes give "".
void hex_encode(const uint8_t* bytes, char* text, std::size_t n);

// Reads n bytes from 2n hex digits (one digit when n is 1); null text gives n zero bytes. Not validated.
void hex_decode(const char* text, uint8_t* bytes, std::size_t n);

// Reads n bytes from a right-aligned hex text of up to 2n digits (missing digits are leading zeros; only the
// first 2n digits of a longer text are used); null text gives n zero bytes.
void hex_decode_padded(const char* text, uint8_t* bytes, std::size_t n);

// The first position in `block` (of `block_length` bytes) where the bytes of the zero-terminated `pattern`
// follow; an empty pattern matches at the start. Null when there is none or the block is shorter.
const uint8_t* find_bytes(const uint8_t* block, const char* pattern, std::size_t block_length);
