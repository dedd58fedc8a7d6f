// SetupRun: runs the downloaded full setup program, checked against the signed release once more, and removes
// the download folder once it has ended.
#pragma once

class EngineStatus;
class SignedRelease;
struct EngineSettings;

// Not copyable; works on the engine's status and trusted release, which must outlive it.
class SetupRun {
 public:
  SetupRun(EngineStatus& status, SignedRelease& release) : status_(status), release_(release) {}
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;

  // UpdateEngine::runSetup (update_engine.h describes it).
  void run(const EngineSettings& settings);

 private:
  EngineStatus& status_;
  SignedRelease& release_;
};
