// EngineSettings: the engine's configuration values, read under the configuration lock.
#include "updater/core/engine_settings.h"

#include "install/file_utils.h"
#include "install/update_config.h"
#include "updater/util/config_access.h"
#include "updater/util/file_misc.h"

namespace {

// Used when product_name is empty, so setupFileName never returns the bare ending alone.
constexpr const char* kDefaultSetupName = "Kavrin_setup.exe";
// Appended to a non-empty product_name: "Foo" gives "Foo_setup.exe".
constexpr const char* kSetupNameEnding = "_setup.exe";

}  // namespace

EngineSettings EngineSettings::read(const ConfigAccess& config) {
  EngineSettings settings;
  // Every field is copied inside one call under the configuration lock, so all of them come from
  // the same state of the configuration.
  config.with([&settings](const UpdateConfig& c) {
    settings.download_folder = c.downloadFolder();
    settings.unzip_folder = c.unzipFolder();
    settings.app_path = c.app_path;
    settings.update_temp_path = c.update_temp_path;
    settings.base_url = c.base_url;
    settings.download_url = c.download_url;
    settings.product_name = c.product_name;
    settings.inc_file_suffix = c.inc_file_suffix;
    settings.public_key = c.update_public_key;
    settings.current_version = c.current_version;
    settings.pending_version = c.pending_version;
    settings.force_newsetup = c.force_newsetup;
  });
  return settings;
}

std::string EngineSettings::setupFileName() const {
  return product_name.empty() ? std::string(kDefaultSetupName) : product_name + kSetupNameEnding;
}

std::string EngineSettings::appFolder() const {
  // A configured app_path is returned exactly as stored, with no separator added.
  if (!app_path.empty()) return app_path;
  char folder[kMaxPath] = "";
  // Otherwise module_folder fills the zero-initialised buffer of kMaxPath bytes, and whatever it
  // wrote there is returned.
  module_folder(folder, sizeof folder);
  return folder;
}
