// The copier's single pass: log set-up, pending moves of an earlier run, the journal, then every item.
#include "tools/copier/zov_copy.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "shared/log/log.h"
#include "shared/log/log_time_text.h"
#include "tools/copier/copy_command_line.h"
#include "tools/copier/copy_journal.h"
#include "tools/copier/item_installer.h"
#include "updater/util/file_utils.h"
#include "updater/util/special_folders.h"
#include "updater/util/update_config.h"

namespace {

std::string with_final_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

std::string without_final_slash(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// The first name of an item ("plugins" of "plugins/a.dll").
std::string first_name(const std::string& item) { return item.substr(0, item.find_first_of("/\\")); }

// The copier's own names in the application folder are never items: moving them would move the backups.
bool is_own_name(const std::string& item) {
  const std::string name = first_name(item);
  return name == "updateTemp" || name == "updateTemp.work" || name == kJournalName;
}

// The items to install: those of an interrupted run first, then the configuration's, each once. A final "/" or
// "\" (the updater's listing writes one after folders) names the same item. Refused items are counted.
std::vector<std::string> run_items(const std::vector<std::string>& interrupted, const std::vector<std::string>& listed,
                                   int* refused) {
  std::vector<std::string> items;
  for (const std::vector<std::string>* list : {&interrupted, &listed}) {
    for (const std::string& entry : *list) {
      if (!is_safe_copy_item(entry) || is_own_name(entry)) {
        log_printf("Skip unsafe item: %s\n", entry.c_str());
        ++*refused;
        continue;
      }
      std::string item = without_final_slash(entry);
      if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
    }
  }
  return items;
}

// Installs every item; returns the exit code.
int install_update(const UpdateConfig& config, const std::string& app_path) {
  const std::string update_path = with_final_slash(config.update_temp_path);
  const InstallFolders folders = install_folders(app_path, update_path, update_path + "unzipTemp/");
  const std::string journal = app_path + kJournalName;

  int failed = 0, scheduled = 0, unfinished = 0;
  const std::optional<std::vector<std::string>> interrupted = read_copy_journal(journal);
  const std::vector<std::string> items =
      run_items(interrupted.value_or(std::vector<std::string>()), config.file_names, &failed);
  if (interrupted) {
    log_printf("Resume interrupted update\n");
  } else {
    // A new run: what an earlier run left is not needed any more.
    if (folder_exists(folders.backup.c_str())) delete_folder_tree(folders.backup.c_str(), 0);
    make_folders(app_path.c_str());  // an application folder that is still missing gets every item as new
    if (!discard_path(without_final_slash(folders.work)) || !discard_path(without_final_slash(folders.done)) ||
        !write_copy_journal(journal, items)) {
      log_printf("Update failed: cannot prepare %s\n", journal.c_str());
      return kCopyFailed;
    }
  }

  for (const std::string& item : items) {
    switch (install_item(folders, item)) {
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
  // The journal goes last: until it is gone, a run that is cut short is resumed by the next one.
  if (unfinished == 0) {
    discard_path(without_final_slash(folders.work));
    discard_path(without_final_slash(folders.done));
    platform::delete_file(journal);
  }
  if (failed + unfinished == 0 && scheduled == 0) {
    log_printf("Update complete\n");
    return kCopyComplete;
  }
  log_printf("Update incomplete: %d failed, %d unfinished, %d scheduled\n", failed, unfinished, scheduled);
  return failed + unfinished > 0 ? kCopyFailed : kCopyScheduled;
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

  // Moves that an earlier run could only schedule are due now.
  const platform::ReplayReport replayed = platform::replay_pending_operations();
  if (replayed.done + replayed.dropped + replayed.kept > 0) {
    log_printf("Pending moves: %d done, %d dropped, %d kept\n", replayed.done, replayed.dropped, replayed.kept);
  }

  if (text.empty()) return kCopyComplete;

  UpdateConfig config(parsed.config_path);
  if (!config.load()) {
    log_printf("Load config file failed.\n");
    return kCopyFailed;
  }
  // Empty folders would turn every path relative to wherever the copier was started.
  if (config.app_path.empty() || config.update_temp_path.empty()) {
    log_printf("No app_path or update_temp_path in config.\n");
    return kCopyFailed;
  }
  return install_update(config, with_final_slash(config.app_path));
}
