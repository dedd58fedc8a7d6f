// "update_config.xml" as the updater and the copier read it: the settings, the user-experience record and the
// max_size of a package list, each from the file the input is written to. Whatever the file held, the settings
// saved into it (and the user-experience record saved beside them) load back the same, or the save leaves the file
// as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/update_config.h"

namespace {

// Every setting the file keeps, user-experience record included: two configurations read from files that hold the
// same settings are equal here.
bool same_settings(const UpdateConfig& a, const UpdateConfig& b) {
  static constexpr std::string UpdateConfig::*kTexts[] = {
      &UpdateConfig::app_path,          &UpdateConfig::app_name,          &UpdateConfig::client_type,
      &UpdateConfig::product_name,      &UpdateConfig::down_url,          &UpdateConfig::faq_link,
      &UpdateConfig::update_temp_path,  &UpdateConfig::current_version,   &UpdateConfig::current_version_type,
      &UpdateConfig::language_name,     &UpdateConfig::qm_file,           &UpdateConfig::app_transfer_name,
      &UpdateConfig::inc_file_suffix,   &UpdateConfig::app_modulename,    &UpdateConfig::service_url,
      &UpdateConfig::update_public_key, &UpdateConfig::pending_version,   &UpdateConfig::pending_version_type,
  };
  static constexpr bool UpdateConfig::*kFlags[] = {
      &UpdateConfig::allow_beta,   &UpdateConfig::force_newsetup,  &UpdateConfig::auto_check,
      &UpdateConfig::generate_log, &UpdateConfig::skip_version,    &UpdateConfig::continue_update,
      &UpdateConfig::allow_test,   &UpdateConfig::get_newversion,
  };
  static constexpr std::int32_t UpdateConfig::*kNumbers[] = {
      &UpdateConfig::update_type, &UpdateConfig::nv_selection, &UpdateConfig::ad_selection,
  };
  for (const auto text : kTexts) {
    if (a.*text != b.*text) return false;
  }
  for (const auto flag : kFlags) {
    if (a.*flag != b.*flag) return false;
  }
  for (const auto number : kNumbers) {
    if (a.*number != b.*number) return false;
  }
  return a.file_names == b.file_names;
}

// Reads the settings and the user-experience record as the dialog does.
bool read_all(UpdateConfig& config) {
  const bool loaded = config.load();
  fuzz::check(config.isLoaded() == loaded, "load() and isLoaded() disagree");
  config.loadUserExperience(kUserExperienceSection);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (fuzz::scratch_folder() / "update_config.xml").string();
  fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));

  UpdateConfig config(path);
  read_all(config);
  UpdateConfig for_size(path);
  for_size.readMaxSize(path);

  // A file that does not read is kept as a backup and replaced; either way the file then holds these settings,
  // unless they would not read back (past the loader's bounds): the file then stays as it was.
  const std::string before = fuzz::read_file(path);
  if (!config.save()) {
    fuzz::check(fuzz::read_file(path) == before, "a save that failed changed the file");
    return 0;
  }
  const std::string settings = fuzz::read_file(path);
  if (!config.saveUserExperience(kUserExperienceSection)) {
    fuzz::check(fuzz::read_file(path) == settings, "a save that failed changed the file");
  }
  UpdateConfig saved(path);
  fuzz::check(read_all(saved), "saved settings do not load");
  fuzz::check(same_settings(config, saved), "saved settings load back different");
  return 0;
}
