// UpdateDecision: chooses between the full setup program, the changed packages and nothing, by comparing the
// published package list with the installed one, and fills the download list and the copier's copy list.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "updater/util/config_access.h"

class EngineStatus;
class PackageList;
class SignedRelease;
struct EngineSettings;
struct PackageNode;

// Not copyable; works on the engine's status and trusted release, which must outlive it.
class UpdateDecision {
 public:
  UpdateDecision(ConfigAccess config, EngineStatus& status, SignedRelease& release)
      : config_(config), status_(status), release_(release) {}
  UpdateDecision(const UpdateDecision&) = delete;
  UpdateDecision& operator=(const UpdateDecision&) = delete;

  // UpdateEngine::decideUpdateMode (update_engine.h describes the rules).
  void decide(const EngineSettings& settings);

  // The published list of the last decision that read the lists (its marked packages are the ones to install);
  // null before one did.
  std::shared_ptr<PackageList> publishedList() const;

  // Returns the first package of `list` whose ZipFileName equals `name` exactly; null when there is none. The node
  // belongs to the list.
  static PackageNode* findPackage(const std::string& name, const PackageList& list);
  // The copier's name for a package: `zip_name` cut before the first "." + suffix (suffix = inc_file_suffix, or
  // "zovup" when that is empty); the whole name when it does not contain it.
  static std::string copyListName(const std::string& zip_name, const std::string& inc_file_suffix);

 private:
  // The byte limit of an incremental download: max_size megabytes from the published list at `list_path`, or 40
  // when it gives none or less than 1.
  int64_t limitBytes(const std::string& list_path) const;

  ConfigAccess config_;
  EngineStatus& status_;
  SignedRelease& release_;
  mutable std::mutex lock_;  // guards published_
  std::shared_ptr<PackageList> published_;
};
