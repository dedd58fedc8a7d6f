// SetupDownload: fetches the full setup program into the download folder under the signed release, resuming a
// partial file of an earlier attempt, and keeps it only when it is the one the release signs.
#pragma once

#include <memory>

#include "updater/net/update_item.h"

class EngineStatus;
class PublicationFetch;
class SignedRelease;
struct EngineSettings;

// Not copyable; works on the engine's status, trusted release and publication fetch, which must outlive it.
class SetupDownload {
 public:
  SetupDownload(EngineStatus& status, SignedRelease& release, PublicationFetch& publication)
      : status_(status), release_(release), publication_(publication) {}
  SetupDownload(const SetupDownload&) = delete;
  SetupDownload& operator=(const SetupDownload&) = delete;

  // UpdateEngine::downloadSetup (update_engine.h describes it).
  void run(const EngineSettings& settings);

 private:
  EngineStatus& status_;
  SignedRelease& release_;
  PublicationFetch& publication_;
  // The setup program, made by the first run; later runs reuse it with its flags and progress.
  std::unique_ptr<UpdateItem> setup_item_;
};
