// The 32-bit redirection of HKLM\Software and the mapping of file statuses.
#include "platform/registry/registry_paths.h"

#include "platform/ascii_case.h"
#include "platform/registry/hive_file.h"

namespace platform::hive {
namespace {

constexpr std::string_view kSoftware = "software";
constexpr std::string_view kWow64Node = "WOW6432Node";

}  // namespace

bool stored_components(RegistryHive hive, std::string_view path, RegistryView view,
                       std::vector<std::string>* components) {
  // View32 HKLM "Software\X" becomes {"Software", "WOW6432Node", "X"}, while
  // "software\wow6432node\X" stays as it is because both names are compared folded. Other hives
  // and views are never changed.
  if (!split_key_path(path, components)) return false;
  if (hive == RegistryHive::local_machine && view == RegistryView::view32 && !components->empty() &&
      lowered((*components)[0]) == kSoftware &&
      (components->size() < 2 || lowered((*components)[1]) != lowered(kWow64Node))) {
    // The insert adds one component, so a path already at kMaxDepth would go past it.
    if (components->size() >= kMaxDepth) return false;
    components->insert(components->begin() + 1, std::string(kWow64Node));
  }
  return true;
}

RegistryStatus from_file_status(FileStatus status) {
  switch (status) {
    case FileStatus::ok:
      return RegistryStatus::ok;
    case FileStatus::access_denied:
      return RegistryStatus::access_denied;
    case FileStatus::busy:
      return RegistryStatus::busy;
    case FileStatus::too_large:
      return RegistryStatus::too_large;
    case FileStatus::not_found:
    case FileStatus::not_a_file:
    case FileStatus::io_error:
    case FileStatus::exists:
    case FileStatus::cross_device:
    case FileStatus::no_memory:
    case FileStatus::link:
      // not_found also becomes io_error, so load_hive() tests for it before mapping.
      break;
  }
  return RegistryStatus::io_error;
}

}  // namespace platform::hive
