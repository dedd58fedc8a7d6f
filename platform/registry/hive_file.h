// One registry hive in memory, and its text file format (described in docs/registry-store.md).
// Pure data code: no file or OS access, so the parser can be tested and fuzzed on plain texts.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry/registry_store.h"

namespace platform::hive {

// Limits the Windows registry has too; they also bound the work a damaged file can cause.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxDepth = 512;

// Bounds of a hive, far above what the programs keep in one (a few hundred keys and values; a 50 MB value fits):
// a hive file larger, or holding more keys and values, is not read, and a change that would make it so is refused.
// They bound the memory and time that a hive file of another user, or a task list of deep paths, can cost.
constexpr std::size_t kMaxHiveBytes = 64u << 20;
constexpr std::size_t kMaxHiveEntries = 1u << 18;  // keys and values together

// First line of every hive file.
constexpr std::string_view kMagicLine = "ZOVREG 1";

// Splits "A\B\\C\" into {"A", "B", "C"} (empty parts are skipped). Returns false when a part is longer than
// kMaxKeyNameLength or there are more than kMaxDepth parts.
bool split_key_path(std::string_view path, std::vector<std::string>* components);

using NamedValue = std::pair<std::string, RegistryValue>;

// One key. Finding, setting and removing a value cost the same however many values the key has.
struct Key {
  std::string name;  // as created
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name: ascending enumeration order

  // The values in creation order, each with its name as created.
  const std::list<NamedValue>& values() const { return values_; }
  // The subkey named `name` (any letter case), or null.
  Key* find_subkey(std::string_view name) const;
  // The value named `name` (any letter case), or null.
  RegistryValue* find_value(std::string_view name);
  // Sets a value, keeping the stored name's case when one exists. Returns true when the value is new.
  bool set_value(std::string_view name, RegistryValue value);
  // Removes a value. Returns false when there was none.
  bool remove_value(std::string_view name);

 private:
  std::list<NamedValue> values_;
  std::unordered_map<std::string, std::list<NamedValue>::iterator> value_index_;  // folded name -> its value
};

// The key at `components` below `root`, or null when some key on the way is missing.
Key* find_key(Key& root, const std::vector<std::string>& components);
// The key at `components`, creating the missing ones with the names as given. Never null. Adds the number of keys
// it created to `*created` when given.
Key* create_key(Key& root, const std::vector<std::string>& components, std::size_t* created = nullptr);

// Parses a hive file. An empty text is an empty hive. Returns false (with a line number and reason in `*error`)
// when the text is not in the format, which includes holding more than kMaxHiveEntries keys and values; `*root` is
// then unspecified. On success the number of keys and values is put into `*entries` when given.
bool parse_hive(std::string_view text, Key* root, std::string* error, std::size_t* entries = nullptr);

// The file text of a hive: the magic line, then every key depth first in enumeration order, each followed by
// its values. Parsing the result gives the same tree. Returns false, with `*out` unspecified, as soon as the hive
// is found beyond its bounds (longer than kMaxHiveBytes, more than kMaxHiveEntries keys and values): a text no
// reader would take is never written.
bool format_hive(const Key& root, std::string* out);

}  // namespace platform::hive
