// SignedRelease: the trusted signed release of the pending version and the checks of files against it.
#include "updater/core/signed_release.h"

#include <utility>

#include "install/file_utils.h"
#include "shared/log/log.h"
#include "updater/core/download_files.h"
#include "updater/core/engine_settings.h"
#include "updater/core/engine_status.h"
#include "updater/core/package_check.h"
#include "updater/net/downloader.h"
#include "updater/net/update_checker.h"

namespace signing = updater_signing;
using signing::FileRole;
using signing::ReleaseManifest;

// Three checks run in order, each refusing with its own log line: the signature of the release
// file in the download folder against settings.public_key, the signed version against the pending
// one, then that version against the installed one. On a version refusal `release` already holds
// the loaded data, so callers must drop it whenever false comes back.
bool SignedRelease::load(const EngineSettings& settings, ReleaseManifest& release) {
  std::string error;
  if (!signing::load_signed_release(settings.download_folder + signing::kReleaseFileName, settings.public_key, release,
                                    error)) {
    log_printf("The published release is refused: %s.\n", error.c_str());
    return false;
  }
  // Signed but old data replayed under a newer version's name must not install, nor name the installed version.
  if (release.version != settings.pending_version) {
    log_printf("The published release is refused: it is signed as version %s, the service offered %s.\n",
               release.version.c_str(), settings.pending_version.c_str());
    return false;
  }
  // The installed version comes last, so a release that names the offered version but is not newer
  // than what is installed is still refused.
  if (version_text_not_greater(release.version, settings.current_version)) {
    log_printf("The published release is refused: its version %s is not newer than the installed %s.\n",
               release.version.c_str(), settings.current_version.c_str());
    return false;
  }
  return true;
}

// The release is shared from the start so that, once both checks pass, the very object can go to
// accept and be read by many callers through current().
std::shared_ptr<const ReleaseManifest> SignedRelease::loadWithList(const EngineSettings& settings) {
  auto release = std::make_shared<ReleaseManifest>();
  if (!load(settings, *release)) return nullptr;
  // The list is judged against the release just verified, not the held one; a list changed after
  // signing makes the whole result null.
  if (!matches_release(settings.download_folder + kListName, *release, FileRole::list, kListName)) return nullptr;
  return release;
}

// The lock is held only to read and later to publish, so the file reads and the signature check
// run without blocking other callers of current() or rejected().
void SignedRelease::recall(const EngineSettings& settings) {
  const std::shared_ptr<const ReleaseManifest> known = current();
  // While the held release already names the pending version, nothing is read again.
  if (known != nullptr && known->version == settings.pending_version) return;
  auto fresh = std::make_shared<ReleaseManifest>();
  // A missing release file skips load entirely, so no refusal is logged and the held release
  // simply becomes null.
  const bool found =
      path_exists((settings.download_folder + signing::kReleaseFileName).c_str()) && load(settings, *fresh);
  std::lock_guard<std::mutex> hold(lock_);
  // Only a found release clears the rejection; a missing or refused one drops the held release but
  // leaves rejected_ as it was.
  if (found) rejected_ = false;
  release_ = found ? std::move(fresh) : nullptr;
}

// Both fields change under one lock, and rejected_ is true exactly when no release is held, so a
// reader never sees a trusted release marked rejected.
void SignedRelease::accept(std::shared_ptr<const ReleaseManifest> release) {
  std::lock_guard<std::mutex> hold(lock_);
  rejected_ = release == nullptr;
  release_ = std::move(release);
}

// The caller gets its own shared pointer, which keeps the release alive even if accept or recall
// replaces it meanwhile.
std::shared_ptr<const ReleaseManifest> SignedRelease::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return release_;
}

bool SignedRelease::rejected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rejected_;
}

// Static because it needs no held release; an empty key stops every download before anything else
// is looked at.
bool SignedRelease::keyConfigured(const EngineSettings& settings, EngineStatus& status) {
  if (!settings.public_key.empty()) return true;
  log_printf("No update signing key is configured: nothing is downloaded.\n");
  status.setState(DownloadState::failed);
  return false;
}

// Checks run in this order: key, rejected publication, then trusted release. Each failure logs its
// reason and sets DownloadState::failed; Downloader::cancel(false) runs only once all of them
// pass.
bool SignedRelease::allowsDownloads(const EngineSettings& settings, EngineStatus& status) const {
  if (!keyConfigured(settings, status)) return false;
  if (rejected()) {
    log_printf("The published update list failed verification: nothing is downloaded.\n");
    status.setState(DownloadState::failed);
    return false;
  }
  if (current() == nullptr) {
    log_printf("No signed release description was accepted: nothing is downloaded.\n");
    status.setState(DownloadState::failed);
    return false;
  }
  Downloader::cancel(false);
  return true;
}

// Turns the signing library's result into a bool, logging the path and the described reason for
// anything other than ok.
bool matches_release(const std::string& path, const ReleaseManifest& release, FileRole role, const std::string& name) {
  const signing::ReleaseFileCheck check = signing::check_release_file(path, release, role, name);
  if (check == signing::ReleaseFileCheck::ok) return true;
  log_printf("Verification of %s failed: %s.\n", path.c_str(), signing::describe(check));
  return false;
}

// The content check runs only after the whole file matches the signed release, so a file the
// release does not name is never examined further.
bool package_intact(const std::string& path, const PackageNode& package, const ReleaseManifest& release) {
  if (!matches_release(path, release, FileRole::package, package.ZipFileName)) return false;
  const PackageCheck check = check_downloaded_package(path, package);
  if (check == PackageCheck::ok) return true;
  log_printf("Package %s is refused: %s.\n", path.c_str(), describe(check));
  return false;
}
