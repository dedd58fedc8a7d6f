// JRegOperator: each operation is one change of its hive in the run's transaction; the key path is created first.
#include "tools/reglist/j_reg_operator.h"

#include <string>
#include <utility>

namespace reglist {
namespace {

using platform::RegistryHive;
using platform::RegistryStatus;
using platform::RegistryValue;
using platform::RegistryValueType;
using platform::RegistryView;

int32_t result_of(RegistryStatus status) { return status == RegistryStatus::ok ? S_OK : E_FAIL; }

RegistryValue text_value(const char* text) {
  RegistryValue value;
  value.type = RegistryValueType::string;
  value.text = text;
  return value;
}

RegistryValue dword_value(uint32_t number) {
  RegistryValue value;
  value.type = RegistryValueType::dword;
  value.dword = number;
  return value;
}

}  // namespace

int32_t JRegOperator::SetStringValue(RegistryHive root, const char* key_path, const char* name, const char* text) {
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  return result_of(batch_.set_value(root, key_path, RegistryView::view32, name, text_value(text)));
}

int32_t JRegOperator::SetDwordValue(RegistryHive root, const char* key_path, const char* name, uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.set_value(root, key_path, RegistryView::view32, name, dword_value(value)));
}

int32_t JRegOperator::SetStringValue64(RegistryHive, const char* key_path, const char* name, const char* text) {
  if (key_path == nullptr || name == nullptr || text == nullptr) return E_FAIL;
  return result_of(
      batch_.set_value(RegistryHive::local_machine, key_path, RegistryView::view64, name, text_value(text)));
}

int32_t JRegOperator::SetDwordValue64(RegistryHive, const char* key_path, const char* name, uint32_t value) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(
      batch_.set_value(RegistryHive::local_machine, key_path, RegistryView::view64, name, dword_value(value)));
}

int32_t JRegOperator::DeleteValue(RegistryHive root, const char* key_path, const char* name) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.delete_value(root, key_path, RegistryView::view32, name));
}

int32_t JRegOperator::DeleteKeyTree(RegistryHive root, const char* key_path, const char* name) {
  if (key_path == nullptr || name == nullptr) return E_FAIL;
  return result_of(batch_.delete_tree(root, key_path, RegistryView::view32, name));
}

}  // namespace reglist
