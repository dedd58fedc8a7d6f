// PackageDownload: fetches the packages the decision chose, resuming partial files, and keeps each only when it is
// the one the signed release and the package list describe.
#pragma once

#include <string>
#include <vector>

#include "updater/util/config_access.h"

class EngineStatus;
class PublicationFetch;
class SignedRelease;
class UpdateDecision;
struct EngineSettings;

// Not copyable; works on the engine's parts, which must outlive it.
class PackageDownload {
 public:
  PackageDownload(ConfigAccess config, EngineStatus& status, SignedRelease& release, PublicationFetch& publication,
                  UpdateDecision& decision)
      : config_(config), status_(status), release_(release), publication_(publication), decision_(decision) {}
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  // UpdateEngine::downloadPackages (update_engine.h describes it).
  void run(const EngineSettings& settings);

 private:
  // Checks every downloaded package against the signed release and the list; removes each that fails (its item
  // forgotten) and sets the state failed then. Returns true when all are intact.
  bool packagesIntact();
  // After a new signing was trusted: removes the items' partial files, and their whole files unless the new
  // release names them as they are.
  void dropFilesOfEarlierSigning();
  std::vector<std::string> copyList() const;
  // Saves the configuration, whose copy list the copier reads. Returns false (logged) when it cannot.
  bool saveCopyList();

  ConfigAccess config_;
  EngineStatus& status_;
  SignedRelease& release_;
  PublicationFetch& publication_;
  UpdateDecision& decision_;
};
