// Changes to several hives of the registry store made as one: each hive file is locked, read and parsed once,
// changed in memory, and written once, whatever the number of changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace platform {

class RegistryTransaction {
 public:
  // Claims and parses the files of `hives` (each once, in one fixed order, so that two transactions never wait for
  // each other; each claim waits at most platform::kSharedFileClaimWait). A hive that cannot be claimed or read, or
  // is damaged, is left alone: calls on it report why, and so does unavailable().
  RegistryTransaction(const RegistryStore& store, std::vector<RegistryHive> hives);
  // Releases the locks; changes not committed are dropped.
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // Sets the value `name` ("" for the default value) of the key `path`, creating the key and every missing key
  // on the way. Returns ok, invalid_argument (a bad path or name, or a hive outside the transaction), or the
  // hive's own status (access_denied, corrupt_store, too_large, io_error).
  RegistryStatus set_value(RegistryHive hive, std::string_view path, RegistryView view, std::string_view name,
                           RegistryValue value);
  // Deletes the value `name` of the key `path`; the key path is created when missing. Returns as set_value, and
  // not_found when there is no such value.
  RegistryStatus delete_value(RegistryHive hive, std::string_view path, RegistryView view, std::string_view name);
  // Deletes the subkey `subkey_path` (one name, or several joined by "\") of the key `path` with everything
  // below it; the key path is created when missing. Returns as set_value, and not_found when there is no such
  // subkey (invalid_argument when `subkey_path` names none).
  RegistryStatus delete_tree(RegistryHive hive, std::string_view path, RegistryView view,
                             std::string_view subkey_path);

  // The first hive of the transaction that cannot be changed, as "<hive file>: <why>"; empty when every hive was
  // claimed and read. A caller that must change all or nothing asks this before its first change.
  std::string unavailable() const;

  // The status of `hive`: ok, or why calls on it fail (access_denied, busy, corrupt_store, too_large, io_error),
  // after commit() also why its write failed; invalid_argument for a hive outside the transaction.
  RegistryStatus status(RegistryHive hive) const;

  // Writes each changed hive once, whole. Returns ok, or the first failure (the other hives are still written),
  // which is then also put into `*failure` (when not null) as "<hive file>: <why>". A hive that the changes would
  // have made larger than a hive may be (too_large: it is given up at once, the changes made to it dropped) is a
  // failure and is left as it was. Hives that could not be read are left out (unavailable() names them). A hive
  // whose write failed reports the failure through status() from then on.
  RegistryStatus commit(std::string* failure = nullptr);

 private:
  struct OpenHive;
  // The key `path` of `hive`, created when missing; null with `*status` set when it cannot be.
  struct Located;
  Located locate(RegistryHive hive, std::string_view path, RegistryView view);

  std::vector<std::unique_ptr<OpenHive>> hives_;
};

}  // namespace platform
