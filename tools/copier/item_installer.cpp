// One item's way from the unzip folder into the application folder: stage, back up, place, clean up.
#include "tools/copier/item_installer.h"

#include "install/copier_claim.h"
#include "install/file_utils.h"
#include "platform/files/claim_names.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "shared/log/log.h"

namespace {

struct ItemPaths {
  std::string source, target, backup, staged, partial, aside, done;
};

bool exists(const std::string& path) { return platform::path_kind(path) != platform::PathKind::missing; }

// True when `result` is ok; otherwise its text ("<path>: <reason>", or the reason alone) goes into *why when given.
bool succeeded(const platform::FileResult& result, std::string* why) {
  if (!result && why != nullptr) *why = result.text();
  return result.ok();
}

// Creates the folders `path` lies in, however long the path: the copier's own folders hold whole items. False,
// with "<folder>: <reason>" in *why when given, when one cannot be made.
bool make_parent_folders(const std::string& path, std::string* why = nullptr) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return succeeded(platform::create_folder_path(path.substr(0, slash)), why);
}

bool rename_to(const std::string& from, const std::string& to, std::string* why = nullptr) {
  return make_parent_folders(to, why) && succeeded(platform::rename_no_replace(from, to), why);
}

// The copier's own folders are its own data: a link on the way to `root` + `rest` in one of them (planted, or left
// by anything but the copier) is removed, so that no deletion, backup or move goes through it. The last part may be
// a link: it is itself moved or deleted, never followed. False when a link cannot be removed.
bool remove_links_on_the_way(const std::string& root, const std::string& rest) {
  for (std::string link = platform::first_link_on_the_way(root, rest); !link.empty();
       link = platform::first_link_on_the_way(root, rest)) {
    log_printf("Remove link: %s\n", link.c_str());
    if (platform::delete_file(link) != platform::DeleteResult::deleted) return false;
  }
  return true;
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
  std::string why;
  if (!make_parent_folders(p.staged, &why)) {
    log_printf("Copy %s failed: %s\n", what, why.c_str());
    return false;
  }
  const platform::FileResult renamed = platform::rename_no_replace(p.source, p.staged);
  if (renamed) return true;
  if (renamed != platform::FileStatus::cross_device) {
    log_printf("Copy %s failed: %s: %s\n", what, p.source.c_str(), renamed.text().c_str());
    return false;
  }
  // Another disk: the copy is made under a name of its own and takes the staged name only once it is whole.
  bool staged = make_parent_folders(p.partial, &why) && succeeded(platform::copy_tree(p.source, p.partial), &why);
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

// A file whose old version cannot be moved aside now: both moves wait for the next start, the backup first. They
// are recorded together or not at all: the backup's move alone would leave the application without the file.
ItemOutcome schedule_file(const ItemPaths& p) {
  if (!platform::schedule_at_restart({{p.target, p.backup}, {p.source, p.target}})) {
    log_printf("Schedule failed: %s\n", p.target.c_str());
    return ItemOutcome::failed;
  }
  log_printf("Copy file: %s\n", p.source.c_str());
  log_printf("Scheduled for the next start: %s\n", p.target.c_str());
  return ItemOutcome::scheduled;
}

ItemPaths item_paths(const InstallFolders& folders, const std::string& item) {
  return ItemPaths{folders.unzip + item,         folders.application + item,   folders.backup + item,
                   folders.work + "new/" + item, folders.work + "part/" + item, folders.work + "old/" + item,
                   folders.done + item};
}

// Past step 2: the whole new version is staged and the old one moved aside whole. The source may still be there
// (a copy across file systems goes at step 3), but for a folder that took in inner items it is no longer whole.
bool backed_up_and_staged(const ItemPaths& p) { return exists(p.staged) && exists(p.backup) && !exists(p.target); }

// Removes the links on the way to every path of `item` in the copier's own folders. False when one stays.
bool clear_own_paths(const InstallFolders& folders, const std::string& item) {
  return remove_links_on_the_way(folders.backup, item) && remove_links_on_the_way(folders.work, "new/" + item) &&
         remove_links_on_the_way(folders.work, "part/" + item) &&
         remove_links_on_the_way(folders.work, "old/" + item) && remove_links_on_the_way(folders.done, item);
}

// Takes in the settled `nested` items before the old version of `item` moves aside (see install_item). False when
// a rename fails or this item's backup name is still taken afterwards; what was taken in stays where it went.
bool take_in_nested(const InstallFolders& folders, const ItemPaths& p, const std::string& item,
                    const std::vector<std::string>& nested) {
  for (const std::string& inner : nested) {
    const std::string placed = folders.application + inner;
    const std::string hole = p.staged + inner.substr(item.size());
    const std::string old = folders.backup + inner;
    if (!remove_links_on_the_way(folders.backup, inner)) return false;
    if (exists(placed) && !exists(hole) && !rename_to(placed, hole)) return false;
    if (!exists(placed) && exists(old) && !rename_to(old, placed)) return false;
  }
  // The backup folders the nested items made hold nothing now.
  if (platform::path_kind(p.backup) == platform::PathKind::folder) delete_folder_tree((p.backup + "/").c_str(), 2);
  return !exists(p.backup);
}

// Adds to `found` every application folder at or below the folder `folder` (no final "/"), not through a link: a
// folder that holds the copier's lock file, with "/" at its end.
void application_folders_in(const std::string& folder, std::vector<std::string>& found) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::list_folder(folder, entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.is_folder) {
      application_folders_in(path, found);
    } else if (entry.name == platform::kCopierLockName && !platform::is_symbolic_link(path) &&
               platform::path_kind(path) == platform::PathKind::file) {
      found.push_back(folder + "/");
    }
  }
}

// Claims, without waiting, every other application folder inside the folder `target` into `claims`, before the
// folder moves into the backup: another copier at work there would have its folder, journal and staged files taken
// from under it. False, logged, when one of them cannot be claimed (another process holds it, or this user may not).
bool claim_folders_inside(const std::string& target, std::vector<platform::FileClaim>& claims) {
  std::vector<std::string> inner;
  application_folders_in(target, inner);
  for (const std::string& folder : inner) {
    claims.emplace_back();
    const platform::ClaimResult result = claim_application_folder(claims.back(), folder, platform::kClaimIfFree);
    if (result != platform::ClaimResult::claimed) {
      log_printf("Backup failed: %s: %s%s: %s\n", target.c_str(), folder.c_str(), platform::kCopierLockName,
                 platform::claim_result_text(result));
      return false;
    }
  }
  return true;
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

bool discard_path(const std::string& path) { return platform::remove_tree(path).ok(); }

bool has_new_version(const InstallFolders& folders, const std::string& item) {
  const ItemPaths p = item_paths(folders, item);
  return exists(p.source) || exists(p.staged);
}

bool waits_for_next_start(const InstallFolders& folders, const std::string& item,
                          const platform::ScheduledPaths& scheduled) {
  const ItemPaths p = item_paths(folders, item);
  return scheduled.touch(p.source) || scheduled.touch(p.target) || scheduled.touch(p.backup);
}

bool took_in_nested(const InstallFolders& folders, const std::string& item) {
  return backed_up_and_staged(item_paths(folders, item));
}

ItemOutcome install_item(const InstallFolders& folders, const std::string& item,
                         const std::vector<std::string>& nested) {
  const ItemPaths p = item_paths(folders, item);
  // Once past its backup the item holds its inner items whole: staged copy, backup and all.
  const bool backed_up = backed_up_and_staged(p);
  // A staged copy of an inner item lies inside this item's staged copy, which staging would clear.
  for (const std::string& inner : nested) {
    if (!backed_up && exists(item_paths(folders, inner).staged)) {
      log_printf("Copy folder failed: %s: waits for %s\n", p.source.c_str(), inner.c_str());
      return ItemOutcome::left_staged;
    }
  }
  if (!clear_own_paths(folders, item)) {
    log_printf("Copy file failed: %s: a link in the work folders cannot be removed\n", p.source.c_str());
    return ItemOutcome::failed;
  }
  // A link in the unzip folder on the way to the source would take the new version from wherever it points (and
  // delete it there). Not staged yet: the item is not installed. Staged: the source was taken already, and the
  // link goes, so that nothing of the source's clean-up follows it.
  const std::string source_link = platform::first_link_on_the_way(folders.unzip, item);
  if (!source_link.empty() && !exists(p.staged)) {
    log_printf("Copy file failed: %s: %s is a symbolic link\n", p.source.c_str(), source_link.c_str());
    return ItemOutcome::failed;
  }
  if (!source_link.empty() && !remove_links_on_the_way(folders.unzip, item)) return ItemOutcome::left_staged;

  if (exists(p.source) && !backed_up) {
    if (!stage(p)) return ItemOutcome::failed;
  } else if (!exists(p.staged)) {
    // Installed by an earlier run (or never unpacked): only its leftovers may remain.
    discard_path(p.done);
    discard_path(p.aside);
    return ItemOutcome::no_source;
  }
  const bool folder = platform::path_kind(p.staged) == platform::PathKind::folder;
  const char* what = folder ? "folder" : "file";
  if (!nested.empty() && folder && !backed_up && !take_in_nested(folders, p, item, nested)) {
    log_printf("Backup failed: %s: the items inside it cannot be taken in\n", p.target.c_str());
    return restore_source(p) ? ItemOutcome::failed : ItemOutcome::left_staged;
  }

  // Another application folder inside the old version is claimed until the new version is in place, or the item
  // waits while another copier works there.
  std::vector<platform::FileClaim> inner_claims;
  if (platform::path_kind(p.target) == platform::PathKind::folder && !platform::is_symbolic_link(p.target) &&
      !claim_folders_inside(p.target, inner_claims)) {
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
  // A step that fails from here on is undone: the old version back in place, the new one back in the unzip folder.
  const auto undo = [&] {
    const bool put_back = aside.empty() || rename_to(aside, p.target);
    return restore_source(p) && put_back ? ItemOutcome::failed : ItemOutcome::left_staged;
  };
  // Step 3: a source that was copied goes aside whole, so that a deletion cut short never looks like a source.
  // What lies at D already is a leftover (the source of an earlier copy, the folders of an inner item's D). A
  // source that stays would be installed again by the next run, over this run's backup: the item fails instead.
  if (exists(p.source)) {
    std::string why = "the leftover at " + p.done + " cannot be removed";
    if (!discard_path(p.done) || !rename_to(p.source, p.done, &why)) {
      log_printf("Copy %s failed: %s: %s\n", what, p.source.c_str(), why.c_str());
      return undo();
    }
  }
  // Step 4: the new version takes the target's name.
  std::string why;
  if (!rename_to(p.staged, p.target, &why)) {
    log_printf("Move failed: %s: %s\n", p.target.c_str(), why.c_str());
    return undo();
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
