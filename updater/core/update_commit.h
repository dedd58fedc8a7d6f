// UpdateCommit: the engine's steps of the commit that follows an install the copier has placed: the installed
// package list replaced by the published one it signed, and the downloaded files removed.
#pragma once

#include <string>

class EngineStatus;
struct EngineSettings;

// Not copyable; works on the engine's status, which must outlive it.
class UpdateCommit {
 public:
  explicit UpdateCommit(EngineStatus& status) : status_(status) {}
  UpdateCommit(const UpdateCommit&) = delete;
  UpdateCommit& operator=(const UpdateCommit&) = delete;

  // UpdateEngine::syncUpdateXml (update_engine.h describes it).
  bool syncUpdateXml(const EngineSettings& settings, const std::string& download_folder);
  // UpdateEngine::deleteDownloadedPackages.
  void deleteDownloadedPackages();

 private:
  EngineStatus& status_;
};
