// JRegOperator: each operation is one change of its hive in the run's transaction; the key path is created first.
#include "tools/reglist/j_reg_operator.h"

namespace reglist {
namespace {

using platform::RegistryHive;
using platform::RegistryStatus;
using platform::RegistryView;

// Maps the transaction's status to a COM-style result: only RegistryStatus::ok gives S_OK, and any
// other status, access_denied included, gives E_FAIL.
int32_t result_of(RegistryStatus status) { return status == RegistryStatus::ok ? S_OK : E_FAIL; }

}  // namespace

int32_t JRegOperator::SetStringValue(RegistryHive root, const char* key_path, const char* name, const char* text) {
  // A null pointer fails before batch_ is touched, so no key path is created for that task.
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  // Plain writes use the 32-bit view, and the change reaches the hive only when the caller commits
  // the batch.
  return result_of(batch_.set_value(root, key_path, RegistryView::view32, name, platform::string_value(text)));
}

int32_t JRegOperator::SetDwordValue(RegistryHive root, const char* key_path, const char* name, uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.set_value(root, key_path, RegistryView::view32, name, platform::dword_value(value)));
}

// `root` is ignored: these writes always go to local_machine, the hive hive_of reports for
// kOpSetValue64 tasks, so the transaction has claimed it.
int32_t JRegOperator::SetStringValue64(RegistryHive, const char* key_path, const char* name, const char* text) {
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  return result_of(
      batch_.set_value(RegistryHive::local_machine, key_path, RegistryView::view64, name, platform::string_value(text)));
}

int32_t JRegOperator::SetDwordValue64(RegistryHive, const char* key_path, const char* name, uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(
      batch_.set_value(RegistryHive::local_machine, key_path, RegistryView::view64, name, platform::dword_value(value)));
}

int32_t JRegOperator::DeleteValue(RegistryHive root, const char* key_path, const char* name) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.delete_value(root, key_path, RegistryView::view32, name));
}

// The subkey `name` is given apart from key_path, so the batch deletes root\key_path\name with its
// subkeys, not key_path itself.
int32_t JRegOperator::DeleteKeyTree(RegistryHive root, const char* key_path, const char* name) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.delete_tree(root, key_path, RegistryView::view32, name));
}

}  // namespace reglist
