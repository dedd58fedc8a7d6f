// SignedRelease: which signed release description the update engine trusts for the pending version, whether the
// publication was rejected, and the checks of downloaded files against the trusted release.
//
// A release is trusted only when its detached signature verifies with the configured update_public_key, it names
// the pending (offered) version and that version is newer than the installed one. Every refusal is logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "updater/signing/release_manifest.h"

struct EngineSettings;
struct PackageNode;

// Part of the engine's run (update_run.h); its own lock guards what it holds, so any thread may ask it. Not
// copyable.
class SignedRelease {
 public:
  SignedRelease() = default;
  SignedRelease(const SignedRelease&) = delete;
  SignedRelease& operator=(const SignedRelease&) = delete;

  // Loads the release description of `settings.download_folder` into `release` and checks it as described above.
  // Returns false (logged) when it does not hold.
  static bool load(const EngineSettings& settings, updater_signing::ReleaseManifest& release);
  // load, then the published list of the download folder checked against the release. Returns the release; null
  // when either check fails.
  static std::shared_ptr<const updater_signing::ReleaseManifest> loadWithList(const EngineSettings& settings);

  // A decision may run in a later process than the fetch (an interrupted download continued), or after a new check
  // chose another version: unless the held release is of the pending version, the one in its download folder is
  // read again (none when it is missing or refused; a release found clears the rejection).
  void recall(const EngineSettings& settings);
  // Holds `release` as the trusted one; null marks the publication as rejected.
  void accept(std::shared_ptr<const updater_signing::ReleaseManifest> release);
  // Returns the trusted release; null when none is.
  std::shared_ptr<const updater_signing::ReleaseManifest> current() const;
  // True when the last publication that arrived (or was found in the download folder) failed verification.
  bool rejected() const;
  // recall, then the version the trusted release names: the version an install of this publication puts in place.
  // Empty when none is trusted.
  std::string version(const EngineSettings& settings);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const updater_signing::ReleaseManifest> release_;
  bool rejected_ = false;
};

// Checks the downloaded file at `path` against the entry of `release` with `role` and `name` (size and SHA-256).
// Returns false, with the reason logged, when it is not that file.
bool matches_release(const std::string& path, const updater_signing::ReleaseManifest& release,
                     updater_signing::FileRole role, const std::string& name);

// Checks a downloaded package: the whole file as `release` names it, then its contents against the MD5 and
// ZipSize of its list entry `package`. Returns false, with the reason logged, when either does not hold.
bool package_intact(const std::string& path, const PackageNode& package,
                    const updater_signing::ReleaseManifest& release);
