// One item's way from the unzip folder into the application folder: stage, back up, place, clean up.
#include "tools/copier/item_installer.h"

#include "platform/files/file_system.h"
#include "shared/log/log.h"
#include "updater/util/file_utils.h"

namespace {

using platform::RenameResult;

struct ItemPaths {
  std::string source, target, backup, staged, partial, aside, done;
};

bool exists(const std::string& path) { return platform::path_kind(path) != platform::PathKind::missing; }

// Creates the folders `path` lies in, however long the path: the copier's own folders hold whole items.
void make_parent_folders(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) platform::create_folder_path(path.substr(0, slash));
}

bool rename_to(const std::string& from, const std::string& to, std::string* why = nullptr) {
  make_parent_folders(to);
  return platform::rename_no_replace(from, to, why) == RenameResult::renamed;
}

// Puts the new version back into the unzip folder when it is no longer there, and drops the staged copy.
bool restore_source(const ItemPaths& p) {
  if (exists(p.source)) return discard_path(p.staged);
  if (exists(p.done)) return rename_to(p.done, p.source) && discard_path(p.staged);
  return rename_to(p.staged, p.source);
}

// Step 1: the whole new version at N, on the application's disk. False (nothing changed) when it cannot be made.
bool stage(const ItemPaths& p) {
  const char* what = platform::path_kind(p.source) == platform::PathKind::folder ? "folder" : "file";
  if (!discard_path(p.partial) || !discard_path(p.staged)) {
    log_printf("Copy %s failed: %s: the work folder cannot be cleared\n", what, p.source.c_str());
    return false;
  }
  make_parent_folders(p.staged);
  std::string why;
  switch (platform::rename_no_replace(p.source, p.staged, &why)) {
    case RenameResult::renamed:
      return true;
    case RenameResult::cross_device:
      break;
    case RenameResult::failed:
      log_printf("Copy %s failed: %s: %s\n", what, p.source.c_str(), why.c_str());
      return false;
  }
  // Another disk: the copy is made under a name of its own and takes the staged name only once it is whole.
  make_parent_folders(p.partial);
  bool staged = platform::copy_tree(p.source, p.partial, &why);
  if (staged && !platform::flush_file_system(p.partial)) {
    why = p.partial + ": cannot be written to the disk";
    staged = false;
  }
  if (staged && !rename_to(p.partial, p.staged, &why)) {
    why = p.partial + ": " + why;
    staged = false;
  }
  if (!staged) {
    discard_path(p.partial);
    log_printf("Copy %s failed: %s\n", what, why.c_str());
  }
  return staged;
}

// A file whose old version cannot be moved aside now: both moves wait for the next start, the backup first.
ItemOutcome schedule_file(const ItemPaths& p) {
  if (move_file_or_schedule(p.target.c_str(), p.backup.c_str()) == kFileFailed) return ItemOutcome::failed;
  const int32_t moved = move_file_or_schedule(p.source.c_str(), p.target.c_str());
  if (moved == kFileFailed) return ItemOutcome::failed;
  log_printf("Copy file: %s\n", p.source.c_str());
  if (moved == kFileDoneNow) return ItemOutcome::installed;
  log_printf("Scheduled for the next start: %s\n", p.target.c_str());
  return ItemOutcome::scheduled;
}

ItemPaths item_paths(const InstallFolders& folders, const std::string& item) {
  return ItemPaths{folders.unzip + item,         folders.application + item,   folders.backup + item,
                   folders.work + "new/" + item, folders.work + "part/" + item, folders.work + "old/" + item,
                   folders.done + item};
}

// Takes in the settled `nested` items before the old version of `item` moves aside (see install_item). False when
// a rename fails or this item's backup name is still taken afterwards; what was taken in stays where it went.
bool take_in_nested(const InstallFolders& folders, const ItemPaths& p, const std::string& item,
                    const std::vector<std::string>& nested) {
  for (const std::string& inner : nested) {
    const std::string placed = folders.application + inner;
    const std::string hole = p.staged + inner.substr(item.size());
    const std::string old = folders.backup + inner;
    if (exists(placed) && !exists(hole) && !rename_to(placed, hole)) return false;
    if (!exists(placed) && exists(old) && !rename_to(old, placed)) return false;
  }
  // The backup folders the nested items made hold nothing now.
  if (platform::path_kind(p.backup) == platform::PathKind::folder) delete_folder_tree((p.backup + "/").c_str(), 2);
  return !exists(p.backup);
}

}  // namespace

InstallFolders install_folders(const std::string& app_path, const std::string& update_temp_path,
                               const std::string& unzip_folder) {
  InstallFolders folders;
  folders.unzip = unzip_folder;
  folders.application = app_path;
  folders.backup = app_path + "updateTemp/";
  folders.work = app_path + "updateTemp.work/";
  folders.done = update_temp_path + "unzipTemp.done/";
  return folders;
}

bool discard_path(const std::string& path) { return platform::remove_tree(path); }

bool has_new_version(const InstallFolders& folders, const std::string& item) {
  const ItemPaths p = item_paths(folders, item);
  return exists(p.source) || exists(p.staged);
}

ItemOutcome install_item(const InstallFolders& folders, const std::string& item,
                         const std::vector<std::string>& nested) {
  const ItemPaths p = item_paths(folders, item);
  for (const std::string& inner : nested) {
    // A staged copy of an inner item lies inside this item's staged copy, which staging would clear.
    if (exists(item_paths(folders, inner).staged)) {
      log_printf("Copy folder failed: %s: waits for %s\n", p.source.c_str(), inner.c_str());
      return ItemOutcome::left_staged;
    }
  }
  if (exists(p.source)) {
    if (!stage(p)) return ItemOutcome::failed;
  } else if (!exists(p.staged)) {
    // Installed by an earlier run (or never unpacked): only its leftovers may remain.
    discard_path(p.done);
    discard_path(p.aside);
    return ItemOutcome::no_source;
  }
  const bool folder = platform::path_kind(p.staged) == platform::PathKind::folder;
  if (!nested.empty() && folder && !take_in_nested(folders, p, item, nested)) {
    log_printf("Backup failed: %s: the items inside it cannot be taken in\n", p.target.c_str());
    return restore_source(p) ? ItemOutcome::failed : ItemOutcome::left_staged;
  }

  // Step 2: the old version moves aside whole. B is taken only by the old version of this run.
  std::string aside;
  if (exists(p.target)) {
    aside = exists(p.backup) ? p.aside : p.backup;
    std::string why;
    if (!rename_to(p.target, aside, &why)) {
      log_printf("Backup failed: %s: %s\n", p.target.c_str(), why.c_str());
      if (!restore_source(p)) return ItemOutcome::left_staged;
      return folder ? ItemOutcome::failed : schedule_file(p);
    }
  }
  // Step 3: a source that was copied goes aside whole, so that a deletion cut short never looks like a source.
  if (exists(p.source) && !rename_to(p.source, p.done)) {
    log_printf("Source kept: %s\n", p.source.c_str());
  }
  // Step 4: the new version takes the target's name.
  std::string why;
  if (!rename_to(p.staged, p.target, &why)) {
    log_printf("Move failed: %s: %s\n", p.target.c_str(), why.c_str());
    const bool put_back = aside.empty() || rename_to(aside, p.target);
    return restore_source(p) && put_back ? ItemOutcome::failed : ItemOutcome::left_staged;
  }
  // Step 5.
  discard_path(p.done);
  discard_path(p.aside);
  if (folder) {
    log_printf("Copy folder: %s/\n", p.source.c_str());
  } else {
    log_printf("Copy file: %s\n", p.source.c_str());
  }
  return ItemOutcome::installed;
}
