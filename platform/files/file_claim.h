// An exclusive claim on a lock file: state that several processes share (an application folder, a registry hive,
// a configuration file) has one owner at a time, and the claim ends with its holder, also when it is killed.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// How a claim ended.
enum class ClaimResult {
  claimed,        // this holder owns the lock until release() or destruction
  busy,           // another holder kept it for the whole wait
  access_denied,  // this user may not open the lock file for writing (only writers of the state may claim it)
  failed,         // the lock file cannot be made or is not a regular file (a link is refused, never followed)
};

// An exclusive lock (flock) on a lock file of its own, held on a descriptor opened for writing: a user who may only
// read the lock file cannot open it and so cannot block its writers. The lock file is created when missing and
// never removed: removing it while another party waits would give two owners. The kernel drops the lock when the
// holder closes the descriptor or dies, so a dead owner never keeps the state. The descriptor is not inherited by
// started programs. Movable, not copyable.
class FileClaim {
 public:
  FileClaim() = default;
  ~FileClaim();
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&& other) noexcept;
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  // Opens the lock file at `path` (created with permission bits `mode` before the umask when missing; its folder
  // must exist) and takes its exclusive lock, trying again until `wait` has passed (zero: one try). Returns
  // claimed, busy, access_denied or failed; on failed the errno is stored in *error when given. A claim already
  // held is released first.
  ClaimResult claim(const std::string& path, std::chrono::milliseconds wait, unsigned mode = 0600,
                    int* error = nullptr);

  // Ends the claim (nothing when none is held).
  void release();

  // Gives the lock file of the held claim, at `path`, the owner and group of the folder that holds it, as far as
  // this user may (give_owner: an administrator always can). A lock file belongs with the state of that folder: one
  // that an administrator's run made would otherwise keep the folder's owner from ever claiming it. A lock file that
  // has other names (a hard link planted at the name) is some other file and is never given away. Nothing happens
  // without a claim or when the folder cannot be examined.
  void give_to_folder_owner(const std::string& path) const;

  bool held() const { return fd_ >= 0; }

  // True while a claim is held and `path` itself (no link followed) is still the file it was taken on. A claim on a
  // lock file that another party removed or replaced since guards nothing: such a holder releases and claims again.
  bool still_at(const std::string& path) const;

 private:
  int fd_ = -1;
};

// The wait of every claim that a person or a program waits for on a shared file (a hive, a configuration): long
// enough for any one transaction on it, short enough that a stuck holder is reported instead of hanging the caller.
inline constexpr std::chrono::milliseconds kSharedFileClaimWait{10000};

// Short text for a claim result, for log lines and messages ("busy", "access denied", ...).
const char* claim_result_text(ClaimResult result);

}  // namespace platform
