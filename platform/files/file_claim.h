// An exclusive claim on a lock file: state that several processes share (an application folder, a registry hive,
// a configuration file) has one owner at a time, and the claim ends with its holder, also when it is killed. Every
// lock file of the system (claim_names.h) is claimed through this one procedure.
#pragma once

#include <chrono>
#include <string>

#include "platform/files/claim_names.h"

namespace platform {

// How a claim ended. Only `claimed` means the state is this holder's; every other result means it is not.
enum class ClaimResult {
  claimed,        // this holder owns the lock until release() or destruction
  busy,           // another holder kept it for the whole wait
  access_denied,  // this user may not write the folder the lock file is in (only writers of the state may claim it)
  failed,         // the lock file cannot be made or used (a folder at its name, no room, a read-only file system ...)
};

// An exclusive lock (flock) on a lock file, held on a descriptor opened for writing. The kernel drops the lock when
// the holder closes the descriptor or dies, so a dead owner never keeps the state. Movable, not copyable; the
// descriptors are not inherited by started programs.
//
// The procedure, the same for every lock file:
// - The folder is opened once; every later step names the lock file relative to that descriptor, so a folder
//   renamed or replaced by a link meanwhile cannot send any step elsewhere.
// - Who may open a lock file: exactly those who may write its folder (and so replace the state in it): the folder's
//   owner, its group when the folder is group-writable, everybody when it is writable by others. A reader of the
//   state cannot open it and so cannot hold its writers up.
// - A missing lock file is made whole under a private name (private_names.h: ".zov-claim-<lock name>~XXXXXX"), locked,
//   given the folder's owner and group (as far as this user may: an administrator always can; a member of a
//   group-writable folder gives it the folder's group) and that mode, and only then renamed to its name, never
//   replacing anything there (on a file system without that rename: linked to its name, and locked again through
//   the name, where the lock that counts is taken). A kill at any instant leaves no lock file or a whole one, and at
//   most a private file,
//   which every later claimant removes once nobody holds it. Only a file this claim has just made is ever given to
//   another owner.
// - Nothing at the lock file's name is ever deleted or replaced by its name. What must go (a link, which is never
//   followed, a pipe or another special file, a lock file this user cannot open and nobody holds, or one whose owner
//   or mode would deny a writer of the folder, replaced while this claimant holds it) is exchanged atomically with
//   a whole lock file of this claimant that it has locked first; what came out is then examined through a
//   descriptor at the private name. When that turns out to be a lock file somebody holds (it was made and claimed
//   meanwhile), it is exchanged back before this claimant lets go of its own file, so no interleaving of claimants
//   gives the state two owners. A claimant killed before it put such a file back leaves it at a private name, held,
//   with its own file in the making at the name: whoever exchanges or locks that file next puts the held one back
//   before it takes the name, also when it could not open the file it replaced. A folder at the name is refused
//   (failed), and so is what must go on a file system that cannot exchange two names (a claim that cannot replace
//   it safely fails closed; a lock file this claimant holds is kept as it is). A held file that has other names is
//   never kept or emptied: when it cannot be replaced (a full disk too), the claim fails.
// - After every lock the locked file must still be the one at the name (same file, no other name); otherwise the
//   claim lets go and starts again.
class FileClaim {
 public:
  FileClaim() = default;
  ~FileClaim();
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&& other) noexcept;
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  // Claims the lock file at `path` (its folder must exist; links on the way to the folder are followed as they are
  // now, the lock file's own name never), trying again until `wait` has passed (zero: as long as nobody holds it).
  // A claim taken is on the folder that the path names at that moment: one that was moved away from the path while
  // it was being claimed is let go and the folder at the path claimed instead (busy when the path never held still
  // for a claim within the wait). Returns claimed, busy, access_denied or failed; on access_denied and failed the
  // errno is stored in *error when given. A claim already held is released first.
  ClaimResult claim(const std::string& path, std::chrono::milliseconds wait, int* error = nullptr);

  // The same for the lock file `name` in the folder open as `folder_fd` (any descriptor of a folder, O_PATH too; the
  // claim keeps a duplicate of it, the caller its own).
  ClaimResult claim_in(int folder_fd, const std::string& name, std::chrono::milliseconds wait, int* error = nullptr);

  // Ends the claim (nothing when none is held).
  void release();

  bool held() const { return fd_ >= 0; }

  // Under a held claim: removes the temporary files that atomic writes of `target` (a name in the claimed folder;
  // when empty, every name that has no lock file of its own beside it) were cut short in (AtomicFileWriter: their
  // names say whose they are). Whoever writes the state guarded by this claim holds it, so none of them can belong to
  // a write still under way; a file with a lock file of its own (a configuration in an application folder) is
  // written under that claim, which takes back its writes. Files of other names, such as an application's own
  // ".zov-..." files, are never touched. Nothing happens without a claim.
  void take_back_cut_writes(const std::string& target) const;

 private:
  int folder_ = -1;  // the folder of the lock file, held from the claim's start to its release
  int fd_ = -1;      // the locked lock file
};

// Short text for a claim result, for log lines and messages ("busy", "access denied", ...).
const char* claim_result_text(ClaimResult result);

}  // namespace platform
