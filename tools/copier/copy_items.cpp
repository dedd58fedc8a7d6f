// Items of a copier run: normal form, own names, merging of nested items.
#include "tools/copier/copy_items.h"

#include <algorithm>

#include "platform/files/file_system.h"
#include "shared/log/log.h"
#include "updater/util/copier_files.h"
#include "updater/util/plain_name.h"

namespace {

// Whether `inner` is `outer` or lies inside it (both normal).
bool is_within(const std::string& inner, const std::string& outer) {
  return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The entry as a log line shows it: a control character as "\xNN", so that the line stays one line.
std::string printable(const std::string& entry) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> normal_copy_item(const std::string& item) {
  const bool folder = !item.empty() && (item.back() == '/' || item.back() == '\\');
  return checked_relative_path(folder ? item.substr(0, item.size() - 1) : item, DotNames::dropped);
}

bool is_own_name(const std::string& item) {
  const std::string first = item.substr(0, item.find('/'));
  for (const char* own :
       {"updateTemp", "updateTemp.work", kCopierJournalName, platform::kCopierLockName, kCopyReleaseName}) {
    if (first == own) return true;
  }
  return first == std::string(kCopyReleaseName) + ".sig";
}

std::vector<std::string> update_paths_in(const std::string& app_path, const std::string& update_path) {
  std::vector<std::string> paths;
  if (update_path.compare(0, app_path.size(), app_path) != 0) return paths;
  const std::string inside = update_path.substr(app_path.size());
  for (const char* name : {"unzipTemp", "unzipTemp.done", platform::kCopierUpdateLockName, kUnpackMarkName}) {
    if (const std::optional<std::string> normal = normal_copy_item(inside + name)) paths.push_back(*normal);
  }
  return paths;
}

std::vector<RunItem> run_items(const std::vector<std::string>& interrupted, const std::vector<std::string>& listed,
                               const std::vector<std::string>& update_paths, int* refused) {
  struct Candidate {
    RunItem item;
    bool interrupted;
  };
  std::vector<Candidate> run;
  for (const std::vector<std::string>* list : {&interrupted, &listed}) {
    const bool from_journal = list == &interrupted;
    for (const std::string& entry : *list) {
      const std::optional<std::string> normal = normal_copy_item(entry);
      const auto overlaps_update = [&](const std::string& path) { return platform::paths_overlap(*normal, path); };
      if (!normal || is_own_name(*normal) || std::any_of(update_paths.begin(), update_paths.end(), overlaps_update)) {
        log_printf("Skip unsafe item: %s\n", printable(entry).c_str());
        ++*refused;
        continue;
      }
      const auto holder = std::find_if(run.begin(), run.end(),
                                       [&](const Candidate& earlier) { return is_within(*normal, earlier.item.name); });
      if (holder != run.end()) {
        // Merged into the earlier item. One of the interrupted run may be half done: it is settled first.
        if (from_journal && *normal != holder->item.name) {
          holder->item.nested.push_back(*normal);
          run.insert(holder, Candidate{RunItem{*normal, {}}, true});
        }
        continue;
      }
      Candidate merged{RunItem{*normal, {}}, from_journal};
      for (auto it = run.begin(); it != run.end();) {
        if (!is_within(it->item.name, *normal)) {
          ++it;
          continue;
        }
        if (!it->interrupted) {
          it = run.erase(it);
          continue;
        }
        merged.item.nested.push_back(it->item.name);
        ++it;
      }
      run.push_back(std::move(merged));
    }
  }
  std::vector<RunItem> items;
  for (Candidate& candidate : run) items.push_back(std::move(candidate.item));
  return items;
}
