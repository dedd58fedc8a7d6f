// JRegOperator: each operation opens (creating) its key path in the store and applies one change.
#include "tools/reglist/j_reg_operator.h"

#include <string>
#include <vector>

#include "platform/registry/hive_file.h"

namespace reglist {
namespace {

using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryView;

int32_t result_of(RegistryStatus status) { return status == RegistryStatus::ok ? S_OK : E_FAIL; }

// Deletes `name` below `parent` with everything under it, depth first. Any failure ends the walk with E_FAIL:
// retrying a child that cannot be deleted would enumerate it again forever.
int32_t delete_tree(const RegistryKey& parent, const std::string& name) {
  RegistryKey key;
  if (parent.open_subkey(name, &key) != RegistryStatus::ok) return E_FAIL;
  std::string child;
  RegistryStatus listed;
  while ((listed = key.enum_subkey(0, &child)) == RegistryStatus::ok) {
    if (delete_tree(key, child) != S_OK) return E_FAIL;
  }
  if (listed != RegistryStatus::no_more_items) return E_FAIL;
  key.close();
  return result_of(parent.delete_subkey(name));
}

}  // namespace

int32_t JRegOperator::SetStringValue(platform::RegistryHive root, const char* key_path, const char* name,
                                     const char* text) {
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  RegistryKey key;
  if (platform::create_registry_key(store_, root, key_path, RegistryView::view32, &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return result_of(key.set_string(name, text));
}

int32_t JRegOperator::SetDwordValue(platform::RegistryHive root, const char* key_path, const char* name,
                                    uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  RegistryKey key;
  if (platform::create_registry_key(store_, root, key_path, RegistryView::view32, &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return result_of(key.set_dword(name, value));
}

int32_t JRegOperator::SetStringValue64(platform::RegistryHive, const char* key_path, const char* name,
                                       const char* text) {
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  RegistryKey key;
  if (platform::create_registry_key(store_, platform::RegistryHive::local_machine, key_path, RegistryView::view64,
                                    &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return result_of(key.set_string(name, text));
}

int32_t JRegOperator::SetDwordValue64(platform::RegistryHive, const char* key_path, const char* name,
                                      uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  RegistryKey key;
  if (platform::create_registry_key(store_, platform::RegistryHive::local_machine, key_path, RegistryView::view64,
                                    &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return result_of(key.set_dword(name, value));
}

int32_t JRegOperator::DeleteValue(platform::RegistryHive root, const char* key_path, const char* name) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  RegistryKey key;
  if (platform::create_registry_key(store_, root, key_path, RegistryView::view32, &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return result_of(key.delete_value(name));
}

int32_t JRegOperator::DeleteKeyTree(platform::RegistryHive root, const char* key_path, const char* name) {
  std::vector<std::string> parts;
  if (key_path == nullptr || name == nullptr || !platform::hive::split_key_path(name, &parts) || parts.empty()) {
    return E_FAIL;
  }
  RegistryKey key;
  if (platform::create_registry_key(store_, root, key_path, RegistryView::view32, &key) != RegistryStatus::ok) {
    return E_FAIL;
  }
  return delete_tree(key, name);
}

}  // namespace reglist
