// NoticeMemory over the platform layer's named shared segment.
#include "updater/gui/notice_memory.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/shared_segment.h"

namespace {

// The object is one byte: no notice, or a later start asked for the window.
constexpr std::size_t kNoticeBytes = 1;
constexpr std::uint8_t kNoNotice = 0;
constexpr std::uint8_t kNoticeWaiting = 1;

// The byte is written by another process without a lock; atomic byte accesses keep the compiler from caching it.
std::uint8_t load_byte(void* data) { return __atomic_load_n(static_cast<std::uint8_t*>(data), __ATOMIC_ACQUIRE); }
void store_byte(void* data, std::uint8_t value) {
  __atomic_store_n(static_cast<std::uint8_t*>(data), value, __ATOMIC_RELEASE);
}

}  // namespace

NoticeMemory::NoticeMemory(std::string name) : name_(std::move(name)) {}

NoticeMemory::~NoticeMemory() { detach(); }

NoticeMemory::Outcome NoticeMemory::createOrNotify() {
  detach();
  auto segment = std::make_unique<platform::SharedSegment>();
  if (!segment->open(name_, kNoticeBytes) || segment->data() == nullptr || segment->size() < kNoticeBytes) {
    return Outcome::unavailable;
  }
  if (segment->created()) {
    store_byte(segment->data(), kNoNotice);
    segment_ = std::move(segment);
    return Outcome::created;
  }
  store_byte(segment->data(), kNoticeWaiting);
  return Outcome::notified;  // `segment` detaches here
}

bool NoticeMemory::attach() {
  detach();
  auto segment = std::make_unique<platform::SharedSegment>();
  if (!segment->open(name_, kNoticeBytes) || segment->data() == nullptr || segment->size() < kNoticeBytes) return false;
  // Made just now means no first instance holds it: drop it again, which also removes it.
  if (segment->created()) return false;
  segment_ = std::move(segment);
  return true;
}

bool NoticeMemory::takeNotice() {
  if (!attached() || load_byte(segment_->data()) == kNoNotice) return false;
  store_byte(segment_->data(), kNoNotice);
  return true;
}

int NoticeMemory::peek() const { return attached() ? load_byte(segment_->data()) : -1; }

void NoticeMemory::detach() { segment_.reset(); }

bool NoticeMemory::attached() const { return segment_ != nullptr && segment_->data() != nullptr; }
