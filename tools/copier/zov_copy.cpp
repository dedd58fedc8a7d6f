// The copier's single pass: log set-up, the claim on the application folder, pending moves of an earlier run, the
// journal, then every item.
#include "tools/copier/zov_copy.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/copier_claim.h"
#include "install/copier_files.h"
#include "install/file_utils.h"
#include "install/special_folders.h"
#include "install/update_config.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "platform/files/pending_operations.h"
#include "shared/log/log.h"
#include "shared/log/log_time_text.h"
#include "tools/copier/copy_command_line.h"
#include "tools/copier/copy_items.h"
#include "tools/copier/copy_journal.h"
#include "tools/copier/item_installer.h"

using platform::without_final_separator;

namespace {

// Moves that an earlier run could only schedule are due now: those in `held_app_path` (claimed by this run, or
// empty) and in folders no copier holds. Returns what the replay did; a list that another program keeps locked is
// logged and left for a later start.
platform::ReplayReport replay_scheduled(const std::string& held_app_path) {
  const platform::ReplayReport replayed = replay_scheduled_moves(held_app_path);
  if (replayed.locked_out) {
    log_printf("Pending moves wait: %s%s is held by another process\n", platform::system_folder().c_str(),
               platform::kPendingOperationsLockFile);
  } else if (replayed.not_this_users) {
    log_printf("Pending moves left alone: another user could change the lists in %s\n",
               platform::system_folder().c_str());
  } else if (replayed.done + replayed.dropped + replayed.kept > 0) {
    log_printf("Pending moves: %d done, %d dropped, %d kept\n", replayed.done, replayed.dropped, replayed.kept);
  }
  return replayed;
}

// The copier's own names are its own data: a link found at one of them (planted, or left by anything but the
// copier) is removed, so that no deletion, backup or journal of the run ever goes through it.
void remove_links_at_own_names(const InstallFolders& folders, const std::string& journal) {
  for (const std::string& path : {without_final_separator(folders.backup), without_final_separator(folders.work),
                                  without_final_separator(folders.done), journal}) {
    if (!platform::is_symbolic_link(path)) continue;
    log_printf("Remove link: %s\n", path.c_str());
    platform::delete_file(path);
  }
}

// Installs every item; returns the exit code. The caller holds the claims on the application and update folders,
// and has carried out the moves scheduled for this start that it could: `scheduled_paths` are those still waiting.
int install_update(const UpdateConfig& config, const InstallFolders& folders, const std::string& journal,
                   const platform::ScheduledPaths& scheduled_paths) {
  int failed = 0, scheduled = 0, unfinished = 0;
  const std::optional<std::vector<std::string>> interrupted = read_copy_journal(journal);
  const std::vector<RunItem> items =
      run_items(interrupted.value_or(std::vector<std::string>()), config.file_names,
                update_paths_in(folders.application, with_final_separator(config.update_temp_path)), &failed);
  const auto waits = [&](const RunItem& item) { return waits_for_next_start(folders, item.name, scheduled_paths); };
  if (interrupted) {
    log_printf("Resume interrupted update\n");
  } else {
    // A new run: what an earlier run left is not needed any more. The backup of the last run that installed
    // something stays until this run has something to install itself.
    bool installs_something = false;
    for (const RunItem& item : items) {
      installs_something = installs_something || (has_new_version(folders, item.name) && !waits(item));
    }
    std::vector<std::string> names;
    for (const RunItem& item : items) names.push_back(item.name);
    const std::string backup = without_final_separator(folders.backup);
    const bool backup_folder = platform::path_kind(backup) == platform::PathKind::folder;
    if ((installs_something && backup_folder && !discard_path(backup)) ||
        !discard_path(without_final_separator(folders.work)) || !discard_path(without_final_separator(folders.done)) ||
        !write_copy_journal(journal, names)) {
      log_printf("Update failed: cannot prepare %s\n", journal.c_str());
      return kCopyFailed;
    }
  }

  std::set<std::string> taken_in;  // inner items that a folder of this run holds already
  for (const RunItem& item : items) {
    if (!item.nested.empty() && took_in_nested(folders, item.name)) {
      taken_in.insert(item.nested.begin(), item.nested.end());
    }
  }
  for (const RunItem& item : items) {
    if (taken_in.count(item.name) > 0) continue;
    if (waits(item)) {
      // Its moves are scheduled already: the next start carries them out.
      log_printf("Scheduled for the next start: %s\n", (folders.application + item.name).c_str());
      ++scheduled;
      continue;
    }
    switch (install_item(folders, item.name, item.nested)) {
      case ItemOutcome::installed:
      case ItemOutcome::no_source:
        break;
      case ItemOutcome::scheduled:
        ++scheduled;
        break;
      case ItemOutcome::failed:
        ++failed;
        break;
      case ItemOutcome::left_staged:
        ++unfinished;
        break;
    }
  }
  // The journal goes last, and only once its folders are really gone: until then a run that is cut short is
  // resumed by the next one, which finds them.
  if (unfinished == 0 && !(discard_path(without_final_separator(folders.work)) &&
                           discard_path(without_final_separator(folders.done)) &&
                           platform::delete_file(journal) != platform::DeleteResult::failed)) {
    log_printf("Work folders cannot be removed: %s\n", folders.work.c_str());
    ++unfinished;
  }
  if (failed + unfinished == 0 && scheduled == 0) {
    log_printf("Update complete\n");
    return kCopyComplete;
  }
  log_printf("Update incomplete: %d failed, %d unfinished, %d scheduled\n", failed, unfinished, scheduled);
  return failed + unfinished > 0 ? kCopyFailed : kCopyScheduled;
}

// Claims `folder` for this run through `claim_folder` (claim_application_folder or claim_update_folder), whose lock
// file there is `lock_name`. False, with the reason logged, when another process holds it for the whole wait or the
// lock file cannot be claimed.
bool claim_for_run(platform::FileClaim& claim, const std::string& folder, const char* lock_name,
                   platform::ClaimResult (*claim_folder)(platform::FileClaim&, const std::string&,
                                                         std::chrono::milliseconds, int*)) {
  make_folders(folder.c_str());  // a folder that is still missing is made (an application folder gets every item)
  int error = 0;
  const std::string lock = folder + lock_name;
  const platform::ClaimResult claimed = claim_folder(claim, folder, platform::kCopierClaimWait, &error);
  if (claimed == platform::ClaimResult::claimed) return true;
  if (claimed == platform::ClaimResult::busy) {
    log_printf("Update failed: %s is held by another process\n", lock.c_str());
  } else {
    log_printf("Update failed: %s: %s\n", lock.c_str(), std::strerror(error != 0 ? error : EIO));
  }
  return false;
}

// The run on one application folder, under its claim and the update folder's for the whole run, the replay of
// scheduled moves included. The application folder is claimed first, the update folder second, by every copier, so
// that two copiers never wait for each other's second claim.
int claim_and_install(const UpdateConfig& config) {
  const std::string app_path = with_final_separator(config.app_path);
  const std::string update_path = with_final_separator(config.update_temp_path);
  platform::FileClaim application_claim, update_claim;
  if (!claim_for_run(application_claim, app_path, platform::kCopierLockName, claim_application_folder) ||
      !claim_for_run(update_claim, update_path, platform::kCopierUpdateLockName, claim_update_folder)) {
    return kCopyFailed;
  }
  // An updater killed while it unpacked left part of the update: placing it would mix two versions.
  const std::string unpack_mark = update_path + kUnpackMarkName;
  if (path_exists(unpack_mark.c_str())) {
    log_printf("Update failed: %s: the unpack of the update was cut short; the updater unpacks it again\n",
               unpack_mark.c_str());
    return kCopyFailed;
  }
  const InstallFolders folders = install_folders(app_path, update_path, update_path + "unzipTemp/");
  const std::string journal = app_path + kJournalName;
  remove_links_at_own_names(folders, journal);
  const platform::ReplayReport replayed = replay_scheduled(app_path);
  // Which files wait for the next start is unknown while another program keeps the list: nothing is installed.
  if (replayed.locked_out) {
    log_printf("Update failed: the moves scheduled for the next start cannot be read\n");
    return kCopyFailed;
  }
  return install_update(config, folders, journal, replayed.waiting);
}

}  // namespace

int WinMain(void*, void*, const char* command_line, int) {
  const std::string text = command_line != nullptr ? command_line : "";
  CopyCommandLine parsed = parse_copy_command_line(text);
  if (text.empty()) {
    SpecialFolders folders;
    folders.load();
    parsed.log_folder = folders.documentsProductFolder() + "Temp/";
  }

  const std::string log_file = parsed.log_folder + "updateLog/" + "update.log";
  if (path_exists(log_file.c_str())) {
    set_log_level(parsed.logging ? 1 : 0);
    default_logger()->set_output_mode(log_to_file);
    default_logger()->set_file_path(log_file.c_str());
    log_printf("\n\nUpdateCopy (%s)\n\n", log_time_text());
    default_logger()->set_timestamp(true);
    log_printf("Run param is: %s\n", parsed.config_path.c_str());
  }

  if (text.empty()) {
    replay_scheduled(std::string());
    return kCopyComplete;
  }

  UpdateConfig config(parsed.config_path);
  if (!config.load()) {
    log_printf("Load config file failed.\n");
    replay_scheduled(std::string());
    return kCopyFailed;
  }
  // Empty folders would turn every path relative to wherever the copier was started.
  if (config.app_path.empty() || config.update_temp_path.empty()) {
    log_printf("No app_path or update_temp_path in config.\n");
    replay_scheduled(std::string());
    return kCopyFailed;
  }
  return claim_and_install(config);
}
