// The file protocol behind every named object: exclusive creation, published whole, removed by the last holder.
//
// Each object is one file under shm_root(). Every party that holds the object keeps a shared open-file-description
// lock on it; the kernel drops that lock when the party closes the file or dies. The creator builds the object
// under a private temporary name and publishes it with link(), so nobody ever maps a half-made object. Whoever
// can take the exclusive lock on close (or finds the file unheld on open) knows no holder is left and unlinks it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

struct SegmentHandle {
  int fd = -1;
  void* address = nullptr;
  std::size_t size = 0;
  bool created = false;
  std::string path;
};

using SegmentInit = std::function<void(void*, std::size_t)>;

// Opens the object file at `path`, or creates it with `size` bytes and runs `init` on it before publishing.
// An empty path gives a private anonymous mapping. Returns false and fills `error` on failure.
bool open_segment_file(const std::string& path, std::size_t size, const SegmentInit& init, SegmentHandle& out,
                       std::string& error);

// Unmaps and closes; removes the file when no other holder is left.
void close_segment_file(SegmentHandle& handle);

// Removes the object file at `path` when no process holds it. Returns whether it was removed.
bool remove_if_unheld(const std::string& path);

}  // namespace platform
