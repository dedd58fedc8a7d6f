// IRegOperator: the registry operations the task list can ask for. Every operation returns S_OK or E_FAIL.
#pragma once

#include <cstdint>

#include "platform/registry/registry_store.h"

namespace reglist {

// COM-style results, as the operators and the task manager report them.
constexpr int32_t S_OK = 0;
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_POINTER = static_cast<int32_t>(0x80004003u);

class IRegOperator {
 public:
  virtual ~IRegOperator() = default;
  // Sets the REG_SZ value `name` under root\key_path (created when missing). A null text fails.
  virtual int32_t SetStringValue(platform::RegistryHive root, const char* key_path, const char* name,
                                 const char* text) = 0;
  // Sets the REG_DWORD value `name` under root\key_path (created when missing).
  virtual int32_t SetDwordValue(platform::RegistryHive root, const char* key_path, const char* name,
                                uint32_t value) = 0;
  // As SetStringValue, but always under HKEY_LOCAL_MACHINE in its 64-bit view; `root` is not used.
  virtual int32_t SetStringValue64(platform::RegistryHive root, const char* key_path, const char* name,
                                   const char* text) = 0;
  // As SetDwordValue, but always under HKEY_LOCAL_MACHINE in its 64-bit view; `root` is not used.
  virtual int32_t SetDwordValue64(platform::RegistryHive root, const char* key_path, const char* name,
                                  uint32_t value) = 0;
  // Deletes the value `name` under root\key_path; the key path is created when missing.
  virtual int32_t DeleteValue(platform::RegistryHive root, const char* key_path, const char* name) = 0;
  // Deletes the subkey `name` of root\key_path with all its subkeys; the key path is created when missing.
  virtual int32_t DeleteKeyTree(platform::RegistryHive root, const char* key_path, const char* name) = 0;
};

}  // namespace reglist
