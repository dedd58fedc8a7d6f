// UpdateDecision, the second stage of an update: chooses between the full setup program, the changed packages and
// nothing, by comparing the published package list with the installed one, and fills the download list and the
// copier's copy list.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class PackageList;
struct UpdateRun;

// Not copyable.
class UpdateDecision {
 public:
  UpdateDecision() = default;
  UpdateDecision(const UpdateDecision&) = delete;
  UpdateDecision& operator=(const UpdateDecision&) = delete;

  // UpdateEngineService::decideUpdateMode (update_engine_service.h describes the rules). Returns true when it left
  // another copy list in the configuration than the one the operation read: the copier reads it from the file, so
  // it must be saved before a copier works from it.
  bool decide(const UpdateRun& run);

  // The published list of the last decision that read the lists (its marked packages are the ones to install);
  // null before one did.
  std::shared_ptr<PackageList> publishedList() const;

  // The copier's name for a package: `zip_name` cut before the first "." + suffix (suffix = inc_file_suffix, or
  // "zovup" when that is empty); the whole name when it does not contain it.
  static std::string copyListName(const std::string& zip_name, const std::string& inc_file_suffix);

 private:
  mutable std::mutex lock_;  // guards published_
  std::shared_ptr<PackageList> published_;
};
