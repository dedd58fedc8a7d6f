// EngineSettings: the configuration values one operation of the update engine works with, copied once at its start
// under the configuration lock, and the names the engine derives from them.
#pragma once

#include <string>

class ConfigAccess;

struct EngineSettings {
  std::string download_folder;  // update_temp_path + "downloadTemp_" + pending_version + "/"
  std::string unzip_folder;     // update_temp_path + "unzipTemp/"
  std::string app_path;
  std::string update_temp_path;
  std::string base_url;      // where the publication and the packages lie
  std::string download_url;  // the setup program's address
  std::string product_name;
  std::string inc_file_suffix;
  std::string public_key;  // update_public_key, which every downloaded file is checked with
  std::string current_version;
  std::string pending_version;
  bool force_newsetup = false;

  // Returns the values of `config`, read under its lock; the defaults without a configuration.
  static EngineSettings read(const ConfigAccess& config);

  // product_name + "_setup.exe"; "Kavrin_setup.exe" with an empty product_name.
  std::string setupFileName() const;
  // app_path when it is not empty; otherwise the updater's own folder (ending in "/").
  std::string appFolder() const;
};
