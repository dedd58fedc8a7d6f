// One registry operation of the task list, and the table of root keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry_store.h"

namespace reglist {

// OPType values.
constexpr int32_t kOpSetValue = 0;
constexpr int32_t kOpSetValue64 = 1;
constexpr int32_t kOpDeleteValue = 2;
constexpr int32_t kOpDeleteKey = 3;

// ValueType values.
constexpr int32_t kValueString = 0;  // REG_SZ
constexpr int32_t kValueDword = 2;   // REG_DWORD

struct RegTask {
  int32_t OPType = 0;
  int32_t RootType = 0;
  std::string KeyPath;
  std::string KeyName;
  int32_t ValueType = 0;
  uint32_t DwordValue = 0;  // used when ValueType is 2
  std::string KeyValue;
};

// RootKeyTable: RootType 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS,
// 4 HKEY_CURRENT_CONFIG. Returns nullopt for any other RootType.
std::optional<platform::RegistryHive> root_key_for(int32_t root_type);

}  // namespace reglist
