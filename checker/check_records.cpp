// Record header writer.
#include "checker/check_records.h"

#include <cstring>

namespace zov_check {

size_t put_text(uint8_t* at, size_t limit, const std::string& text) {
  // Text as long as `limit` fills the field with no NUL: 260 bytes into a limit of 260 copies all
  // 260.
  const size_t count = text.size() < limit ? text.size() : limit;
  std::memcpy(at, text.data(), count);
  if (count < limit) at[count] = 0;
  return count;
}

void write_record_header(uint8_t* block, size_t size, const std::string& word, bool ok, int32_t payload_bytes,
                         int32_t value) {
  std::memset(block, 0, size);
  // The limit of kWordSize - 1 never touches byte 255, which the memset left zero, so the word is
  // always NUL-terminated.
  put_text(block + record::kWordOffset, record::kWordSize - 1, word);
  block[record::kOkOffset] = ok ? 1 : 0;
  put_i32_le(block + record::kPayloadSizeOffset, payload_bytes);
  put_i32_le(block + record::kValueOffset, value);
}

}  // namespace zov_check
