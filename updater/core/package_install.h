// PackageInstall: unpacks the packages the decision marked into the unzip folder for the copier, only once every
// one of them has passed its checks again, and never over the files of a copy that is not finished; all of it under
// the update folder's claim, which it keeps for the hand-over to the copier (copy_hand_over.h).
#pragma once

namespace platform {
class FileClaim;
}

class EngineStatus;
class SignedRelease;
class UpdateDecision;
struct EngineSettings;

// Not copyable; works on the engine's parts, which must outlive it.
class PackageInstall {
 public:
  // `unpack_claim` receives the claim on the update folder (claim_update_folder, copier_claim.h): taken, once no
  // copier holds it, before the unzip folder is looked at, and kept after an install that unpacked everything (the
  // hand-over lets it go); let go after a failed one.
  PackageInstall(EngineStatus& status, SignedRelease& release, UpdateDecision& decision,
                 platform::FileClaim& unpack_claim)
      : status_(status), release_(release), decision_(decision), unpack_claim_(unpack_claim) {}
  PackageInstall(const PackageInstall&) = delete;
  PackageInstall& operator=(const PackageInstall&) = delete;

  // UpdateEngine::installPackages (update_engine.h describes it).
  void run(const EngineSettings& settings);

 private:
  EngineStatus& status_;
  SignedRelease& release_;
  UpdateDecision& decision_;
  platform::FileClaim& unpack_claim_;
};
