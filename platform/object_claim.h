// An exclusive claim on a name of the named-object folder: the one process that owns a piece of shared state (an
// engine's channel) holds it for its lifetime, and the claim ends with its holder, also when it is killed.
#pragma once

#include <string>

namespace platform {

enum class ObjectClaimResult {
  claimed,  // this holder owns the name until release() or destruction
  busy,     // a live process holds it
  failed,   // the claim file cannot be opened or locked (see the error text)
};

// An exclusive open-file-description lock (F_OFD_SETLK, F_WRLCK) on the object file "zov.<uid>.claim.<escaped
// name>" under shm_root(). It uses the same kind of lock as every named object, so the sweep of unheld objects
// (sweep_stale_objects) can never remove a file that is held, and removes the file of a holder that died. The
// holder removes the file when it releases the claim; a claimant that locked a file removed meanwhile starts again,
// so two holders never meet. A link or any other kind of file of this user at that name is refused, never followed;
// whatever another user put there is removed first (open_object_file in segment_file.h), so that nobody else can
// hold or block this user's claim. The descriptor is not inherited by started programs. Non-copyable.
//
// It is not a lock file (platform::FileClaim, file_claim.h), and its file lives differently on purpose: the name is
// this user's own in the named-object folder, where nobody else's file is ever claimed, so the holder removes it on
// release and the sweep removes a dead holder's; a lock file guards state in a folder that several users share and
// outlives every holder, so it is never removed by its name and is made, owned and replaced by the rules of that
// folder.
class ObjectClaim {
 public:
  ObjectClaim() = default;
  ~ObjectClaim() { release(); }
  ObjectClaim(const ObjectClaim&) = delete;
  ObjectClaim& operator=(const ObjectClaim&) = delete;

  // Claims `name` without waiting (a sweep that looks at the file for a moment is waited out). Returns claimed,
  // busy when another live process holds it, or failed with a text in *error (when given). A claim already held
  // is released first.
  ObjectClaimResult claim(const std::string& name, std::string* error = nullptr);
  // Ends the claim and removes its file (nothing when none is held).
  void release();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
