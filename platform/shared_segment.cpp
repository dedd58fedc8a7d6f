// Named shared memory over the object file protocol.
#include "platform/shared_segment.h"

#include <utility>

#include "platform/object_names.h"

namespace platform {

// Takes over the mapping and puts a default SegmentHandle in the source, so the moved-from object
// no longer refers to it and its destructor leaves the mapping alone.
SharedSegment::SharedSegment(SharedSegment&& other) noexcept
    : handle_(std::exchange(other.handle_, SegmentHandle{})), error_(std::move(other.error_)) {}

SharedSegment& SharedSegment::operator=(SharedSegment&& other) noexcept {
  if (this != &other) {
    // Releases this object's own mapping before taking the other's; without it the old handle
    // would be overwritten and never closed.
    close();
    handle_ = std::exchange(other.handle_, SegmentHandle{});
    error_ = std::move(other.error_);
  }
  return *this;
}

bool SharedSegment::open(const std::string& name, std::size_t size, const SegmentInit& init) {
  return open_kind("mem", name, size, init);
}

bool SharedSegment::open_kind(const std::string& kind, const std::string& name, std::size_t size,
                              const SegmentInit& init) {
  close();
  error_.clear();
  // Each kind/name pair maps to its own file under shm_root(); an empty name is passed on as an
  // empty path.
  std::string path = name.empty() ? std::string() : shm_root() + "/" + object_file_name(kind, name);
  return open_segment_file(path, size, init, handle_, error_);
}

void SharedSegment::close() {
  if (handle_.address || handle_.fd >= 0) close_segment_file(handle_);
}

}  // namespace platform
