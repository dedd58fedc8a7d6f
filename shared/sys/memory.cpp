// Heap, reserved and shared memory blocks.
#include "shared/sys/memory.h"

#include <algorithm>
#include <cstdlib>

#include "platform/virtual_memory.h"

namespace {
// The system page size; read by the first CVirtualMemory of the process.
uint32_t page_size = 0;
}  // namespace

// Returns the byte offset of `address` inside [base, base + size), where the end is exclusive. A
// null base (before Alloc or after Free) makes every address report kNoOffset.
uint32_t CMemory::OffsetOf(const void* address) const {
  auto p = static_cast<const unsigned char*>(address);
  if (!base_ || p < base_ || p >= base_ + size_) return kNoOffset;
  return static_cast<uint32_t>(p - base_);
}

// Free comes first so a block held from an earlier Alloc is not leaked. size_ is set before
// malloc, so after a failure it keeps the requested value while base_ stays null.
bool CStdHeapMemory::Alloc(uint32_t size) {
  Free();
  size_ = size;
  base_ = static_cast<unsigned char*>(std::malloc(size));
  return base_ != nullptr;
}

void CStdHeapMemory::Free() {
  std::free(base_);
  size_ = 0;
  base_ = nullptr;
}

// page_size is a file-level value shared by every instance and is read only while it is still 0.
CVirtualMemory::CVirtualMemory(bool lazy) : lazy_(lazy) {
  if (page_size == 0) page_size = platform::page_size();
}

// Requests longer than a page are used as they are. Smaller ones become max(size / 12, page); for
// example, a 24-page range gets a 2-page step.
uint32_t CVirtualMemory::CommitStep(uint32_t length) const {
  if (length > page_size) return length;
  return std::max(size_ / 12, page_size);
}

bool CVirtualMemory::CommitPages(unsigned char* address, uint32_t length) {
  return platform::commit_range(address, length);
}

// A non-lazy range is already fully committed, and a null committed_end_ means nothing is
// reserved; both report success without committing.
bool CVirtualMemory::Commit(unsigned char* address, uint32_t length) {
  if (!lazy_ || !committed_end_) return true;
  // The sum is taken in 64 bits so that offset + step cannot wrap, and it is clamped to the last
  // byte. Example with 4096-byte pages, 24 pages and address base + 5 pages: step 8192, end offset
  // 28671, committed end at 8192, wanted 20480, amount 20480, new end 28672.
  uint64_t end_offset = static_cast<uint64_t>(address - base_) + CommitStep(length) - 1;
  unsigned char* end = base_ + std::min<uint64_t>(end_offset, size_ - 1);
  if (end < committed_end_) return true;
  uint32_t wanted = static_cast<uint32_t>(end - committed_end_ + page_size - 1) / page_size * page_size;
  uint32_t amount = (CommitStep(wanted) + page_size - 1) / page_size * page_size;
  // Never beyond the range: the step can be larger than what is left.
  amount = std::min<uint32_t>(amount, static_cast<uint32_t>(base_ + size_ - committed_end_));
  // On failure committed_end_ is left where it was.
  if (!CommitPages(committed_end_, amount)) return false;
  committed_end_ += amount;
  return true;
}

// Any earlier range is released first. A size of 0 still reserves one page.
bool CVirtualMemory::Reserve(uint32_t size) {
  Release();
  uint32_t rounded = (size + page_size - 1) / page_size * page_size;
  if (rounded == 0) rounded = page_size;
  void* range = platform::reserve_range(rounded);
  if (!range) return false;
  base_ = static_cast<unsigned char*>(range);
  size_ = rounded;
  committed_end_ = base_;
  // Commit(base_, 0) commits only the first step, because committed_end_ is base_ at this point.
  if (lazy_) return Commit(base_, 0);
  if (!platform::commit_range(base_, size_)) {
    Release();
    return false;
  }
  committed_end_ = base_ + size_;
  return true;
}

// A shared mapping sets owns_ to false, so its view is neither decommitted nor released here. The
// fields are reset in either case.
void CVirtualMemory::Release() {
  if (owns_ && base_) {
    platform::decommit_range(base_, size_);
    platform::release_range(base_, size_);
  }
  base_ = nullptr;
  size_ = 0;
  committed_end_ = nullptr;
}

// owns_ is false so that CVirtualMemory::Release, which the base destructor calls, never frees the
// mapping's view.
CSharedMemory::CSharedMemory(bool lazy) : CVirtualMemory(lazy) { owns_ = false; }

bool CSharedMemory::Create(int pages, const std::string& name) {
  Release();
  size_ = static_cast<uint32_t>(pages > 0 ? pages : 1) * page_size;
  if (!Map(name)) return false;
  // In lazy mode Commit only moves committed_end_, since CommitPages here returns true without
  // touching pages.
  committed_end_ = base_;
  if (lazy_) {
    Commit(base_, 0);
  } else {
    committed_end_ = base_ + size_;
  }
  return true;
}

// The requested size_ is passed to open and is then replaced by the size of the mapping actually
// opened.
bool CSharedMemory::Map(const std::string& name) {
  platform::SharedSegment& segment = mapping_.mapping();
  if (!segment.open(name, size_)) {
    size_ = 0;
    return false;
  }
  if (segment.created()) created_ = true;
  base_ = static_cast<unsigned char*>(segment.data());
  size_ = static_cast<uint32_t>(segment.size());
  return true;
}

// The handle is closed only while a view is held. Closing it drops the mapping for this object.
void CSharedMemory::Release() {
  if (base_) mapping_.Close();
  base_ = nullptr;
  size_ = 0;
  committed_end_ = nullptr;
}
