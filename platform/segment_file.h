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

// Removes the object file at `path` when no process holds it (and whatever another user put at that name, see
// open_object_file). Returns whether an object file was removed.
bool remove_if_unheld(const std::string& path);

// What open_object_file found at a name.
enum class ObjectFileOpen { opened, absent, refused };

// Opens the object file at `path` for reading and writing, with `extra_flags` (O_NONBLOCK), never following a link,
// when it is a regular file of this user. Object files are made by their user alone, with mode 0600: an entry of
// another user at one of our names (a file, a link, a folder, a pipe, put there in a folder others may write to)
// can never be one of our objects, and is never opened. It is removed, when this user may remove it (root may in
// /dev/shm, another user may not), and the name then counts as free. Returns opened with the descriptor in *fd,
// absent when nothing is at the name (any more), or refused with a text in `error`: an entry of this user that is
// no regular file, an entry of another user that stays, or another failure.
ObjectFileOpen open_object_file(const std::string& path, int extra_flags, int* fd, std::string& error);

// Removes the entry at `path` when another user owns it (see open_object_file). Returns whether it removed one;
// false, with a text in `error`, when one stays.
bool remove_if_foreign(const std::string& path, std::string& error);

}  // namespace platform
