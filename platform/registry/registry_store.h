// The registry store: a file-backed stand-in for the Windows registry (RegCreateKeyExA, RegOpenKeyExA,
// RegSetValueExA, RegQueryValueExA, RegDeleteValueA, RegDeleteKeyA/ExA, RegEnumKeyExA).
//
// One text file per hive under a settable folder (layout in docs/registry-store.md). Key and value names compare
// without regard to ASCII letter case and keep the case they were created with. Values are REG_SZ or REG_DWORD.
// Every change is one transaction on its hive file: claim the hive (its lock file, platform::LockedFile; waiting
// at most platform::kSharedFileClaimWait), read the file, change it, write a temporary file and rename it over the
// old one. Two programs changing the same hive therefore never lose each other's changes, a crash never leaves a
// half-written hive, and a reader can never hold the writers up. Reads take no lock (a rename is atomic).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The five predefined root keys the programs use.
enum class RegistryHive {
  classes_root,    // HKEY_CLASSES_ROOT
  current_user,    // HKEY_CURRENT_USER
  local_machine,   // HKEY_LOCAL_MACHINE
  users,           // HKEY_USERS
  current_config,  // HKEY_CURRENT_CONFIG
};

// Which view of HKEY_LOCAL_MACHINE\Software a call sees. Plain calls land in the 32-bit view
// (Software\WOW6432Node), where the other programs sharing these keys keep them; KEY_WOW64_64KEY asks for the
// 64-bit view. Other hives and other keys of HKLM look the same in both views.
enum class RegistryView {
  view32,
  view64,
};

enum class RegistryStatus {
  ok,
  not_found,         // key or value missing (ERROR_FILE_NOT_FOUND)
  no_more_items,     // enumeration index past the last subkey (ERROR_NO_MORE_ITEMS)
  has_subkeys,       // a key with subkeys cannot be deleted on its own (use a tree delete)
  key_deleted,       // the key behind an open handle was deleted meanwhile (ERROR_KEY_DELETED)
  invalid_argument,  // empty or over-long name, too deep a path, the hive root itself
  access_denied,     // the hive file or its folder cannot be written
  busy,              // another program held the hive's claim for the whole wait (platform::kSharedFileClaimWait)
  corrupt_store,     // the hive file is not in the store's format; it is left untouched
  too_large,         // the hive file is larger than the store reads, or the change would make it so; left untouched
  io_error,          // any other failure to read or write the hive file
};

// Short text of a status ("ok", "not found", ...), for log lines. Static storage; never null.
const char* registry_status_text(RegistryStatus status);

enum class RegistryValueType : uint32_t {
  string = 1,  // REG_SZ
  dword = 4,   // REG_DWORD
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::string;
  std::string text;    // REG_SZ data (without the terminating NUL)
  uint32_t dword = 0;  // REG_DWORD data
};

// A REG_SZ value holding `text`.
RegistryValue string_value(std::string_view text);
// A REG_DWORD value holding `number`.
RegistryValue dword_value(uint32_t number);

// Where the hive files live. Cheap to copy; holds no open file.
class RegistryStore {
 public:
  // All five hive files in `root_folder`.
  explicit RegistryStore(std::string root_folder);
  // Machine hives (HKCR, HKLM, HKU, HKCC) in `machine_folder`, the per-user hive (HKCU) in `user_folder`.
  RegistryStore(std::string machine_folder, std::string user_folder);

  // The store the programs use: every hive under $ZOV_REGISTRY_ROOT when it is set and not empty; otherwise the
  // machine hives under /var/lib/zov/registry and HKCU under the user's configuration folder
  // ($XDG_CONFIG_HOME, else $HOME/.config) + "/zov/registry".
  static RegistryStore from_environment();

  // Path of the hive's file, e.g. "<machine folder>/HKLM.reg".
  std::string hive_file(RegistryHive hive) const;

 private:
  std::string machine_folder_;
  std::string user_folder_;
};

// An open key, like an HKEY. Holds only where the key is: every call reads or changes the hive file, so a handle
// never sees stale data, and a key deleted by another program makes the handle's calls report key_deleted.
// Movable, not copyable.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool is_open() const { return open_; }
  // Closing only forgets the location; nothing is held.
  void close() { open_ = false; }

  // Sets a REG_SZ value (created when missing, its name's case kept when it exists). `name` may be empty: the
  // key's default value. Returns ok, key_deleted, invalid_argument, access_denied, busy, corrupt_store or io_error.
  RegistryStatus set_string(std::string_view name, std::string_view text) const;
  // Sets a REG_DWORD value; results as set_string().
  RegistryStatus set_dword(std::string_view name, uint32_t value) const;
  // Reads a value into `*out`. Returns ok, not_found (no such value), key_deleted, corrupt_store or io_error;
  // `*out` is changed only on ok.
  RegistryStatus query(std::string_view name, RegistryValue* out) const;
  // Deletes a value. Returns ok, not_found (no such value), key_deleted, access_denied, busy, corrupt_store or
  // io_error.
  RegistryStatus delete_value(std::string_view name) const;
  // Name of the subkey at `index` in enumeration order (ascending, letter case ignored), as it was created.
  // Returns ok, no_more_items, key_deleted, corrupt_store or io_error; `*name` is changed only on ok.
  RegistryStatus enum_subkey(uint32_t index, std::string* name) const;
  // Opens the existing subkey `subkey_path` (one name, or several joined by "\") of this key into `*subkey`
  // (RegOpenKeyExA on an open key). Returns ok, not_found, invalid_argument (empty or over-long path),
  // key_deleted, corrupt_store or io_error; `*subkey` is closed unless ok.
  RegistryStatus open_subkey(std::string_view subkey_path, RegistryKey* subkey) const;
  // Deletes the subkey `subkey_path` (one name, or several joined by "\") when it has no subkeys of its own,
  // with its values. Returns ok, not_found, has_subkeys, invalid_argument (empty path), key_deleted,
  // access_denied, busy, corrupt_store or io_error.
  RegistryStatus delete_subkey(std::string_view subkey_path) const;

  // The key's path below its hive as the caller named it (before any 32-bit redirection).
  const std::string& path() const { return path_; }

 private:
  friend RegistryStatus create_registry_key(const RegistryStore&, RegistryHive, std::string_view, RegistryView,
                                            RegistryKey*);
  friend RegistryStatus open_registry_key(const RegistryStore&, RegistryHive, std::string_view, RegistryView,
                                          RegistryKey*);

  bool open_ = false;
  std::string file_;                     // the hive file
  std::vector<std::string> components_;  // the key's stored path after redirection
  std::string path_;
};

// Opens the key `path` ("Software\Vendor\Product"; "" is the hive's root) and creates every missing key on the
// way (RegCreateKeyExA). Returns ok with `*key` open, or invalid_argument (a name over 255 characters, more than
// 512 levels), access_denied, busy, corrupt_store or io_error with `*key` closed.
RegistryStatus create_registry_key(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                   RegistryView view, RegistryKey* key);

// Opens the existing key `path` (RegOpenKeyExA). Returns ok with `*key` open, or not_found, invalid_argument,
// corrupt_store or io_error with `*key` closed. Creates nothing.
RegistryStatus open_registry_key(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                 RegistryView view, RegistryKey* key);

// One-call look-up for readers: the value `name` ("" for the default value) of the key `path`. Returns ok with
// `*out` filled, not_found when the key or the value is missing, or corrupt_store / io_error.
RegistryStatus read_registry_value(const RegistryStore& store, RegistryHive hive, std::string_view path,
                                   std::string_view name, RegistryValue* out,
                                   RegistryView view = RegistryView::view32);

}  // namespace platform
