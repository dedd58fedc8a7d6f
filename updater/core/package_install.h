// PackageInstall: unpacks the packages the decision marked into the unzip folder for the copier, only once every
// one of them has passed its checks again, and never over the files of a copy that is not finished.
#pragma once

class EngineStatus;
class SignedRelease;
class UpdateDecision;
struct EngineSettings;

// Not copyable; works on the engine's parts, which must outlive it.
class PackageInstall {
 public:
  PackageInstall(EngineStatus& status, SignedRelease& release, UpdateDecision& decision)
      : status_(status), release_(release), decision_(decision) {}
  PackageInstall(const PackageInstall&) = delete;
  PackageInstall& operator=(const PackageInstall&) = delete;

  // UpdateEngine::installPackages (update_engine.h describes it).
  void run(const EngineSettings& settings);

 private:
  EngineStatus& status_;
  SignedRelease& release_;
  UpdateDecision& decision_;
};
