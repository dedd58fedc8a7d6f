// The engine's handling of downloaded files: publication names, unsized items, removal, the success line.
#include "updater/core/download_files.h"

#include "install/file_utils.h"
#include "shared/log/log.h"
#include "updater/signing/release_manifest.h"
#include "updater/util/scheduled_files.h"

UpdateItem unsized_item(const std::string& folder, const std::string& name, const std::string& url, std::int64_t cap) {
  UpdateItem item;
  item.folder = folder;
  item.name = name;
  item.url = url;
  item.size_unknown = true;
  item.size_cap = cap;
  return item;
}

// The existence test comes first, so that a missing file is neither deleted nor scheduled for
// removal at the next start.
void remove_download(const std::string& path) {
  if (path_exists(path.c_str())) delete_file_or_schedule(path.c_str());
}

void remove_publication(const std::string& folder, bool partials) {
  // Held as a std::string so that the signature suffix can be appended to it.
  const std::string description = updater_signing::kReleaseFileName;
  const std::string names[] = {kListName, description, description + updater_signing::kSignatureSuffix};
  for (const std::string& name : names) remove_download(folder + name);
  // Without partials, three paths are removed; with them, each of the three names also loses its
  // partial file, six removals in all.
  if (!partials) return;
  for (const std::string& name : names) remove_download(folder + name + kPartialSuffix);
}

void log_download_success(const std::string& name) { log_printf("Success download file: %s\n", name.c_str()); }
