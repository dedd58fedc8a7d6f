// The hand-over of an install to the copier: the release record, the under-way test and the wait for copiers.
#include "updater/core/copy_hand_over.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "install/copier_claim.h"
#include "install/copier_files.h"
#include "install/file_utils.h"
#include "install/update_config.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "shared/log/log.h"
#include "updater/core/copier_command.h"
#include "updater/core/engine_settings.h"
#include "updater/net/update_checker.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/file_misc.h"

namespace {

namespace signing = updater_signing;

void remove_if_there(const std::string& path) {
  if (platform::delete_file(path) == platform::DeleteResult::failed) log_printf("Cannot delete %s.\n", path.c_str());
}

// Reads the record of `app_folder` and checks its signature. Returns false (with a reason) when it does not hold.
bool load_record(const std::string& app_folder, const std::string& public_key, signing::ReleaseManifest& release,
                 std::string& error) {
  return signing::load_signed_release(app_folder + kCopyReleaseName, public_key, release, error);
}

// Whether a copy can belong to release `recorded`. It was recorded as the pending version, newer than the
// installed one, before its copier started, and no check moves the pending version while a copy is under way: so
// it is newer than the installed version and not newer than the one pending. Once nothing is pending, it can only
// be the installed version itself: a commit cut after it recorded the version.
bool copy_can_belong_to(const std::string& recorded, const std::string& installed, const std::string& pending) {
  if (pending.empty()) return recorded == installed;
  return !version_text_not_greater(recorded, installed) && version_text_not_greater(recorded, pending);
}

}  // namespace

bool record_copy_release(const std::string& download_folder, const std::string& app_folder,
                         const std::string& public_key, const std::string& version) {
  const std::string source = download_folder + signing::kReleaseFileName;
  const std::string target = app_folder + kCopyReleaseName;
  std::string description, signature;
  if (platform::read_whole_file(source, signing::kReleaseMaxBytes, &description) != platform::FileStatus::ok ||
      platform::read_whole_file(source + signing::kSignatureSuffix, signing::kReleaseSignatureBytes, &signature) !=
          platform::FileStatus::ok) {
    log_printf("Cannot read the signed release %s.\n", source.c_str());
    return false;
  }
  // Written under the application folder's claim, as every write there is: no copier works meanwhile.
  platform::FileClaim app_claim;
  if (!claim_once_copiers_end(app_claim, app_folder, claim_application_folder)) return false;
  // The signature first: a record cut between the two writes does not verify, and counts as none.
  signing::ReleaseManifest recorded;
  std::string error;
  if (platform::write_file_atomically(target + signing::kSignatureSuffix, signature) &&
      platform::write_file_atomically(target, description) && load_record(app_folder, public_key, recorded, error) &&
      recorded.version == version) {
    return true;
  }
  log_printf("Cannot record release %s in %s%s%s.\n", version.c_str(), target.c_str(), error.empty() ? "" : ": ",
             error.c_str());
  remove_copy_release(app_folder);
  return false;
}

std::string recorded_copy_release(const std::string& app_folder, const std::string& public_key) {
  const std::string record = app_folder + kCopyReleaseName;
  if (!path_exists(record.c_str())) return std::string();
  signing::ReleaseManifest release;
  std::string error;
  if (!load_record(app_folder, public_key, release, error)) {
    log_printf("The recorded release %s is refused: %s.\n", record.c_str(), error.c_str());
    return std::string();
  }
  return release.version;
}

void remove_copy_release(const std::string& app_folder) {
  // The description before its signature: what is left after a cut never verifies.
  remove_if_there(app_folder + kCopyReleaseName);
  remove_if_there(app_folder + kCopyReleaseName + signing::kSignatureSuffix);
}

bool copy_under_way(const std::string& app_folder, const std::string& unzip_folder) {
  return path_exists((app_folder + kCopierJournalName).c_str()) ||
         path_exists((app_folder + kCopyReleaseName).c_str()) || platform::pending_operations_refer_to(unzip_folder);
}

bool claim_once_copiers_end(platform::FileClaim& claim, const std::string& folder, CopierFolderClaim claim_folder) {
  int error = 0;
  platform::ClaimResult result = claim_folder(claim, folder, platform::kClaimIfFree, &error);
  if (result == platform::ClaimResult::busy) {
    log_printf("A copier is still working in %s: waiting until it ends.\n", folder.c_str());
    // No time limit: a copy of any size must end before another one starts.
    while (result == platform::ClaimResult::busy) {
      result = claim_folder(claim, folder, platform::kSharedFileClaimWait, &error);
    }
  }
  if (result != platform::ClaimResult::claimed) {
    log_printf("Cannot claim %s: %s (%s).\n", folder.c_str(), platform::claim_result_text(result),
               std::strerror(error != 0 ? error : EIO));
    return false;
  }
  return true;
}

bool wait_until_no_copier(const std::string& app_folder) {
  // The copier's own claim, taken and let go at once: whoever holds it is a copier at work.
  platform::FileClaim probe;
  return claim_once_copiers_end(probe, app_folder, claim_application_folder);
}

CopyResume resume_copy(const std::string& app_folder, const std::string& unzip_folder,
                       const std::vector<std::string>& copy_list, const CopierCommand& copier) {
  if (!copy_under_way(app_folder, unzip_folder)) return CopyResume::nothing;
  // A copier that a killed updater left running finishes first; what it left decides what is still to do.
  wait_until_no_copier(app_folder);
  bool work_left = path_exists((app_folder + kCopierJournalName).c_str()) ||
                   platform::pending_operations_refer_to(unzip_folder);
  for (const std::string& item : copy_list) work_left = work_left || path_exists((unzip_folder + item).c_str());
  if (!work_left) return CopyResume::placed;
  log_printf("Resume the interrupted install.\n");
  return run_copier(copier) ? CopyResume::placed : CopyResume::failed;
}

bool CopyHandOver::recordRelease() const {
  const EngineSettings settings = EngineSettings::read(config_);
  if (record_copy_release(settings.download_folder, settings.appFolder(), settings.public_key,
                          settings.pending_version)) {
    return true;
  }
  unpack_claim_.release();  // no copier follows: a copier started by hand may have the update folder
  return false;
}

std::string CopyHandOver::recordedRelease() const {
  const EngineSettings settings = EngineSettings::read(config_);
  const std::string recorded = recorded_copy_release(settings.appFolder(), settings.public_key);
  if (recorded.empty() || copy_can_belong_to(recorded, settings.current_version, settings.pending_version)) {
    return recorded;
  }
  log_printf("The recorded release %s is refused: no copy of it can be under way with version %s installed and "
             "%s pending.\n",
             recorded.c_str(), settings.current_version.c_str(),
             settings.pending_version.empty() ? "none" : settings.pending_version.c_str());
  return std::string();
}

void CopyHandOver::forgetRelease() const { remove_copy_release(EngineSettings::read(config_).appFolder()); }

bool CopyHandOver::underWay() const {
  const EngineSettings settings = EngineSettings::read(config_);
  return copy_under_way(settings.appFolder(), settings.unzip_folder);
}

bool CopyHandOver::runCopier() const {
  CopierCommand command;
  const bool known = copierCommand(command);
  if (known) wait_until_no_copier(EngineSettings::read(config_).appFolder());
  // The hand-over: the unzip folder is whole, its release recorded, and the copier takes the update folder's claim.
  unpack_claim_.release();
  return known && run_copier(command);
}

CopyResume CopyHandOver::resume() const {
  unpack_claim_.release();
  CopierCommand command;
  if (!copierCommand(command)) return underWay() ? CopyResume::failed : CopyResume::nothing;
  const EngineSettings settings = EngineSettings::read(config_);
  const std::vector<std::string> copy_list =
      config_.read(std::vector<std::string>(), [](const UpdateConfig& c) { return c.file_names; });
  return resume_copy(settings.appFolder(), settings.unzip_folder, copy_list, command);
}

bool CopyHandOver::copierCommand(CopierCommand& command) const {
  char own_folder[kMaxPath] = {0};
  if (!config_.present() || !module_folder(own_folder, sizeof own_folder)) return false;
  config_.with([&](const UpdateConfig& c) { command = copier_command(c, own_folder); });
  return true;
}
