// UpdateConfig: reading and writing "update_config.xml" through TinyXML, unknown content kept in place.
#include "install/update_config.h"

#include <tinyxml.h>

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "install/plain_name.h"
#include "install/xml_loader.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "shared/log/log.h"

namespace {

constexpr const char* kRoot = "run_config";
constexpr const char* kCurrent = "current_run_config";
constexpr const char* kLast = "last_run_config";
constexpr const char* kInternalTest = "internal_test";
constexpr const char* kCopyConfig = "copy_config";
constexpr const char* kUserExperience = "user_experience";
constexpr const char* kBackupSuffix = ".bak";

// One stored setting: an attribute bound to a text or a boolean member.
struct Setting {
  const char* attribute;
  std::string UpdateConfig::*text;
  bool UpdateConfig::*flag;
};

// current_run_config in the order it is read.
const Setting kCurrentRead[] = {
    {"app_path", &UpdateConfig::app_path, nullptr},
    {"app_name", &UpdateConfig::app_name, nullptr},
    {"client_type", &UpdateConfig::client_type, nullptr},
    {"product_name", &UpdateConfig::product_name, nullptr},
    {"down_url", &UpdateConfig::down_url, nullptr},
    {"faq_link", &UpdateConfig::faq_link, nullptr},
    {"current_version_type", &UpdateConfig::current_version_type, nullptr},
    {"update_temp_path", &UpdateConfig::update_temp_path, nullptr},
    {"current_version", &UpdateConfig::current_version, nullptr},
    {"language_name", &UpdateConfig::language_name, nullptr},
    {"qm_file", &UpdateConfig::qm_file, nullptr},
    {"allow_beta", nullptr, &UpdateConfig::allow_beta},
    {"force_newsetup", nullptr, &UpdateConfig::force_newsetup},
    {"auto_check", nullptr, &UpdateConfig::auto_check},
    {"generate_log", nullptr, &UpdateConfig::generate_log},
    {"app_transfer_name", &UpdateConfig::app_transfer_name, nullptr},
    {"inc_file_suffix", &UpdateConfig::inc_file_suffix, nullptr},
    {"app_modulename", &UpdateConfig::app_modulename, nullptr},
    {"service_url", &UpdateConfig::service_url, nullptr},
    {"update_public_key", &UpdateConfig::update_public_key, nullptr},
};

// current_run_config in the order it is written: the first group before the other elements, the rest after.
const Setting kCurrentWriteFirst[] = {
    {"app_path", &UpdateConfig::app_path, nullptr},
    {"app_name", &UpdateConfig::app_name, nullptr},
    {"client_type", &UpdateConfig::client_type, nullptr},
    {"product_name", &UpdateConfig::product_name, nullptr},
    {"down_url", &UpdateConfig::down_url, nullptr},
    {"faq_link", &UpdateConfig::faq_link, nullptr},
    {"update_temp_path", &UpdateConfig::update_temp_path, nullptr},
    {"current_version", &UpdateConfig::current_version, nullptr},
    {"current_version_type", &UpdateConfig::current_version_type, nullptr},
    {"language_name", &UpdateConfig::language_name, nullptr},
    {"qm_file", &UpdateConfig::qm_file, nullptr},
    {"allow_beta", nullptr, &UpdateConfig::allow_beta},
    {"force_newsetup", nullptr, &UpdateConfig::force_newsetup},
    {"auto_check", nullptr, &UpdateConfig::auto_check},
    {"app_modulename", &UpdateConfig::app_modulename, nullptr},
};
const Setting kCurrentWriteLater[] = {
    {"generate_log", nullptr, &UpdateConfig::generate_log},
    {"app_transfer_name", &UpdateConfig::app_transfer_name, nullptr},
    {"inc_file_suffix", &UpdateConfig::inc_file_suffix, nullptr},
    {"service_url", &UpdateConfig::service_url, nullptr},
    {"update_public_key", &UpdateConfig::update_public_key, nullptr},
};

// last_run_config, read and written in this order.
const Setting kLastSettings[] = {
    {"current_version", &UpdateConfig::pending_version, nullptr},
    {"current_version_type", &UpdateConfig::pending_version_type, nullptr},
    {"skip_version", nullptr, &UpdateConfig::skip_version},
    {"continue_update", nullptr, &UpdateConfig::continue_update},
};

const char* bool_text(bool value) { return value ? "true" : "false"; }

template <std::size_t N>
void read_settings(UpdateConfig& config, const TiXmlElement* element, const Setting (&settings)[N]) {
  for (const auto& setting : settings) {
    const std::string text = config.attributeText(element, setting.attribute);
    if (setting.text)
      config.*setting.text = text;
    else
      config.*setting.flag = text == "true";
  }
}

template <std::size_t N>
void write_settings(const UpdateConfig& config, TiXmlElement* element, const Setting (&settings)[N]) {
  for (const auto& setting : settings) {
    if (setting.text)
      element->SetAttribute(setting.attribute, (config.*setting.text).c_str());
    else
      element->SetAttribute(setting.attribute, bool_text(config.*setting.flag));
  }
}

// The first child element of that name, created and appended at the end when there is none.
TiXmlElement* find_or_append(TiXmlNode* parent, const char* name) {
  if (TiXmlElement* found = parent->FirstChildElement(name)) return found;
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// file_names: every non-empty piece that a ";" ends is one item; the text after the last ";" is dropped. Each item
// is a string object of its own, which a name of one letter ("a;") makes for 2 bytes of text: the items count
// against what the text's item budget left (`spare_bytes`), as the document's own items do, so a list of short
// names costs no more per byte of the file than any other text the loader takes. Returns false, with `items`
// unchanged, for a list past that budget.
bool split_file_names(std::string_view text, std::size_t spare_bytes, std::vector<std::string>& items) {
  std::size_t count = 0;
  for (std::size_t start = 0, end = text.find(';'); end != std::string_view::npos;
       start = end + 1, end = text.find(';', start)) {
    count += end > start ? 1 : 0;
  }
  if (count > spare_bytes / sizeof(std::string)) return false;
  items.reserve(items.size() + count);
  for (std::size_t start = 0, end = text.find(';'); end != std::string_view::npos;
       start = end + 1, end = text.find(';', start)) {
    if (end > start) items.emplace_back(text.substr(start, end - start));
  }
  return true;
}

// Reads a settings file through the guarded loader: anything but a readable regular file of sane size and
// nesting is a failure, never a crash. `spare_item_bytes` (when given) receives what the item bound left.
bool load_settings(const std::string& path, TiXmlDocument& document, std::size_t* spare_item_bytes = nullptr) {
  return load_xml_file(path, kSettingsXmlLimits, TIXML_DEFAULT_ENCODING, document, spare_item_bytes) ==
         XmlLoadResult::ok;
}

std::string join_file_names(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item + ";";
  return text;
}

}  // namespace

UpdateConfig::UpdateConfig(const std::string& path)
    : config_path(path), save_lock_wait(platform::kSharedFileClaimWait) {}

std::string UpdateConfig::attributeText(const TiXmlElement* element, const char* name) const {
  const char* value = element ? element->Attribute(name) : nullptr;
  if (!value) return std::string();
  if (allow_test) log_printf("%s : %s\n", name, value);
  return value;
}

bool UpdateConfig::attributeInt(const TiXmlElement* element, const char* name, int32_t& out) const {
  const std::string text = attributeText(element, name);
  if (text.empty()) return false;
  out = std::atoi(text.c_str());
  return true;
}

bool UpdateConfig::attributeBool(const TiXmlElement* element, const char* name, bool& out) const {
  const std::string text = attributeText(element, name);
  if (text.empty()) return false;
  out = text == "true";
  return true;
}

bool UpdateConfig::load() {
  TiXmlDocument document;
  std::size_t spare_item_bytes = 0;
  loaded = false;
  if (!load_settings(config_path, document, &spare_item_bytes)) return false;
  const TiXmlElement* root = document.FirstChildElement(kRoot);
  const TiXmlElement* copy = root != nullptr ? root->FirstChildElement(kCopyConfig) : nullptr;
  // The file list is the one setting that makes an object per item: it is split, within the bound, before any
  // member changes.
  std::vector<std::string> listed;
  const char* names = copy != nullptr ? copy->Attribute("file_names") : nullptr;
  if (names != nullptr && !split_file_names(names, spare_item_bytes, listed)) return false;
  if (root != nullptr) {
    if (const TiXmlElement* test = root->FirstChildElement(kInternalTest))
      allow_test = attributeText(test, "allow_test") == "true";  // echoed only when the switch was already on
    if (const TiXmlElement* current = root->FirstChildElement(kCurrent)) read_settings(*this, current, kCurrentRead);
    if (const TiXmlElement* last = root->FirstChildElement(kLast)) read_settings(*this, last, kLastSettings);
    if (copy != nullptr) attributeText(copy, "file_names");  // echoed after the others when the switch is on
  }
  if (file_names.empty()) {
    file_names.swap(listed);
  } else {
    file_names.insert(file_names.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  loaded = true;
  return true;
}

bool UpdateConfig::claimWriters(platform::FileClaim& claim, std::chrono::milliseconds wait) const {
  const std::string lock = platform::lock_file_of(config_path);
  const platform::ClaimResult claimed = claim.claim(lock, wait);
  if (claimed == platform::ClaimResult::claimed) {
    // Every writer of the file holds this claim: a temporary file of a save of it is one that was cut short.
    std::string folder, name;
    if (platform::split_file_path(config_path, &folder, &name)) claim.take_back_cut_writes(name);
    return true;
  }
  if (claimed == platform::ClaimResult::busy) {
    log_printf("Cannot write %s: its lock is held by another process.\n", config_path.c_str());
  } else {
    log_printf("Cannot write %s: no claim on its lock file %s (%s).\n", config_path.c_str(), lock.c_str(),
               platform::claim_result_text(claimed));
  }
  return false;
}

bool UpdateConfig::rewrite(bool start_empty, const std::function<bool(TiXmlElement& run_config)>& change) const {
  platform::FileClaim claim;
  return claimWriters(claim, save_lock_wait) && rewriteClaimed(start_empty, change);
}

bool UpdateConfig::rewriteClaimed(bool start_empty,
                                  const std::function<bool(TiXmlElement& run_config)>& change) const {
  TiXmlDocument document;
  bool backup_needed = false;
  if (!load_settings(config_path, document)) {
    if (!start_empty) return false;
    // Something is there that does not parse (or cannot be read): it is kept as a backup before it is replaced.
    backup_needed = platform::path_kind(config_path) != platform::PathKind::missing;
    document.Clear();
    document.ClearError();
  }
  TiXmlElement* run_config = start_empty ? find_or_append(&document, kRoot) : document.FirstChildElement(kRoot);
  if (run_config == nullptr || !change(*run_config)) return false;
  TiXmlPrinter printer;
  document.Accept(&printer);
  // A file the loader refuses (an element given more attributes than it reads) would lose every setting at the next
  // read, and the next writer would start it empty: such a result is not written.
  TiXmlDocument written;
  if (parse_xml_text(printer.Str(), kSettingsXmlLimits, TIXML_DEFAULT_ENCODING, written) != XmlLoadResult::ok) {
    log_printf("Cannot write %s: the settings would not read back.\n", config_path.c_str());
    return false;
  }
  if (backup_needed && !platform::copy_file(config_path, config_path + kBackupSuffix, false)) return false;
  if (!platform::write_file_atomically(config_path, printer.Str())) {
    log_printf("Cannot write %s.\n", config_path.c_str());
    return false;
  }
  return true;
}

bool UpdateConfig::save() const {
  platform::FileClaim claim;
  return claimWriters(claim, save_lock_wait) && saveClaimed();
}

bool UpdateConfig::saveClaimed() const {
  return rewriteClaimed(true, [this](TiXmlElement& root) {
    TiXmlElement* current = find_or_append(&root, kCurrent);
    TiXmlElement* last = find_or_append(&root, kLast);
    TiXmlElement* test = find_or_append(&root, kInternalTest);
    TiXmlElement* copy = find_or_append(&root, kCopyConfig);
    write_settings(*this, current, kCurrentWriteFirst);
    write_settings(*this, last, kLastSettings);
    test->SetAttribute("allow_test", bool_text(allow_test));
    write_settings(*this, current, kCurrentWriteLater);
    copy->SetAttribute("file_names", join_file_names(file_names).c_str());
    return true;
  });
}

bool UpdateConfig::saveUserExperience(int32_t section) const {
  platform::FileClaim claim;
  return claimWriters(claim, save_lock_wait) && saveUserExperienceClaimed(section);
}

bool UpdateConfig::saveUserExperienceClaimed(int32_t section) const {
  const bool written = rewriteClaimed(true, [this, section](TiXmlElement& root) {
    if (section == kUserExperienceSection) {
      TiXmlElement* experience = find_or_append(&root, kUserExperience);
      experience->SetAttribute("get_newversion", bool_text(get_newversion));
      experience->SetAttribute("auto_check", bool_text(auto_check));
      experience->SetAttribute("update_type", update_type);
      experience->SetAttribute("nv_selection", nv_selection);
      experience->SetAttribute("ad_selection", ad_selection);
    }
    return true;
  });
  return section == kUserExperienceSection && written;
}

bool UpdateConfig::loadUserExperience(int32_t section) {
  TiXmlDocument document;
  if (!load_settings(config_path, document)) return false;
  const TiXmlElement* root = document.FirstChildElement(kRoot);
  const TiXmlElement* experience = root ? root->FirstChildElement(kUserExperience) : nullptr;
  if (!experience || section != kUserExperienceSection) return false;
  attributeBool(experience, "get_newversion", get_newversion);
  attributeBool(experience, "auto_check", auto_check);
  attributeInt(experience, "update_type", update_type);
  attributeInt(experience, "nv_selection", nv_selection);
  attributeInt(experience, "ad_selection", ad_selection);
  return true;
}

void UpdateConfig::removeUserExperience(int32_t section) {
  rewrite(false, [section](TiXmlElement& root) {
    if (section == kUserExperienceSection) {
      if (TiXmlElement* experience = root.FirstChildElement(kUserExperience)) root.RemoveChild(experience);
    }
    return true;
  });
}

bool UpdateConfig::readMaxSize(const std::string& list_path) {
  if (list_path.empty()) return false;
  TiXmlDocument document;
  if (load_xml_file(list_path, kPackageListXmlLimits, TIXML_DEFAULT_ENCODING, document) != XmlLoadResult::ok) {
    return false;
  }
  const TiXmlElement* top = document.FirstChildElement();
  const TiXmlElement* run_config = top ? top->FirstChildElement(kRoot) : nullptr;
  if (!run_config) return false;
  const std::string text = attributeText(run_config, "max_size");
  if (text.empty()) return false;
  max_size = std::atoi(text.c_str());
  return true;
}

std::string UpdateConfig::unzipFolder() const { return update_temp_path + "unzipTemp/"; }

std::string UpdateConfig::downloadFolder() const { return downloadFolderOf(pending_version); }

std::string UpdateConfig::downloadFolderOf(const std::string& version) const {
  return update_temp_path + "downloadTemp_" + version + "/";
}

void UpdateConfig::commitPendingVersion() {
  if (!pending_version.empty()) {
    current_version = pending_version;
    pending_version.clear();
  }
  if (!pending_version_type.empty()) {
    current_version_type = pending_version_type;
    pending_version_type.clear();
  }
  skip_version = false;
  continue_update = false;
  file_names.clear();
}

void UpdateConfig::commitInstalledVersion(const std::string& installed) {
  pending_version = installed;
  commitPendingVersion();
}

void UpdateConfig::listUnzippedFiles() {
  file_names.clear();
  listFolder(unzipFolder(), "*.*", true, file_names, std::string(), 0);
}

bool UpdateConfig::listFolder(const std::string& folder, const std::string& pattern, bool recursive,
                              std::vector<std::string>& list, const std::string& prefix, int32_t depth) {
  const std::string base = platform::without_final_separator(folder);  // "unzipTemp/" + "/" would double the slash
  std::vector<platform::FolderEntry> entries;
  if (!platform::find_matches(base + "/" + pattern, entries)) return false;
  for (const auto& entry : entries) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    // A name the ";"-separated list cannot carry would come back from it as other names.
    if (!is_plain_file_name(entry.name)) continue;
    if (entry.is_folder && recursive) {
      if (depth <= 0)
        listFolder(base + "/" + entry.name, pattern, recursive, list, prefix + entry.name + "/", depth + 1);
      else
        list.push_back(prefix + entry.name + "/");
    } else {
      list.push_back(prefix + entry.name);
    }
  }
  return true;
}
