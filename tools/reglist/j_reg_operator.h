// JRegOperator: IRegOperator on the registry store.
#pragma once

#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_operator.h"

namespace reglist {

// Plain calls see the 32-bit view of HKEY_LOCAL_MACHINE\Software, as the runner's 32-bit design did; the "64"
// operations write to the 64-bit view.
class JRegOperator : public IRegOperator {
 public:
  explicit JRegOperator(platform::RegistryStore store) : store_(std::move(store)) {}

  int32_t SetStringValue(platform::RegistryHive root, const char* key_path, const char* name,
                         const char* text) override;
  int32_t SetDwordValue(platform::RegistryHive root, const char* key_path, const char* name, uint32_t value) override;
  int32_t SetStringValue64(platform::RegistryHive root, const char* key_path, const char* name,
                           const char* text) override;
  int32_t SetDwordValue64(platform::RegistryHive root, const char* key_path, const char* name,
                          uint32_t value) override;
  int32_t DeleteValue(platform::RegistryHive root, const char* key_path, const char* name) override;
  // Refuses an empty `name` (after leaving out stray "\"): that would delete every subkey of the key path, or a
  // whole hive. Stops with E_FAIL at the first subkey that cannot be deleted.
  int32_t DeleteKeyTree(platform::RegistryHive root, const char* key_path, const char* name) override;

 private:
  platform::RegistryStore store_;  // where the registry lives; the Windows registry needs no such thing
};

}  // namespace reglist
