// A registry transaction: locked hive files parsed into trees, changed in memory, written back once.
#include "platform/registry/registry_transaction.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/locked_file.h"
#include "platform/registry/registry_paths.h"

namespace platform {

// One per hive named in the transaction. It holds the hive's claim for the transaction's lifetime,
// the parsed key tree and a status. Once that status is not ok, every call through locate()
// returns it, and commit() leaves the file alone.
struct RegistryTransaction::OpenHive {
  RegistryHive hive;
  std::string file_name;
  LockedFile file;
  hive::Key root;
  RegistryStatus status = RegistryStatus::ok;  // why the hive cannot be used, when it cannot
  // Set by any call that created a key, set a value or removed something; commit() writes only
  // hives with this set and clears it after a good write.
  bool changed = false;
  // Keys and values read, and added since: more than a hive may hold stops the changes before they cost more
  // memory (a task list of deep paths makes hundreds of keys per change). Removals are not counted back.
  std::size_t entries = 0;

  // Counts `added` keys or values in; false, with the hive given up, when it now holds too many.
  bool grew(std::size_t added) {
    // For example, a hive read with some entries plus three keys created by one set_value adds
    // three here; crossing hive::kMaxHiveEntries ends the hive's use for the rest of the
    // transaction.
    entries += added;
    if (entries <= hive::kMaxHiveEntries) return true;
    status = RegistryStatus::too_large;
    // Dropping the tree frees its memory; with status too_large, commit() skips the write, so the
    // file keeps its old content.
    root = hive::Key();
    return false;
  }
};

// Result of locate(): a null key means `status` says why; `open` is set whenever the hive is part
// of the transaction.
struct RegistryTransaction::Located {
  OpenHive* open = nullptr;
  hive::Key* key = nullptr;
  RegistryStatus status = RegistryStatus::ok;
};

RegistryTransaction::RegistryTransaction(const RegistryStore& store, std::vector<RegistryHive> hives) {
  // Sorting fixes the claim order by enum value, so two transactions claim shared hives in the
  // same order and cannot wait on each other in a cycle. Removing duplicates keeps one hive from
  // being claimed twice.
  std::sort(hives.begin(), hives.end());
  hives.erase(std::unique(hives.begin(), hives.end()), hives.end());
  for (const RegistryHive which : hives) {
    auto open = std::make_unique<OpenHive>();
    open->hive = which;
    open->file_name = store.hive_file(which);
    std::string text;
    FileStatus file = open->file.lock(open->file_name, true);
    if (file == FileStatus::ok) file = open->file.read(&text, hive::kMaxHiveBytes);
    std::string error;
    if (file != FileStatus::ok) {
      open->status = hive::from_file_status(file);
    } else if (!hive::parse_hive(text, &open->root, &error, &open->entries)) {
      open->status = RegistryStatus::corrupt_store;  // never overwritten: what it holds may still be recovered
    }
    // Kept even when unusable, so calls on it report its status rather than invalid_argument.
    hives_.push_back(std::move(open));
  }
}

RegistryTransaction::~RegistryTransaction() = default;

RegistryTransaction::Located RegistryTransaction::locate(RegistryHive which, std::string_view path,
                                                         RegistryView view) {
  Located found;
  const auto it = std::find_if(hives_.begin(), hives_.end(), [&](const auto& open) { return open->hive == which; });
  std::vector<std::string> components;
  // stored_components applies the view's redirection and checks the path. A hive outside the
  // transaction and a bad path both give invalid_argument.
  if (it == hives_.end() || !hive::stored_components(which, path, view, &components)) {
    found.status = RegistryStatus::invalid_argument;
    return found;
  }
  found.open = it->get();
  if (found.open->status != RegistryStatus::ok) {
    found.status = found.open->status;
    return found;
  }
  found.key = hive::find_key(found.open->root, components);
  if (found.key == nullptr) {
    std::size_t created = 0;
    found.key = hive::create_key(found.open->root, components, &created);
    // Marked changed before the size check; if grew() gives the hive up, commit() skips it anyway
    // because its status is no longer ok.
    found.open->changed = true;
    if (!found.open->grew(created)) {
      found.key = nullptr;
      found.status = found.open->status;
    }
  }
  return found;
}

RegistryStatus RegistryTransaction::set_value(RegistryHive which, std::string_view path, RegistryView view,
                                              std::string_view name, RegistryValue value) {
  // Checked before locate() so that a name that is too long creates no keys on the way.
  if (name.size() > hive::kMaxValueNameLength) return RegistryStatus::invalid_argument;
  const Located found = locate(which, path, view);
  if (found.key == nullptr) return found.status;
  // True only when the value is new; replacing an existing value adds no entry.
  const bool added = found.key->set_value(name, std::move(value));
  found.open->changed = true;
  return found.open->grew(added ? 1 : 0) ? RegistryStatus::ok : found.open->status;
}

RegistryStatus RegistryTransaction::delete_value(RegistryHive which, std::string_view path, RegistryView view,
                                                 std::string_view name) {
  const Located found = locate(which, path, view);
  if (found.key == nullptr) return found.status;
  // Keys that locate() created stay, and the hive is still written on commit, even when the value
  // is missing.
  if (!found.key->remove_value(name)) return RegistryStatus::not_found;
  found.open->changed = true;
  return RegistryStatus::ok;
}

RegistryStatus RegistryTransaction::delete_tree(RegistryHive which, std::string_view path, RegistryView view,
                                                std::string_view subkey_path) {
  std::vector<std::string> relative;
  // A path of only separators, such as "\\", splits to nothing and names no subkey.
  if (!hive::split_key_path(subkey_path, &relative) || relative.empty()) return RegistryStatus::invalid_argument;
  const Located found = locate(which, path, view);
  if (found.key == nullptr) return found.status;
  // For "a\b\c", the parent is a\b below the key and "c" is erased. The subkey map is keyed by the
  // lowered name, which removes the whole subtree at once.
  const std::vector<std::string> parent_path(relative.begin(), relative.end() - 1);
  hive::Key* parent = hive::find_key(*found.key, parent_path);
  if (parent == nullptr || parent->subkeys.erase(lowered(relative.back())) == 0) {
    return RegistryStatus::not_found;
  }
  found.open->changed = true;
  return RegistryStatus::ok;
}

std::string RegistryTransaction::unavailable() const {
  for (const auto& open : hives_) {
    // Hives are checked in sorted order, so "first" means the lowest enum value that is unusable.
    if (open->status != RegistryStatus::ok) return open->file_name + ": " + registry_status_text(open->status);
  }
  return {};
}

RegistryStatus RegistryTransaction::status(RegistryHive which) const {
  const auto it = std::find_if(hives_.begin(), hives_.end(), [&](const auto& open) { return open->hive == which; });
  return it == hives_.end() ? RegistryStatus::invalid_argument : (*it)->status;
}

RegistryStatus RegistryTransaction::commit(std::string* failure) {
  RegistryStatus result = RegistryStatus::ok;
  for (const auto& open : hives_) {
    if (!open->changed) continue;
    // A hive that was unusable from the start is never marked changed. This catches hives given up
    // as too_large during the transaction.
    RegistryStatus written = open->status;  // a hive given up while it was changed is not written
    std::string text;
    if (written == RegistryStatus::ok) {
      // format_hive refusing the tree, meaning too large to write, counts as too_large. replace()
      // writes a temporary file and renames it over the old one.
      written = hive::format_hive(open->root, &text) ? hive::from_file_status(open->file.replace(text))
                                                     : RegistryStatus::too_large;
    }
    if (written == RegistryStatus::ok) {
      // Cleared so that a second commit() does not rewrite an unchanged hive.
      open->changed = false;
      continue;
    }
    // Recorded so later calls and status() on this hive report the failed write.
    open->status = written;
    // Later hives are still written; only the first failure is returned and described.
    if (result == RegistryStatus::ok) {
      result = written;
      if (failure != nullptr) *failure = open->file_name + ": " + registry_status_text(written);
    }
  }
  return result;
}

}  // namespace platform
