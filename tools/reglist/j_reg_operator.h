// JRegOperator: IRegOperator on a transaction of the registry store.
#pragma once

#include "platform/registry/registry_transaction.h"
#include "tools/reglist/reg_operator.h"

namespace reglist {

// Plain calls see the 32-bit view of HKEY_LOCAL_MACHINE\Software (Software\WOW6432Node), where the programs that
// write these lists look for their keys; the "64" operations write to the 64-bit view. Every change goes into
// `batch`, which the caller commits: a whole task list costs one read and one write of each hive it touches.
class JRegOperator : public IRegOperator {
 public:
  explicit JRegOperator(platform::RegistryTransaction& batch) : batch_(batch) {}

  int32_t SetStringValue(platform::RegistryHive root, const char* key_path, const char* name,
                         const char* text) override;
  int32_t SetDwordValue(platform::RegistryHive root, const char* key_path, const char* name, uint32_t value) override;
  int32_t SetStringValue64(platform::RegistryHive root, const char* key_path, const char* name,
                           const char* text) override;
  int32_t SetDwordValue64(platform::RegistryHive root, const char* key_path, const char* name,
                          uint32_t value) override;
  int32_t DeleteValue(platform::RegistryHive root, const char* key_path, const char* name) override;
  // Refuses an empty `name` (after leaving out stray "\"): that would delete every subkey of the key path, or a
  // whole hive. The tree goes in one change of the hive.
  int32_t DeleteKeyTree(platform::RegistryHive root, const char* key_path, const char* name) override;

 private:
  platform::RegistryTransaction& batch_;
};

}  // namespace reglist
