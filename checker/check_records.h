// Byte layout of the checker's result records and card entries, and the little-endian writers that fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zov_check {

// CheckResultRecord: one FIFO block per record.
namespace record {
constexpr size_t kWordOffset = 0;
constexpr size_t kWordSize = 256;           // NUL-terminated command word
constexpr size_t kOkOffset = 256;           // 1 byte: 1 or 0
constexpr size_t kPayloadSizeOffset = 260;  // i32: n x entry size for cardinfo, else 0
constexpr size_t kValueOffset = 264;        // i32
constexpr size_t kTailOffset = 268;         // word-specific tail
constexpr size_t kHeaderSize = 268;

constexpr size_t kCudaBlockSize = 276;        // tail: modeType, devCap
constexpr size_t kIntelBlockSize = 272;       // tail: b_isQuickSyncVideoIntelCpu
constexpr size_t kPlainBlockSize = kHeaderSize;  // dxva, aticodec

static_assert(kOkOffset == kWordOffset + kWordSize, "ok flag follows the word");
static_assert(kPayloadSizeOffset == kOkOffset + 4, "three unwritten bytes behind the ok flag");
static_assert(kValueOffset == kPayloadSizeOffset + 4, "value follows the payload size");
static_assert(kTailOffset == kValueOffset + 4 && kHeaderSize == kTailOffset, "tail follows the value");
static_assert(kCudaBlockSize == kTailOffset + 8 && kIntelBlockSize == kTailOffset + 4, "tail sizes");
}  // namespace record

// CardInfoEntry: one display device inside the cardinfo record.
namespace card_entry {
constexpr size_t kIndexOffset = 0;  // i32 device list position
constexpr size_t kDescriptionOffset = 4;
constexpr size_t kDescriptionSize = 528;
constexpr size_t kDescriptionLimit = 512;  // bytes written, NUL included
constexpr size_t kDriverVersionOffset = 532;
constexpr size_t kDriverVersionSize = 260;  // copied without a NUL when the text fills it
constexpr size_t kCapabilityOffset = 792;
constexpr size_t kCapabilitySize = 260;
constexpr size_t kSize = 1052;

static_assert(kDescriptionOffset == kIndexOffset + 4, "description follows the index");
static_assert(kDriverVersionOffset == kDescriptionOffset + kDescriptionSize, "driver version follows description");
static_assert(kCapabilityOffset == kDriverVersionOffset + kDriverVersionSize, "capability follows driver version");
static_assert(kSize == kCapabilityOffset + kCapabilitySize, "entry size");
}  // namespace card_entry

// Writes `value` as 4 little-endian bytes at `at`.
inline void put_i32_le(uint8_t* at, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(bits);
  at[1] = static_cast<uint8_t>(bits >> 8);
  at[2] = static_cast<uint8_t>(bits >> 16);
  at[3] = static_cast<uint8_t>(bits >> 24);
}

// Copies at most `limit` bytes of `text` to `at`, with a NUL behind it when the text is shorter than `limit`.
// Returns the number of text bytes copied.
size_t put_text(uint8_t* at, size_t limit, const std::string& text);

// Clears `size` bytes of `block` and writes a record header: command word (cut to 255 bytes, NUL-terminated), ok
// flag, payload byte count and value. Bytes the record does not define stay zero.
void write_record_header(uint8_t* block, size_t size, const std::string& word, bool ok, int32_t payload_bytes,
                         int32_t value);

}  // namespace zov_check
