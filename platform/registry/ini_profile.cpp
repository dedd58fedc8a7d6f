// INI profile reading (a parsed snapshot) and the single-key writer that edits the file's text in place.
#include "platform/registry/ini_profile.h"

#include <cstdlib>
#include <limits>

#include "platform/ascii_case.h"
#include "platform/files/bounded_read.h"
#include "platform/registry/locked_file.h"

namespace platform {
namespace {

// The blanks that trim() strips. "\n" is not among them, since split_lines() has already cut the
// text at every "\n".
constexpr std::string_view kBlanks = " \t\r\v\f";

// Returns the view from the first to the last non-blank byte; an empty or all-blank text gives an
// empty view. For "  a b \r", first is 2 and last is 4, so the result is "a b".
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// "[name]" (closing bracket optional) gives the trimmed name; other lines give nullopt.
std::optional<std::string_view> section_header(std::string_view line) {
  const std::string_view text = trim(line);
  // Only a line whose first non-blank byte is "[" is a header, so "key=[x]" stays a key line.
  if (text.empty() || text[0] != '[') return std::nullopt;
  const std::string_view inner = text.substr(1);
  // Without "]", find() gives npos and substr keeps the whole rest, so "[abc" names "abc"; text
  // after "]" is ignored, so "[ a ] x" names "a".
  return trim(inner.substr(0, inner.find(']')));
}

// "key=value" gives the trimmed key; other lines give nullopt.
std::optional<std::string_view> key_of(std::string_view line) {
  // Splits at the first "=", so in "a=b=c" the key is "a" and the value callers take is "b=c". A
  // line starting with "=" still gives a key, the empty one.
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, equals));
}

// Offsets into the text given to split_lines(); the content is [begin, end), and next - end is 0,
// 1 or 2 bytes of line break.
struct Line {
  std::size_t begin;     // first byte
  std::size_t end;       // end of the text, before "\r\n" or "\n"
  std::size_t next;      // first byte of the following line
};

// Every byte belongs to exactly one line, a last line without "\n" included; an empty text gives
// no lines. "a\r\nb" gives {0, 1, 3} and {3, 4, 4}.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t newline = text.find('\n', begin);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    // A "\r" before the "\n" (or as the file's last byte) is kept out of the content, so CRLF and
    // LF files parse alike; end > begin keeps a line of only "\r" from going below begin.
    if (end > begin && text[end - 1] == '\r') --end;
    lines.push_back({begin, end, next});
    begin = next;
  }
  return lines;
}

// Either byte counts: a value ending in "\r" and written before "\n" would read back as a CRLF
// line ending, not as part of the value.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

bool IniProfile::load(const std::string& path) {
  parse({});  // the index too: a failed load leaves nothing of an earlier one
  std::string text;
  // An empty path fails without touching the file system; any status other than ok (missing, too
  // large, unreadable) returns false with the profile already emptied.
  if (path.empty() || read_whole_file(path, kMaxProfileBytes, &text) != FileStatus::ok) return false;
  parse(text);
  return true;
}

// Every header line opens a new Section, even for a repeated name. Lines before the first header,
// and lines that are neither a header nor a key line, add nothing.
void IniProfile::parse(std::string_view text) {
  sections_.clear();
  first_of_.clear();
  names_.clear();
  Section* current = nullptr;
  for (const Line& line : split_lines(text)) {
    const std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (const auto name = section_header(content)) {
      sections_.push_back({std::string(*name), {}});
      // current points into sections_, whose storage a later push_back may move, but it is set
      // again right after each push_back, so it never outlives one.
      current = &sections_.back();
      // emplace leaves an existing folded name untouched and returns false, so "[A]" then "[a]"
      // keeps index 0 and names_ holds only "A".
      if (first_of_.emplace(lowered(*name), sections_.size() - 1).second) names_.emplace_back(*name);
      continue;
    }
    const auto key = key_of(content);
    if (current == nullptr || !key) continue;
    // key_of() found an "=", so find() gives its position; the value is everything after the first
    // "=", trimmed.
    std::string_view value = trim(content.substr(content.find('=') + 1));
    // One pair of matching quotes is stripped: "\"x\"" gives x and "\"\"" gives an empty value,
    // while "'x\"" and a lone quote (size 1) stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // A key repeated within one section is kept each time, in file order; find() returns the
    // first.
    current->entries.push_back({std::string(*key), std::string(value)});
  }
}

std::optional<std::string> IniProfile::find(std::string_view section, std::string_view key) const {
  // One hash look-up, then a walk over that one section's entries; a key in a later section of the
  // same name is never reached.
  const auto first = first_of_.find(lowered(section));  // only the first section of a name counts
  if (first == first_of_.end()) return std::nullopt;
  for (const Entry& entry : sections_[first->second].entries) {
    if (equal_folded(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

std::string read_profile_string(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view default_text) {
  IniProfile profile;
  // The result is not needed: a failed load leaves the profile empty, so find() misses and the
  // default is returned.
  profile.load(path);
  auto value = profile.find(section, key);
  return value ? *value : std::string(default_text);
}

std::optional<int32_t> parse_profile_int(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // The copy gives strtoll the terminating NUL that a string_view may lack.
  const std::string text(value);
  // strtoll skips leading blanks and takes a sign and decimal digits, so "  -12abc" gives -12. It
  // saturates to the long long limits on overflow, and those also clamp below, so "3000000000"
  // gives 2147483647.
  const long long number = std::strtoll(text.c_str(), nullptr, 10);  // 0 when no number starts the text
  if (number < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (number > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(number);
}

int32_t read_profile_int(const std::string& path, std::string_view section, std::string_view key,
                         int32_t default_value) {
  IniProfile profile;
  profile.load(path);
  const auto value = profile.find(section, key);
  if (!value) return default_value;
  // Only an empty value falls back to the default; a value like "x" that has no number reads as 0.
  return parse_profile_int(*value).value_or(default_value);
}

bool write_profile_string(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
  // Checking the names and value against an empty text refuses bad arguments before any lock file
  // is made or any file is read.
  if (path.empty() || !edit_profile_text("", section, key, value)) return false;
  LockedFile file;
  std::string text;
  // create_folders is false, so a missing folder fails; a missing file reads as empty, and the
  // edit then makes its whole content.
  if (file.lock(path, false) != FileStatus::ok || file.read(&text, kMaxProfileBytes) != FileStatus::ok) return false;
  // The edit works on the text read under the claim, so a key another writer saved before the
  // claim was taken is kept.
  const std::optional<std::string> updated = edit_profile_text(text, section, key, value);
  return updated && file.replace(*updated) == FileStatus::ok;
}

std::optional<std::string> edit_profile_text(std::string_view text, std::string_view section, std::string_view key,
                                             std::string_view value) {
  // Names are trimmed before use, so " Sec " finds and writes "[Sec]"; the untrimmed arguments are
  // still checked for line breaks, which catches a trailing "\r" that trim would drop.
  const std::string_view section_name = trim(section);
  const std::string_view key_name = trim(key);
  // Each check keeps the written line parsing back as the same names: "]" would cut the section
  // name short, "=" would split the key, and a key starting with "[" would read as a header.
  if (section_name.empty() || key_name.empty() || has_line_break(section) || has_line_break(key) ||
      has_line_break(value) || section_name.find(']') != std::string_view::npos ||
      key_name.find('=') != std::string_view::npos || key_name.front() == '[') {
    return std::nullopt;
  }
  const auto first_newline = text.find('\n');
  // The first line's ending sets the ending of every added line; a text with no "\n" at all (an
  // empty one too) gets "\n".
  const std::string eol =
      (first_newline != std::string_view::npos && first_newline > 0 && text[first_newline - 1] == '\r') ? "\r\n" : "\n";
  const std::vector<Line> lines = split_lines(text);
  auto content = [&](const Line& line) { return text.substr(line.begin, line.end - line.begin); };

  std::size_t header = lines.size();
  // Case is folded as parse() and find() fold it, so the write lands in the first section of the
  // name, the one find() reads.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = section_header(content(lines[i]));
    if (name && equal_folded(*name, section_name)) {
      header = i;
      break;
    }
  }

  std::string updated;
  if (header == lines.size()) {
    // No such section: add it at the end.
    updated = std::string(text);
    // An unended last line is ended first so the header starts a line of its own; an empty text
    // gets no leading line break. For "a=1", section S, key k, value v: "a=1\n[S]\nk=v\n".
    if (!updated.empty() && updated.back() != '\n') updated += eol;
    updated += "[" + std::string(section_name) + "]" + eol + std::string(key_name) + "=" + std::string(value) + eol;
  } else {
    // Starting at the header puts a key added to an empty section right under it; trailing blank
    // lines stay after the added key, before the next section.
    std::size_t last_content = header;  // the section's last non-blank line
    std::size_t key_line = lines.size();
    // The section runs up to the next header of any name; only the first matching key line is
    // taken, the one find() returns.
    for (std::size_t i = header + 1; i < lines.size() && !section_header(content(lines[i])); ++i) {
      if (!trim(content(lines[i])).empty()) last_content = i;
      const auto existing = key_of(content(lines[i]));
      if (key_line == lines.size() && existing && equal_folded(*existing, key_name)) key_line = i;
    }
    if (key_line != lines.size()) {
      // Keep the key's spelling and the line's ending; replace only the line's text.
      const Line& line = lines[key_line];
      // key_of() cannot miss here, since this line was chosen for its key. The key keeps its
      // stored spelling, while blanks around it and the old value go: "  Name = old\r\n" with
      // value "new" becomes "Name=new\r\n".
      const std::string stored_key(*key_of(content(line)));
      updated = std::string(text.substr(0, line.begin)) + stored_key + "=" + std::string(value) +
                std::string(text.substr(line.end));
    } else {
      const Line& line = lines[last_content];
      // A last line without "\n" (a lone "\r" at the end of the file too) gets one before the new line.
      const bool terminated = line.next > line.begin && text[line.next - 1] == '\n';
      updated = std::string(text.substr(0, line.next)) + (terminated ? "" : eol) + std::string(key_name) + "=" +
                std::string(value) + (terminated ? eol : "") + std::string(text.substr(line.next));
    }
  }
  return updated;
}

}  // namespace platform
