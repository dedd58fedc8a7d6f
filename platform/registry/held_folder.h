// A folder held open by a descriptor, with the names inside it reached through that descriptor: every step of a
// transaction on a file (its claim, its read, its replacement) works in the folder first opened, whatever happens
// meanwhile to the names on the way to it (a folder renamed away, a link put in its place).
#pragma once

#include <string>
#include <string_view>

#include "platform/files/trusted_way.h"

namespace platform {

// Not copyable. The folder is held until close() or destruction.
class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Opens the folder at `path` ("." when empty), links on the way followed as they are now; a folder opened before
  // is let go first. With `create`, the missing folders on the way are made first, each with mode 0755 less the
  // umask (never writable by others, whatever the umask allows) and the owner and group of the folder it is made in
  // as far as this user may give them (give_owner): the folders an administrator makes for a user's file are the
  // user's. Returns 0, or the errno of the failure (ENOTDIR: something other than a folder is in the way).
  int open(const std::string& path, bool create);
  // Opens the folder at `path` only along a way no other user can change (open_folder_on_trusted_way); a folder
  // opened before is let go first. Returns as that function does, with the reason in `*problem` unless ok.
  TrustedWay open_on_trusted_way(const std::string& path, std::string* problem);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, for calls relative to the folder (-1 when none is open). Owned by this object.
  int fd() const { return fd_; }
  // The path of `name` inside the held folder ("/proc/self/fd/<fd>/<name>"), for calls that take a path; it reaches
  // this folder for as long as it is held.
  std::string path_of(std::string_view name) const;

  void close();

 private:
  int fd_ = -1;
};

}  // namespace platform
