// Where a key is stored in its hive file, and file statuses as registry statuses: shared by the single-change
// calls of the registry store and its transactions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/locked_file.h"
#include "platform/registry/registry_store.h"

namespace platform::hive {

// The stored path of a key: a 32-bit caller's HKLM\Software\X is Software\WOW6432Node\X, as on 64-bit Windows.
// A path that already names WOW6432Node is left as it is. False for a path split_key_path refuses, or one that
// the redirection would make too deep.
bool stored_components(RegistryHive hive, std::string_view path, RegistryView view,
                       std::vector<std::string>* components);

// ok, access_denied and busy stay what they are; everything else is an io_error.
RegistryStatus from_file_status(FileStatus status);

}  // namespace platform::hive
