// The registry store's keys and values: each call is one read, or one locked read-modify-replace, of a hive file.
#include "platform/registry/registry_store.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_claim.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/locked_file.h"
#include "platform/registry/registry_paths.h"

namespace platform {
namespace {

// Machine hives live here unless the environment names one root for all hives
// (from_environment()).
constexpr const char* kDefaultMachineFolder = "/var/lib/zov/registry";

using hive::from_file_status;
using hive::stored_components;

// Loads the hive file without a lock; a missing file is an empty hive.
RegistryStatus load_hive(const std::string& file, hive::Key* root) {
  std::string text;
  // No claim is taken, so a read sees the file as it was before or after a concurrent replace,
  // which is atomic.
  const FileStatus read = read_whole_file(file, hive::kMaxHiveBytes, &text).status();
  if (read == FileStatus::not_found) {
    *root = hive::Key();
    return RegistryStatus::ok;
  }
  if (read != FileStatus::ok) return from_file_status(read);
  std::string error;
  // A hive that does not parse is corrupt_store; the parser's error text is dropped.
  return hive::parse_hive(text, root, &error) ? RegistryStatus::ok : RegistryStatus::corrupt_store;
}

// One transaction: lock the hive file, parse it, let `change` work on the tree, and save when it asks to.
// `change` returns the call's status and sets `*save` when the tree changed.
RegistryStatus change_hive(const std::string& file,
                           const std::function<RegistryStatus(hive::Key& root, bool* save)>& change) {
  LockedFile locked;
  // Folders are made here, so the first change to a hive creates its folder.
  const FileStatus lock = locked.lock(file, true);
  if (lock != FileStatus::ok) return from_file_status(lock);
  std::string text;
  const FileStatus read = locked.read(&text, hive::kMaxHiveBytes);
  if (read != FileStatus::ok) return from_file_status(read);
  hive::Key root;
  std::string error;
  // A damaged hive is never overwritten: what it holds may still be recovered by hand.
  if (!hive::parse_hive(text, &root, &error)) return RegistryStatus::corrupt_store;
  bool save = false;
  // change runs while the claim is held, so its look-ups and the save see one state of the file.
  const RegistryStatus status = change(root, &save);
  // A failing status, or save left false, returns without writing, leaving the file untouched.
  if (status != RegistryStatus::ok || !save) return status;
  std::string formatted;
  // A tree that format_hive() will not write is reported as too_large.
  if (!hive::format_hive(root, &formatted)) return RegistryStatus::too_large;
  return from_file_status(locked.replace(formatted));
}

std::string user_config_folder() {
  // XDG_CONFIG_HOME counts only as an absolute path; otherwise HOME + "/.config" is used, and with
  // neither a relative ".config" is used, found from the current folder.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return ".config";
}

}  // namespace

RegistryValue string_value(std::string_view text) {
  RegistryValue value;
  value.type = RegistryValueType::string;
  value.text = std::string(text);
  return value;
}

RegistryValue dword_value(uint32_t number) {
  RegistryValue value;
  value.type = RegistryValueType::dword;
  value.dword = number;
  return value;
}

const char* registry_status_text(RegistryStatus status) {
  switch (status) {
    case RegistryStatus::ok: return "ok";
    case RegistryStatus::not_found: return "not found";
    case RegistryStatus::no_more_items: return "no more items";
    case RegistryStatus::has_subkeys: return "key has subkeys";
    case RegistryStatus::key_deleted: return "key deleted";
    case RegistryStatus::invalid_argument: return "invalid argument";
    case RegistryStatus::access_denied: return "access denied";
    // Busy takes the claim's own text, so both layers word it alike.
    case RegistryStatus::busy: return claim_result_text(ClaimResult::busy);
    case RegistryStatus::corrupt_store: return "corrupt registry store";
    case RegistryStatus::too_large: return "larger than a hive may be";
    case RegistryStatus::io_error: return "i/o error";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

RegistryStore::RegistryStore(std::string root_folder)
    : machine_folder_(root_folder), user_folder_(std::move(root_folder)) {}

RegistryStore::RegistryStore(std::string machine_folder, std::string user_folder)
    : machine_folder_(std::move(machine_folder)), user_folder_(std::move(user_folder)) {}

RegistryStore RegistryStore::from_environment() {
  const char* root = std::getenv("ZOV_REGISTRY_ROOT");
  // A non-empty root from the environment puts every hive under it; otherwise machine hives go to
  // the default folder and HKCU under the user's config folder.
  if (root != nullptr && root[0] != '\0') return RegistryStore(root);
  return RegistryStore(kDefaultMachineFolder, user_config_folder() + "/zov/registry");
}

std::string RegistryStore::hive_file(RegistryHive hive) const {
  switch (hive) {
    case RegistryHive::classes_root: return machine_folder_ + "/HKCR.reg";
    case RegistryHive::current_user: return user_folder_ + "/HKCU.reg";
    case RegistryHive::local_machine: return machine_folder_ + "/HKLM.reg";
    case RegistryHive::users: return machine_folder_ + "/HKU.reg";
    case RegistryHive::current_config: return machine_folder_ + "/HKCC.reg";
  }
  // A value outside the enumerators maps to the HKLM file.
  return machine_folder_ + "/HKLM.reg";
}

RegistryStatus create_registry_key(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                   RegistryView view, RegistryKey* key) {
  key->close();
  std::vector<std::string> components;
  if (!stored_components(hive, path, view, &components)) return RegistryStatus::invalid_argument;
  const std::string file = store.hive_file(hive);
  const RegistryStatus status = change_hive(file, [&](hive::Key& root, bool* save) {
    // An existing key is left alone and nothing is written; the result is ok either way.
    if (hive::find_key(root, components) == nullptr) {
      hive::create_key(root, components);
      *save = true;
    }
    return RegistryStatus::ok;
  });
  if (status != RegistryStatus::ok) return status;
  // path_ keeps the caller's spelling, while components_ holds the stored, possibly redirected,
  // path that every later call looks up.
  key->open_ = true;
  key->file_ = file;
  key->components_ = std::move(components);
  key->path_ = std::string(path);
  return RegistryStatus::ok;
}

RegistryStatus open_registry_key(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                 RegistryView view, RegistryKey* key) {
  key->close();
  std::vector<std::string> components;
  if (!stored_components(hive, path, view, &components)) return RegistryStatus::invalid_argument;
  const std::string file = store.hive_file(hive);
  hive::Key root;
  const RegistryStatus status = load_hive(file, &root);
  if (status != RegistryStatus::ok) return status;
  // The key is checked without a claim; it may be deleted before the handle is used, and later
  // calls then give key_deleted.
  if (hive::find_key(root, components) == nullptr) return RegistryStatus::not_found;
  key->open_ = true;
  key->file_ = file;
  key->components_ = std::move(components);
  key->path_ = std::string(path);
  return RegistryStatus::ok;
}

RegistryStatus read_registry_value(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                   std::string_view name, RegistryValue* out, RegistryView view) {
  RegistryKey key;
  // Opening and querying are two separate unlocked reads of the hive file.
  const RegistryStatus status = open_registry_key(store, hive, path, view, &key);
  if (status != RegistryStatus::ok) return status;
  return key.query(name, out);
}

RegistryStatus RegistryKey::set_string(std::string_view name, std::string_view text) const {
  RegistryValue value = string_value(text);
  if (!open_ || name.size() > hive::kMaxValueNameLength) return RegistryStatus::invalid_argument;
  // The key is found again by components_ inside the transaction, so a key deleted since it was
  // opened gives key_deleted and nothing is written.
  return change_hive(file_, [&](hive::Key& root, bool* save) {
    hive::Key* key = hive::find_key(root, components_);
    if (key == nullptr) return RegistryStatus::key_deleted;
    key->set_value(name, std::move(value));
    *save = true;
    return RegistryStatus::ok;
  });
}

RegistryStatus RegistryKey::set_dword(std::string_view name, uint32_t number) const {
  if (!open_ || name.size() > hive::kMaxValueNameLength) return RegistryStatus::invalid_argument;
  return change_hive(file_, [&](hive::Key& root, bool* save) {
    hive::Key* key = hive::find_key(root, components_);
    if (key == nullptr) return RegistryStatus::key_deleted;
    // dword_value() builds the value inside the change; set_string() builds its value before the
    // checks.
    key->set_value(name, dword_value(number));
    *save = true;
    return RegistryStatus::ok;
  });
}

RegistryStatus RegistryKey::query(std::string_view name, RegistryValue* out) const {
  if (!open_) return RegistryStatus::invalid_argument;
  hive::Key root;
  // Each query reads and parses the whole hive file again; nothing is kept between calls.
  const RegistryStatus status = load_hive(file_, &root);
  if (status != RegistryStatus::ok) return status;
  hive::Key* key = hive::find_key(root, components_);
  if (key == nullptr) return RegistryStatus::key_deleted;
  const RegistryValue* value = key->find_value(name);
  if (value == nullptr) return RegistryStatus::not_found;
  *out = *value;
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::delete_value(std::string_view name) const {
  if (!open_) return RegistryStatus::invalid_argument;
  return change_hive(file_, [&](hive::Key& root, bool* save) {
    hive::Key* key = hive::find_key(root, components_);
    if (key == nullptr) return RegistryStatus::key_deleted;
    // A missing value returns not_found before save is set, so the file is not rewritten.
    if (!key->remove_value(name)) return RegistryStatus::not_found;
    *save = true;
    return RegistryStatus::ok;
  });
}

RegistryStatus RegistryKey::enum_subkey(uint32_t index, std::string* name) const {
  if (!open_) return RegistryStatus::invalid_argument;
  hive::Key root;
  const RegistryStatus status = load_hive(file_, &root);
  if (status != RegistryStatus::ok) return status;
  hive::Key* key = hive::find_key(root, components_);
  if (key == nullptr) return RegistryStatus::key_deleted;
  // Indexes follow the iteration order of subkeys; a change to the file between calls can shift
  // them.
  if (index >= key->subkeys.size()) return RegistryStatus::no_more_items;
  auto it = key->subkeys.begin();
  // std::advance walks index steps and each call reads the file, so enumerating n subkeys costs n
  // reads and about n²/2 steps.
  std::advance(it, index);
  *name = it->second->name;
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::open_subkey(std::string_view subkey_path, RegistryKey* subkey) const {
  subkey->close();
  if (!open_) return RegistryStatus::invalid_argument;
  std::vector<std::string> relative;
  // The relative path gets no WOW6432Node redirection, and together with the stored components it
  // may not go past kMaxDepth.
  if (!hive::split_key_path(subkey_path, &relative) || relative.empty() ||
      components_.size() + relative.size() > hive::kMaxDepth) {
    return RegistryStatus::invalid_argument;
  }
  hive::Key root;
  const RegistryStatus status = load_hive(file_, &root);
  if (status != RegistryStatus::ok) return status;
  hive::Key* key = hive::find_key(root, components_);
  if (key == nullptr) return RegistryStatus::key_deleted;
  if (hive::find_key(*key, relative) == nullptr) return RegistryStatus::not_found;
  subkey->open_ = true;
  subkey->file_ = file_;
  subkey->components_ = components_;
  subkey->components_.insert(subkey->components_.end(), relative.begin(), relative.end());
  // The subkey's path is the caller's text joined with a backslash, not the stored components.
  subkey->path_ = path_.empty() ? std::string(subkey_path) : path_ + "\\" + std::string(subkey_path);
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::delete_subkey(std::string_view subkey_path) const {
  if (!open_) return RegistryStatus::invalid_argument;
  std::vector<std::string> relative;
  if (!hive::split_key_path(subkey_path, &relative) || relative.empty() ||
      components_.size() + relative.size() > hive::kMaxDepth) {
    return RegistryStatus::invalid_argument;
  }
  return change_hive(file_, [&](hive::Key& root, bool* save) {
    hive::Key* key = hive::find_key(root, components_);
    if (key == nullptr) return RegistryStatus::key_deleted;
    // relative is non-empty (checked above), so end() - 1 is valid; the parent is every component
    // but the last.
    const std::vector<std::string> parent_path(relative.begin(), relative.end() - 1);
    hive::Key* parent = hive::find_key(*key, parent_path);
    hive::Key* doomed = parent == nullptr ? nullptr : parent->find_subkey(relative.back());
    if (doomed == nullptr) return RegistryStatus::not_found;
    // Only subkeys stop a delete; the key's values go with it.
    if (!doomed->subkeys.empty()) return RegistryStatus::has_subkeys;
    // erase is given the lowered name, the form in which subkeys is keyed here.
    parent->subkeys.erase(lowered(relative.back()));
    *save = true;
    return RegistryStatus::ok;
  });
}

}  // namespace platform
