// UpdateRun: the context one operation of the update engine hands from stage to stage: the configuration's values,
// read once at the operation's start (EngineSettings), and the parts of the run that last from one operation to the
// next, what the dialog reads (EngineStatus) and the trusted release (SignedRelease).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/core/copier_command.h"
#include "updater/util/config_access.h"

class EngineStatus;
class SignedRelease;

// The configuration values one operation works with, copied once at its start under the configuration lock, and
// the names the engine derives from them.
struct EngineSettings {
  std::string download_folder;            // update_temp_path + "downloadTemp_" + pending_version + "/"
  std::string installed_download_folder;  // the same of current_version: what a cut commit leaves
  std::string unzip_folder;               // update_temp_path + "unzipTemp/"
  std::string app_path;
  std::string update_temp_path;
  std::string updater_folder;  // the updater's own folder, ending in "/" ("" when it is unknown)
  std::string base_url;        // where the publication and the packages lie
  std::string download_url;    // the setup program's address
  std::string product_name;
  std::string inc_file_suffix;
  std::string public_key;  // update_public_key, which every downloaded file is checked with
  std::string current_version;
  std::string pending_version;
  std::vector<std::string> copy_list;  // file_names, the items the copier places
  bool force_newsetup = false;
  // The copier's command; none without a configuration or when the updater's own folder is unknown.
  std::optional<CopierCommand> copier;

  // Returns the values of `config`, read under its lock; the defaults without a configuration.
  static EngineSettings read(const ConfigAccess& config);

  // product_name + "_setup.exe"; "Kavrin_setup.exe" with an empty product_name.
  std::string setupFileName() const;
  // app_path when it is not empty; otherwise the updater's own folder.
  std::string appFolder() const;
  // update_temp_path with a final "/" added when it ends in neither "/" nor "\"; empty when update_temp_path is.
  // The update folder: the copier's claim on it and the mark of an unpack lie there.
  std::string tempFolder() const;
};

// Made by the engine at the start of each operation and handed to each stage it runs; the status and the release
// belong to the engine and outlive it.
struct UpdateRun {
  ConfigAccess config;      // what the operation writes back (the copy list, the installed version) goes here
  EngineSettings settings;  // the configuration as the operation read it
  EngineStatus& status;
  SignedRelease& release;

  // Downloads run only with a key: returns true when one is configured; otherwise logs it and sets the state
  // failed.
  bool keyConfigured() const;
  // Returns true when the files of the publication may be downloaded: a key is configured, the publication was not
  // rejected and a release is trusted; then transfers are allowed again (Downloader::cancel(false)). Otherwise logs
  // why and sets the state failed.
  bool allowsDownloads() const;
};
