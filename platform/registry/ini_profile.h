// INI profile functions: our stand-ins for GetPrivateProfileStringA, GetPrivateProfileIntA and
// WritePrivateProfileStringA.
//
// Sections and keys compare without regard to ASCII letter case; the first section of a name counts. Names and
// values are trimmed of blanks, and a value enclosed in one pair of matching quotes ("..." or '...') is read
// without them, as Windows does. Lines that are neither "[section]" nor "key=value" are kept but never match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// The largest profile file these functions read; a larger one reads as missing and is never rewritten. Far above
// any profile a program writes, and small enough that parsing the worst file of this size takes about 100 MB.
constexpr std::size_t kMaxProfileBytes = 4u << 20;

// One INI file parsed once, for readers that look up many keys. Parsing and every look-up cost time in proportion
// to the text and the one section looked at, never to the number of sections.
class IniProfile {
 public:
  // Reads and parses `path`. Returns false when the file cannot be read (missing or larger than kMaxProfileBytes
  // included): the profile is then empty and every look-up misses.
  bool load(const std::string& path);
  // Parses `text` in place of the current content.
  void parse(std::string_view text);

  // The value of `key` in the first section named `section`; nullopt when the section or key is missing.
  // An empty value is found (as "").
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  // Section names in file order, trimmed, each name once (first spelling).
  const std::vector<std::string>& section_names() const { return names_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;                          // every section, in file order
  std::unordered_map<std::string, std::size_t> first_of_;  // folded name -> index of its first section
  std::vector<std::string> names_;                         // first spelling of each name, in file order
};

// GetPrivateProfileStringA: the value, or `default_text` when the file, section or key is missing.
std::string read_profile_string(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view default_text);

// GetPrivateProfileIntA: the value's leading decimal number (blanks and a sign allowed, clamped to the int32
// range; 0 when the value does not start with one), or `default_value` when the file, section or key is missing
// or the value is empty.
int32_t read_profile_int(const std::string& path, std::string_view section, std::string_view key,
                         int32_t default_value);

// The number at the start of a profile value as read_profile_int() reads it, or nullopt for an empty value.
std::optional<int32_t> parse_profile_int(std::string_view value);

// WritePrivateProfileStringA for one key: replaces the line of `key` in the first section named `section`, or adds
// it at the end of that section, or adds the section at the end of the file (created when missing). Every other
// byte of the file stays as it was; new lines take the file's line ending ("\r\n" or "\n"). The file is replaced
// atomically under a lock, so concurrent writers do not lose each other's keys.
// Returns false (file unchanged) when the file cannot be written, or when a name or the value would break the
// file's lines (a line break anywhere, "=" in the key, "]" in the section, an empty section or key).
bool write_profile_string(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value);

// The text write_profile_string() makes of a file holding `text`: the same edit without the file. Returns nullopt
// when a name or the value would break the file's lines.
std::optional<std::string> edit_profile_text(std::string_view text, std::string_view section, std::string_view key,
                                             std::string_view value);

}  // namespace platform
