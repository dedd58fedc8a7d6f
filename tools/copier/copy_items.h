// The items of one copier run: the normal form of an item, the copier's own names, and a run's list in which no
// two items overlap.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The normal form of an item of copy_config's file_names (or of the journal): "\" read as "/", one final separator
// dropped, "." parts dropped, the other parts joined by one "/" ("./sub\b.dll/" gives "sub/b.dll"). nullopt when
// the item does not name something inside the folder it is joined to: nothing left, an empty part (a leading
// separator, "a//b"), or a part that is not a plain file name (is_plain_file_name: "..", "C:", a control character
// or ";"). Every rule about items looks at this form only.
std::optional<std::string> normal_copy_item(const std::string& item);

// True when the normal item `item` is, or lies inside, one of the copier's own names in the application folder
// (the backup folder, the work folder, the journal, the lock file, the record of the release and its signature):
// those are never items.
bool is_own_name(const std::string& item);

// One item of a run.
struct RunItem {
  std::string name;                 // the normal form
  std::vector<std::string> nested;  // items of the interrupted run inside this one, settled before it
};

// The items of a run: those of the interrupted run (its journal) first, then the configuration's, each in normal
// form and each once. Unsafe items, own names and items that are, hold or lie in one of `update_paths` (normal
// paths relative to the application folder: the update's own folders, when the update folder lies in the
// application folder) are refused (logged, counted in *refused). Items never overlap: an item equal to or inside an
// earlier one is merged into it (dropped), and an item that holds earlier ones takes them in: those of the
// configuration are dropped, and those of the interrupted run (which may be half done) stay, placed before it, and
// are listed in its `nested`.
std::vector<RunItem> run_items(const std::vector<std::string>& interrupted, const std::vector<std::string>& listed,
                               const std::vector<std::string>& update_paths, int* refused);

// The update's own paths relative to the application folder `app_path` (ending with "/"), in normal form: the
// unzip folder, the done folder, the update folder's lock file and the mark of an unpack under way, when the update folder `update_path` (ending
// with "/") lies in the application folder or is it. Empty otherwise.
std::vector<std::string> update_paths_in(const std::string& app_path, const std::string& update_path);
