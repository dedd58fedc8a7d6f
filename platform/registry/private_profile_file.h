// A profile (INI) file that only the running user may have written, such as a list of work that another program
// left for this one: its folder is opened once, the file is checked and read through one descriptor, and its update
// goes into that same folder under the file's claim, whatever happens meanwhile to the names on the way to it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/held_folder.h"
#include "platform/registry/locked_file.h"

namespace platform {

enum class ProfileOpen {
  ok,         // text() holds the file; a file that does not exist is empty
  no_folder,  // there is no folder of that name (or something else is on the way to it)
  refused,    // another user could have written the file or a folder on its way, or it is not a plain file
  too_large,  // the file is larger than the bound given
  busy,       // another writer held the file's claim for the whole wait
  failed,     // any other failure to claim or read the file
};

// Not copyable. The claim and the folder are held until the object ends.
class PrivateProfileFile {
 public:
  PrivateProfileFile() = default;
  ~PrivateProfileFile();
  PrivateProfileFile(const PrivateProfileFile&) = delete;
  PrivateProfileFile& operator=(const PrivateProfileFile&) = delete;

  // Opens the folder of `path` along a trusted way (HeldFolder::open_on_trusted_way: every folder from "/" down the
  // administrator's or this user's, none that others may write but the administrator's sticky ones, links on the
  // way only the administrator's or this user's) and refuses it unless it belongs to this user and neither its
  // group nor others may write it (other_writers); then claims the file (LockedFile, waiting at most
  // kSharedFileClaimWait), opens it without following a link, refuses it unless it is a regular file of this
  // user's that neither its group nor others may write, and reads it whole through that one descriptor, refusing
  // more than `max_bytes`. Returns ok, or why not with the reason (for a message) in `*problem`; a file opened
  // before is let go first.
  ProfileOpen open(const std::string& path, std::size_t max_bytes, std::string* problem);

  bool is_open() const { return folder_.is_open(); }
  // Lets the file and its claim go (nothing when none is open).
  void close();
  // The content read by open().
  const std::string& text() const { return text_; }

  // Sets `key` of `section` to `value` in text() as write_profile_string() does, and replaces the file with the
  // result in the folder opened, under the claim still held. Returns ok, io_error (not open, or a name or value that
  // would break the file's lines), access_denied.
  FileStatus write_string(std::string_view section, std::string_view key, std::string_view value);

 private:
  HeldFolder folder_;
  std::string held_path_;  // the file's name inside the folder held open, never looked up from its path again
  std::optional<LockedFile> claim_;
  std::string text_;
};

// Makes an empty file at `path` unless something is there already: created exclusively (never through a link or
// over another file), with mode 0644 less the umask, so that no other user may write it whatever the umask allows
// (a file the running user makes for PrivateProfileFile is one it then accepts). Returns whether it made one.
bool create_private_file(const std::string& path);

}  // namespace platform
