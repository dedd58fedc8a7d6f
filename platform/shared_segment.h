// Named shared memory (stands in for page-file mappings: CreateFileMappingA, OpenFileMapping, MapViewOfFile).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "platform/segment_file.h"

namespace platform {

// One mapped view of a named object. The object lives until the last handle in any process closes (also when
// processes die); a new object is zero-filled. Non-copyable, movable.
class SharedSegment {
 public:
  SharedSegment() = default;
  ~SharedSegment() { close(); }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  SharedSegment(SharedSegment&& other) noexcept;
  SharedSegment& operator=(SharedSegment&& other) noexcept;

  // Creates the named segment of `size` bytes (zero-filled; `init` runs on it before any other party can see it)
  // or opens the existing one: then `init` does not run and size() is the existing object's real size, which may
  // differ from `size`. An empty name gives a private anonymous segment (always created). Closes what this
  // object held before. Returns false on failure, with error() saying why.
  bool open(const std::string& name, std::size_t size, const SegmentInit& init = {});

  // The same for the objects of another kind ("mutex", "event"): each kind has its own name space.
  bool open_kind(const std::string& kind, const std::string& name, std::size_t size, const SegmentInit& init);

  bool is_open() const { return handle_.address != nullptr; }
  bool created() const { return handle_.created; }
  void* data() const { return handle_.address; }
  std::size_t size() const { return handle_.size; }
  const std::string& error() const { return error_; }
  void close();

 private:
  SegmentHandle handle_;
  std::string error_;
};

}  // namespace platform
