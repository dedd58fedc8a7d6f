// Hive tree operations and the hive file's text format.
#include "platform/registry/hive_file.h"

#include <cstdio>

#include "platform/ascii_case.h"
#include "platform/ascii_hex.h"

namespace platform::hive {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Key paths: "\" separates names (a key name cannot hold one); control bytes and "%" become %HH so that a
// path always stays on its one line.
void append_path_name(std::string& out, std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // A "%" is escaped as well, so that decode_path never reads a literal one as the start of an
    // escape: a name "a%41" is written "a%2541" and read back as "a%41".
    if (is_control(c) || c == '%') {
      out += '%';
      append_ascii_hex(out, c, true);
    } else {
      out += ch;
    }
  }
}

// Quoted texts: "\\", "\"" and \xHH for control bytes; every other byte as it is.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Backslash and quote get a backslash before them, which read_quoted takes back; a tab (0x09)
    // becomes \x09, so no raw line break or tab ever reaches the file.
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (is_control(c)) {
      out += "\\x";
      append_ascii_hex(out, c, true);
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Reads a quoted text at `*pos` of `line`; moves `*pos` past the closing quote. Returns false when malformed.
bool read_quoted(std::string_view line, std::size_t* pos, std::string* out) {
  std::size_t i = *pos;
  if (i >= line.size() || line[i] != '"') return false;
  ++i;
  out->clear();
  while (i < line.size()) {
    const char ch = line[i];
    // An unescaped quote ends the text; `*pos` moves past it so that the caller can read what
    // follows, such as "=sz:".
    if (ch == '"') {
      *pos = i + 1;
      return true;
    }
    if (ch != '\\') {
      *out += ch;
      ++i;
      continue;
    }
    // A backslash that is the last byte of the line has nothing to escape: malformed.
    if (i + 1 >= line.size()) return false;
    const char esc = line[i + 1];
    if (esc == '\\' || esc == '"') {
      *out += esc;
      i += 2;
    } else if (esc == 'x' && i + 3 < line.size() && ascii_hex_value(line[i + 2]) >= 0 &&
               ascii_hex_value(line[i + 3]) >= 0) {
      *out += static_cast<char>(ascii_hex_value(line[i + 2]) * 16 + ascii_hex_value(line[i + 3]));
      i += 4;
    } else {
      return false;
    }
  }
  // The line ended before a closing quote: a quoted text never spans lines.
  return false;
}

bool decode_path(std::string_view text, std::vector<std::string>* components) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // A "%" needs two more bytes: in "A%4" the "%" is at 1, i + 2 is 3, the size, so the path is
    // refused.
    if (i + 2 >= text.size()) return false;
    const int high = ascii_hex_value(text[i + 1]);
    const int low = ascii_hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // The split comes after decoding, so the name length and depth bounds apply to the decoded
  // names.
  return split_key_path(decoded, components);
}

bool parse_value_line(std::string_view line, std::string* name, RegistryValue* value) {
  std::size_t pos = 0;
  if (!read_quoted(line, &pos, name) || name->size() > kMaxValueNameLength) return false;
  const std::string_view rest = line.substr(pos);
  constexpr std::string_view kString = "=sz:";
  constexpr std::string_view kDword = "=dword:";
  if (rest.substr(0, kString.size()) == kString) {
    std::size_t text_pos = pos + kString.size();
    value->type = RegistryValueType::string;
    // The value text must end the line: anything after its closing quote makes the line malformed.
    return read_quoted(line, &text_pos, &value->text) && text_pos == line.size();
  }
  if (rest.substr(0, kDword.size()) == kDword) {
    const std::string_view digits = rest.substr(kDword.size());
    // Exactly eight digits, as format_key writes them with %08X; "0000001F" accumulates to 31,
    // while "1F" alone is refused.
    if (digits.size() != 8) return false;
    uint32_t number = 0;
    for (char c : digits) {
      const int v = ascii_hex_value(c);
      if (v < 0) return false;
      number = number * 16 + static_cast<uint32_t>(v);
    }
    value->type = RegistryValueType::dword;
    value->dword = number;
    return true;
  }
  return false;
}

// Appends the lines of `key` and every key below it, counting them in `*entries`; false as soon as the text would
// be beyond a hive's bounds.
bool format_key(const Key& key, std::string& path, bool is_root, std::string& out, std::size_t* entries) {
  // The root's "[]" line is written only when it has values, since a value line needs a key line
  // before it; "[]" decodes to no components, which parse_hive takes as the root itself.
  if (!is_root || !key.values().empty()) {
    out += '[';
    out += path;
    out += "]\n";
  }
  for (const auto& [name, value] : key.values()) {
    append_quoted(out, name);
    if (value.type == RegistryValueType::dword) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value.dword));
      out += "=dword:";
      out += digits;
    } else {
      out += "=sz:";
      append_quoted(out, value.text);
    }
    out += '\n';
    // Checked after each value line, so one huge value stops the work before the rest is
    // formatted.
    if (out.size() > kMaxHiveBytes) return false;
  }
  *entries += key.values().size() + key.subkeys.size();
  if (out.size() > kMaxHiveBytes || *entries > kMaxHiveEntries) return false;
  for (const auto& entry : key.subkeys) {
    const std::size_t length = path.size();
    // The root's children start without a separator, deeper keys add one: B under A gets the path
    // "A\B".
    if (!is_root) path += '\\';
    append_path_name(path, entry.second->name);
    if (!format_key(*entry.second, path, false, out, entries)) return false;
    // The path is cut back to the parent's, so the next sibling starts from it.
    path.resize(length);
  }
  return true;
}

}  // namespace

bool split_key_path(std::string_view path, std::vector<std::string>* components) {
  components->clear();
  std::size_t start = 0;
  // Running until start passes the size takes the last part; empty parts from leading, doubled or
  // trailing separators give end == start and are skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      // Depth is checked before a part is added, so at most kMaxDepth components are ever kept.
      if (end - start > kMaxKeyNameLength || components->size() >= kMaxDepth) return false;
      components->emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

Key* Key::find_subkey(std::string_view subkey_name) const {
  const auto it = subkeys.find(platform::lowered(subkey_name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

RegistryValue* Key::find_value(std::string_view value_name) {
  const auto found = value_index_.find(platform::lowered(value_name));
  return found == value_index_.end() ? nullptr : &found->second->second;
}

bool Key::set_value(std::string_view value_name, RegistryValue value) {
  // try_emplace adds an index entry only for a new folded name; for an existing one the value is
  // replaced and the stored name keeps its case.
  const auto [slot, added] = value_index_.try_emplace(platform::lowered(value_name));
  if (!added) {
    slot->second->second = std::move(value);
    return false;
  }
  // List iterators stay valid while other values are added or removed, so the index can hold them.
  slot->second = values_.emplace(values_.end(), std::string(value_name), std::move(value));
  return true;
}

bool Key::remove_value(std::string_view value_name) {
  const auto found = value_index_.find(platform::lowered(value_name));
  if (found == value_index_.end()) return false;
  // The list element is erased through the index entry before that entry goes; the other order
  // would read an erased entry.
  values_.erase(found->second);
  value_index_.erase(found);
  return true;
}

Key* find_key(Key& root, const std::vector<std::string>& components) {
  Key* key = &root;
  for (const std::string& name : components) {
    key = key->find_subkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

Key* create_key(Key& root, const std::vector<std::string>& components, std::size_t* created) {
  Key* key = &root;
  for (const std::string& name : components) {
    // operator[] adds an empty slot for a missing name, filled just below; a key keeps the name it
    // was first created with.
    auto& slot = key->subkeys[platform::lowered(name)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = name;
      if (created != nullptr) ++*created;
    }
    key = slot.get();
  }
  return key;
}

bool parse_hive(std::string_view text, Key* root, std::string* error, std::size_t* entries) {
  *root = Key();
  Key* current = nullptr;
  std::size_t count = 0;  // keys and values so far
  std::vector<std::string> components;
  std::size_t line_number = 0;
  bool seen_magic = false;
  std::size_t start = 0;
  auto fail = [&](const char* reason) {
    *error = "line " + std::to_string(line_number) + ": " + reason;
    return false;
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // A line may end in CRLF as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line must be the magic one; an empty text has no lines and is an empty hive, but a
    // text of a single "\n" is refused.
    if (!seen_magic) {
      if (line != kMagicLine) return fail("not a registry store file");
      seen_magic = true;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // A line "[" alone ends in "[" and is refused here; "[]" passes and selects the root.
      if (line.back() != ']') return fail("key line without closing bracket");
      if (!decode_path(line.substr(1, line.size() - 2), &components)) return fail("bad key path");
      current = create_key(*root, components, &count);
      // The count includes the keys just created, so a file of deep paths alone is bounded too.
      if (count > kMaxHiveEntries) return fail("more keys and values than a hive may hold");
      continue;
    }
    if (line[0] == '"') {
      if (current == nullptr) return fail("value outside a key");
      std::string name;
      RegistryValue value;
      if (!parse_value_line(line, &name, &value)) return fail("bad value line");
      // Only a new value counts: a repeated name in any case replaces the value without counting
      // it again.
      if (current->set_value(name, std::move(value)) && ++count > kMaxHiveEntries) {
        return fail("more keys and values than a hive may hold");
      }
      continue;
    }
    return fail("unknown line");
  }
  if (entries != nullptr) *entries = count;
  return true;
}

bool format_hive(const Key& root, std::string* out) {
  *out = kMagicLine;
  *out += '\n';
  std::string path;
  std::size_t entries = 0;
  return format_key(root, path, true, *out, &entries);
}

}  // namespace platform::hive
