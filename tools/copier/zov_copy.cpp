// The copier's single pass: log set-up, pending moves of an earlier run, backup folder, then every item.
#include "tools/copier/zov_copy.h"

#include <string>

#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"
#include "shared/log/log.h"
#include "shared/log/log_time_text.h"
#include "tools/copier/copy_command_line.h"
#include "updater/util/file_utils.h"
#include "updater/util/special_folders.h"
#include "updater/util/update_config.h"

namespace {

constexpr const char* kBackupFolderName = "updateTemp/";

std::string with_final_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

// Moves what `target` holds now into the backup folder. A folder is moved at once or not at all: a folder move
// put off to the next start would carry the new folder, copied in meanwhile, into the backup instead.
void back_up(const std::string& target, const std::string& backup_folder, const std::string& item) {
  if (!folder_exists(backup_folder.c_str())) make_folders(backup_folder.c_str());
  const std::string backup = backup_folder + item;
  make_folders(backup.c_str());  // the item's own folders inside the backup folder
  if (folder_exists(target.c_str())) {
    if (!platform::move_no_replace(target, backup)) log_printf("Backup folder failed: %s\n", target.c_str());
    return;
  }
  move_file_or_schedule(target.c_str(), backup.c_str());
}

void copy_item(const UpdateConfig& config, const std::string& app_path, const std::string& backup_folder,
               std::string item) {
  if (!is_safe_copy_item(item)) {
    log_printf("Skip unsafe item: %s\n", item.c_str());
    return;
  }
  while (!item.empty() && (item.back() == '/' || item.back() == '\\')) item.pop_back();
  std::string source = config.unzipFolder() + item;
  std::string target = app_path + item;
  if (!path_exists(source.c_str())) return;
  if (path_exists(target.c_str())) back_up(target, backup_folder, item);
  if (first_match_is_folder(source.c_str()) != 0) {
    source += "/";
    target += "/";
    if (!folder_exists(target.c_str())) make_folders(target.c_str());
    copy_folder_tree(source.c_str(), target.c_str(), 0);
    delete_folder_tree(source.c_str(), 0);
    log_printf("Copy folder: %s\n", source.c_str());
  } else {
    make_folders(target.c_str());  // a new item inside a folder the application does not have yet
    move_file_or_schedule(source.c_str(), target.c_str());
    log_printf("Copy file: %s\n", source.c_str());
  }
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

  if (text.empty()) return 0;

  UpdateConfig config(parsed.config_path);
  if (!config.load()) {
    log_printf("Load config file failed.\n");
    return 1;
  }
  // Empty folders would turn every path relative to wherever the copier was started.
  if (config.app_path.empty() || config.update_temp_path.empty()) {
    log_printf("No app_path or update_temp_path in config.\n");
    return 1;
  }
  const std::string app_path = with_final_slash(config.app_path);
  config.update_temp_path = with_final_slash(config.update_temp_path);
  const std::string backup_folder = app_path + kBackupFolderName;

  if (folder_exists(backup_folder.c_str())) delete_folder_tree(backup_folder.c_str(), 0);
  for (const std::string& item : config.file_names) copy_item(config, app_path, backup_folder, item);
  return 1;
}
