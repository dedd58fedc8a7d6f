// Items of a copier run: normal form, own names, merging of nested items.
#include "tools/copier/copy_items.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <string_view>

#include "install/copier_files.h"
#include "install/plain_name.h"
#include "platform/ascii_hex.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "shared/log/log.h"

namespace {

// The entry as a log line shows it: a control character as "\xNN", so that the line stays one line.
std::string printable(const std::string& entry) {
  std::string text;
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      platform::append_ascii_hex(text, byte);
    } else {
      text += c;
    }
  }
  return text;
}

// Where an item stands in a run: items appended in the order they came ({1}, {2}, ...), and an item placed before
// an earlier one (an item of the interrupted run inside it) its place with the count of those placed before it so
// far ({2, 1}, {2, 2}, ...): after what was placed before that one already, and before the one itself.
using RunPlace = std::vector<std::uint32_t>;

// True when `a` comes before `b` in the run.
bool comes_before(const RunPlace& a, const RunPlace& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() > b.size();
}

struct Candidate {
  RunItem item;
  bool interrupted;
  RunPlace place;
  std::uint32_t placed_before;  // items placed before this one so far
};

// The items of a run by their paths: a tree of path names, each node a name below the node of the path before it,
// holding the item of that path when the run has one. Finding the items that hold a path, or lie inside one, costs
// what the path and those items take, not a look at every item of the run.
class ItemTree {
 public:
  using Item = std::list<Candidate>::iterator;

  // The item of the longest path of the tree that is `path` or holds it; none when there is none.
  std::optional<Item> innermost(std::string_view path) const {
    std::optional<Item> found;
    std::size_t node = 0;
    for_each_name(path, [&](std::string_view name) {
      const auto child = nodes_[node].children.find(name);
      if (child == nodes_[node].children.end()) return false;
      node = child->second;
      if (nodes_[node].item) found = nodes_[node].item;
      return true;
    });
    return found;
  }

  // The items of the paths inside `path` (not its own), in no particular order.
  std::vector<Item> items_inside(std::string_view path) const {
    std::vector<Item> items;
    const std::size_t top = find(path);
    if (top == kNone) return items;
    std::vector<std::size_t> open{top};
    while (!open.empty()) {
      const Node& node = nodes_[open.back()];
      open.pop_back();
      for (const auto& [name, child] : node.children) {
        if (nodes_[child].item) items.push_back(*nodes_[child].item);
        open.push_back(child);
      }
    }
    return items;
  }

  void set(std::string_view path, Item item) {
    std::size_t node = 0;
    for_each_name(path, [&](std::string_view name) {
      const auto child = nodes_[node].children.find(name);
      if (child != nodes_[node].children.end()) {
        node = child->second;
      } else {
        nodes_.push_back(Node{{}, node, std::string(name), std::nullopt});
        nodes_[node].children.emplace(std::string(name), nodes_.size() - 1);
        node = nodes_.size() - 1;
      }
      return true;
    });
    nodes_[node].item = item;
  }

  // Takes the item of `path` out, and the names that then lead to no item.
  void clear(std::string_view path) {
    std::size_t node = find(path);
    if (node == kNone) return;
    nodes_[node].item.reset();
    while (node != 0 && !nodes_[node].item && nodes_[node].children.empty()) {
      const std::size_t parent = nodes_[node].parent;
      nodes_[parent].children.erase(nodes_[node].name);
      node = parent;
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Node {
    std::map<std::string, std::size_t, std::less<>> children;
    std::size_t parent;
    std::string name;
    std::optional<Item> item;
  };

  // Calls `visit` with each "/"-separated name of `path`, in order, while it returns true.
  template <class Visit>
  static void for_each_name(std::string_view path, Visit visit) {
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      if (!visit(path.substr(start, end - start))) return;
      start = end + 1;
    }
  }

  // The node of `path`; kNone when the tree has none.
  std::size_t find(std::string_view path) const {
    std::size_t node = 0;
    for_each_name(path, [&](std::string_view name) {
      const auto child = nodes_[node].children.find(name);
      node = child == nodes_[node].children.end() ? kNone : child->second;
      return node != kNone;
    });
    return node;
  }

  std::vector<Node> nodes_{Node{{}, 0, std::string(), std::nullopt}};
};

// `items` in the order of the run.
std::vector<ItemTree::Item> in_run_order(std::vector<ItemTree::Item> items) {
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return comes_before(a->place, b->place); });
  return items;
}

}  // namespace

std::optional<std::string> normal_copy_item(const std::string& item) {
  const bool folder = platform::has_final_separator(item);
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
  std::list<Candidate> run;
  ItemTree tree;
  std::uint32_t appended = 0;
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
      // An item placed before one that holds it comes first in the run, so the first item of the run that is this
      // one or holds it is the innermost such item.
      if (const std::optional<std::list<Candidate>::iterator> holder = tree.innermost(*normal)) {
        // Merged into the earlier item. One of the interrupted run may be half done: it is settled first, and takes
        // in the items of the interrupted run inside it that are settled before it (all that the run holds inside
        // it: each was placed before the earlier item, as this one is).
        Candidate& earlier = **holder;
        if (from_journal && *normal != earlier.item.name) {
          earlier.item.nested.push_back(*normal);
          RunItem inner{*normal, {}};
          for (const auto& it : in_run_order(tree.items_inside(*normal))) {
            if (it->interrupted) inner.nested.push_back(it->item.name);
          }
          RunPlace place = earlier.place;
          place.push_back(++earlier.placed_before);
          tree.set(*normal, run.insert(*holder, Candidate{std::move(inner), true, std::move(place), 0}));
        }
        continue;
      }
      Candidate merged{RunItem{*normal, {}}, from_journal, RunPlace{++appended}, 0};
      for (const auto& it : in_run_order(tree.items_inside(*normal))) {
        if (it->interrupted) {
          merged.item.nested.push_back(it->item.name);
        } else {
          tree.clear(it->item.name);
          run.erase(it);
        }
      }
      tree.set(*normal, run.insert(run.end(), std::move(merged)));
    }
  }
  std::vector<RunItem> items;
  for (Candidate& candidate : run) items.push_back(std::move(candidate.item));
  return items;
}
