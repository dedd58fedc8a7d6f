// UpdateConfig: the in-memory model of "update_config.xml", the updater's settings, which the copier reads too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace platform {
class FileClaim;
}

// The only user-experience section that is stored.
constexpr int32_t kUserExperienceSection = 4;

// Every stored setting is an attribute of a child element of "run_config". Members are public data that the
// update check, the update engine, the dialog and the copier read and assign directly. No lock of its own.
class UpdateConfig {
 public:
  // Stores the path; every member takes its default.
  explicit UpdateConfig(const std::string& config_path);

  // Reads the file. Returns false (and keeps every member) when it cannot be read or parsed; true otherwise,
  // also when it holds no "run_config". The result is kept in `loaded`.
  bool load();
  bool isLoaded() const { return loaded; }

  // Writes every stored setting except the user-experience record back into the file, keeping elements,
  // attributes and comments it does not know, in their order. The new content goes to a temporary file that
  // replaces the old one, so a failed write leaves the old file intact; a file that does not parse is first
  // copied to config_path + ".bak". Returns true when the file was written; false when it was not (or the
  // unparseable file could not be backed up, in which case it is left alone), also when the result would not load
  // (past the loader's bounds: the settings added to an element already near its attribute bound).
  //
  // Several processes write the file (the dialog, a later start, the commit after an install). Every writer
  // (save, saveUserExperience, removeUserExperience) holds the exclusive claim on config_path + ".lock" from its
  // read to its write, so no writer loses a change another one made in between; a writer that cannot get the
  // claim within save_lock_wait writes nothing, logs why and returns false.
  bool save() const;

  // Writes the user-experience element (section kUserExperienceSection only) and saves as `save` does, whatever
  // the section. Returns true for that section when the file was written, false otherwise.
  bool saveUserExperience(int32_t section) const;

  // The writers' claim alone, for a writer that decides what to write only once it holds it (a configuration
  // that several threads share: ConfigAccess::save). Takes the claim on config_path + ".lock" into `claim`,
  // waiting up to `wait`; a link at the lock file's name is removed, never followed. Returns false (logged, nothing
  // written) when it cannot.
  bool claimWriters(platform::FileClaim& claim, std::chrono::milliseconds wait) const;
  // save and saveUserExperience for a writer that holds the writers' claim (claimWriters).
  bool saveClaimed() const;
  bool saveUserExperienceClaimed(int32_t section) const;

  // Reads the user-experience element back. False when the file cannot be read, has no "run_config" or
  // "user_experience", or the section is not kUserExperienceSection; absent attributes leave members unchanged.
  bool loadUserExperience(int32_t section);

  // Removes the user-experience element (for section kUserExperienceSection) and saves the file; nothing
  // happens when the file cannot be read or has no "run_config".
  void removeUserExperience(int32_t section);

  // Reads max_size from the "run_config" element under the root of a package list ("update.xml"). Returns true
  // and sets `max_size` for a non-empty attribute; false (and `max_size` unchanged) otherwise.
  bool readMaxSize(const std::string& list_path);

  // update_temp_path + "unzipTemp/".
  std::string unzipFolder() const;
  // The download folder of the pending version: downloadFolderOf(pending_version).
  std::string downloadFolder() const;
  // update_temp_path + "downloadTemp_" + `version` + "/".
  std::string downloadFolderOf(const std::string& version) const;

  // Makes the pending version the installed one, clears skip/continue and the file list. Does not save.
  void commitPendingVersion();
  // Records `installed`, the version an install put in place as its signed release names it, as the installed
  // version, and clears the pending version, skip/continue and the file list like commitPendingVersion. An empty
  // `installed` leaves current_version as it is. Does not save.
  void commitInstalledVersion(const std::string& installed);

  // Replaces `file_names` by the listing of unzipFolder() (files by name, sub-folder files as "sub/name",
  // folders one level further down as "sub/deeper/").
  void listUnzippedFiles();

  // Lists folder + "/" + pattern into `list` (names beginning with "." and names that are not plain file names,
  // such as one holding ";" or a line break, skipped; entries in name order, symbolic
  // links never entered). Returns false when the folder cannot be searched.
  bool listFolder(const std::string& folder, const std::string& pattern, bool recursive, std::vector<std::string>& list,
                  const std::string& prefix, int32_t depth);

  // The attribute's text ("" when absent). With allow_test set, an existing attribute is echoed into the log
  // as "<name> : <text>\n".
  std::string attributeText(const TiXmlElement* element, const char* name) const;
  // For a non-empty attribute: stores its decimal value (or whether it is "true") and returns true; otherwise
  // returns false with `out` unchanged.
  bool attributeInt(const TiXmlElement* element, const char* name, int32_t& out) const;
  bool attributeBool(const TiXmlElement* element, const char* name, bool& out) const;

  // <current_run_config>
  std::string app_path;
  std::string app_name;
  std::string client_type;
  std::string product_name;
  std::string down_url;
  std::string faq_link;
  std::string update_temp_path;
  std::string current_version;
  std::string current_version_type;
  std::string language_name;
  std::string qm_file;
  bool allow_beta = true;
  bool force_newsetup = false;
  bool auto_check = true;
  bool generate_log = true;
  std::string app_transfer_name;
  std::string inc_file_suffix;
  std::string app_modulename;
  std::string service_url;        // base address of the update service
  std::string update_public_key;  // the publisher's public key that downloads are verified against
  // <last_run_config>
  std::string pending_version;       // attribute current_version
  std::string pending_version_type;  // attribute current_version_type
  bool skip_version = false;
  bool continue_update = false;
  // <internal_test>
  bool allow_test = false;
  // <copy_config>
  std::vector<std::string> file_names;
  // <user_experience> (written by saveUserExperience, not read by load)
  bool get_newversion = false;
  int32_t update_type = 2;
  int32_t nv_selection = 4;
  int32_t ad_selection = 2;

  // Not stored in the file.
  std::string config_path;
  int32_t max_size = 0;
  std::string base_url;
  std::string download_url;
  bool loaded = false;
  // How long a writer waits for the writers' lock (platform::kSharedFileClaimWait unless a test shortens it).
  std::chrono::milliseconds save_lock_wait;

 private:
  // One read-modify-write under the writers' claim, which the caller holds: reads the document (or, with
  // `start_empty`, starts an empty one when it cannot be read, keeping what was there as a backup), lets `change`
  // edit the "run_config" element (found or created) and writes the document when `change` returns true.
  // Returns whether it was written.
  bool rewriteClaimed(bool start_empty, const std::function<bool(TiXmlElement& run_config)>& change) const;
  // rewriteClaimed under a claim of its own, waiting up to save_lock_wait.
  bool rewrite(bool start_empty, const std::function<bool(TiXmlElement& run_config)>& change) const;
};
