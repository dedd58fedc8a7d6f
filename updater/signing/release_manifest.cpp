// The signed release description: strict reading, writing, and the check of a published file against it.
#include "updater/signing/release_manifest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "install/plain_name.h"
#include "platform/files/bounded_read.h"
#include "updater/signing/file_digest.h"
#include "updater/signing/signature.h"

namespace updater_signing {
namespace {

constexpr const char* kHeader = "zov-release 1";
constexpr const char* kVersionKey = "version ";
// The leading zero check refuses "0" and "012", so each size has a single spelling and zero is
// never a size; "-1" fails the digit check. The largest accepted size, 999999999999999, also fits
// a std::uint64_t with no overflow in the loop.
constexpr std::size_t kMaxSizeDigits = 15;  // below 2^53: every size is exact in a double too
constexpr std::size_t kDigestDigits = 64;

struct RoleName {
  FileRole role;
  const char* text;
};
// role_text and read_role both read this one table, so the text format_release writes for a role
// is the text parse_release reads back as that role.
constexpr RoleName kRoles[] = {{FileRole::list, "list"}, {FileRole::setup, "setup"}, {FileRole::package, "package"}};

const char* role_text(FileRole role) {
  for (const RoleName& each : kRoles) {
    if (each.role == role) return each.text;
  }
  // A role outside the table gives "", which makes a line parse_release refuses;
  // write_signed_release reparses its own text and so returns false in that case.
  return "";
}

bool read_role(const std::string& text, FileRole& role) {
  for (const RoleName& each : kRoles) {
    if (text == each.text) {
      role = each.role;
      return true;
    }
  }
  return false;
}

bool read_size(const std::string& text, std::uint64_t& size) {
  if (text.empty() || text.size() > kMaxSizeDigits || text[0] == '0') return false;
  size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The description is plain ASCII text: a byte of 0x80 or above, which a name could otherwise hold, is refused.
bool is_ascii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Only lowercase hex of exactly 64 digits passes, the same form as sha256_file's output, so
// check_release_file can compare digests by plain string equality; 64 'A's or 63 'a's are refused.
bool is_digest(const std::string& text) {
  if (text.size() != kDigestDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Splits "<role> <size> <sha256> <name>" at its first three spaces; the name is the rest of the line.
bool read_entry(const std::string& line, ReleaseFile& entry) {
  // A doubled space gives an empty field. In "package  1 <digest> a", a is 7 and b is 8, so the
  // size text is empty and read_size refuses it. An empty line has no space at all and fails here.
  const std::size_t a = line.find(' ');
  if (a == std::string::npos) return false;
  const std::size_t b = line.find(' ', a + 1);
  if (b == std::string::npos) return false;
  const std::size_t c = line.find(' ', b + 1);
  if (c == std::string::npos) return false;
  // The name is everything after the third space, so it may hold spaces, as in "my data.uppkg".
  entry.name = line.substr(c + 1);
  entry.sha256 = line.substr(b + 1, c - b - 1);
  return read_role(line.substr(0, a), entry.role) && read_size(line.substr(a + 1, b - a - 1), entry.size) &&
         is_digest(entry.sha256) && is_plain_file_name(entry.name);
}

}  // namespace

// This is a linear scan that returns the first match. After parse_release no name appears twice,
// so at most one entry can match. The pointer stays valid only while `files` is not changed.
const ReleaseFile* ReleaseManifest::find(FileRole role, const std::string& name) const {
  for (const ReleaseFile& file : files) {
    if (file.role == role && file.name == name) return &file;
  }
  return nullptr;
}

bool parse_release(const std::string& text, ReleaseManifest& out, std::string& error) {
  // Resetting first keeps entries or a version from an earlier use of `out` from mixing into this
  // one.
  out = ReleaseManifest();
  if (text.size() > kReleaseMaxBytes) {
    error = "the release description is too long";
    return false;
  }
  // Requiring the final line feed also means every line, the last included, ends in '\n', so the
  // find in the loop never returns npos. An empty text is refused here too.
  if (text.empty() || text.back() != '\n') {
    error = "the release description does not end with a line feed";
    return false;
  }
  std::set<std::string> names;
  int lists = 0, setups = 0;
  std::size_t number = 0;
  // `number` counts lines from 0. The loop ends when `start` steps exactly past the final line
  // feed.
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    // The line excludes its line feed but keeps any carriage return, so "zov-release 1\r" fails
    // the header comparison and a CRLF text is refused on its first line.
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string where = "line " + std::to_string(number + 1) + " of the release description";
    if (!is_ascii(line)) {
      error = where + " holds a byte that is not ASCII";
      return false;
    }
    if (number == 0) {
      if (line != kHeader) {
        error = where + " is not \"" + kHeader + "\"";
        return false;
      }
    } else if (number == 1) {
      const std::string key = kVersionKey;
      // The key is matched as a prefix and the version is the rest of the line. is_plain_file_name
      // refuses the empty rest of "version " and a text such as "../2.0".
      if (line.compare(0, key.size(), key) != 0 || !is_plain_file_name(line.substr(key.size()))) {
        error = where + " does not name a version";
        return false;
      }
      out.version = line.substr(key.size());
    } else {
      ReleaseFile entry;
      if (!read_entry(line, entry)) {
        error = where + " is not a file entry";
        return false;
      }
      // The set spans all roles, so the same name under two different roles is refused as well.
      if (!names.insert(entry.name).second) {
        error = where + " names a file a second time";
        return false;
      }
      // The description and its signature lie in the download folder under these names: a file of the release
      // fetched under one of them would replace them.
      if (entry.name == kReleaseFileName || entry.name == std::string(kReleaseFileName) + kSignatureSuffix) {
        error = where + " names the release description itself";
        return false;
      }
      // The list's name is fixed and names are unique, so `lists` can only reach 0 or 1.
      if (entry.role == FileRole::list && entry.name != kListName) {
        error = where + " names a list other than update.xml";
        return false;
      }
      // The bool adds 1 only when the role matches.
      lists += entry.role == FileRole::list;
      setups += entry.role == FileRole::setup;
      out.files.push_back(entry);
    }
  }
  // The version is empty only when the text stops after its header line. A second line that is not
  // a version line has already been refused above.
  if (out.version.empty()) {
    error = "the release description names no version";
    return false;
  }
  // Given the fixed list name, this check in effect requires the list to be present and allows at
  // most one setup.
  if (lists != 1 || setups > 1) {
    error = "the release description must name one list and at most one setup";
    return false;
  }
  return true;
}

std::string format_release(const ReleaseManifest& manifest) {
  // No rule is checked here; write_signed_release parses the result before it writes it.
  std::string text = std::string(kHeader) + "\n" + kVersionKey + manifest.version + "\n";
  for (const ReleaseFile& file : manifest.files) {
    text += std::string(role_text(file.role)) + " " + std::to_string(file.size) + " " + file.sha256 + " " +
            file.name + "\n";
  }
  return text;
}

bool load_signed_release(const std::string& path, const std::string& public_key_base64, ReleaseManifest& out,
                         std::string& error) {
  // Read without waiting and only from a regular file: a pipe at the name is refused at once, never waited on.
  std::string text;
  // The cap is passed to the read, so an oversized description comes back as too_large; every
  // other failing status counts as unreadable.
  switch (platform::read_whole_file(path, kReleaseMaxBytes, &text).status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::too_large:
      error = "the release description is too long";
      return false;
    default:
      error = "the release description cannot be read";
      return false;
  }
  // The signature covers exactly the bytes that are then parsed and used.
  const VerifyResult verified = verify_data(text, path + kSignatureSuffix, public_key_base64);
  if (verified != VerifyResult::valid) {
    error = std::string("the release description's ") + describe(verified);
    return false;
  }
  // Parsing only happens after the signature check has passed over these same bytes.
  return parse_release(text, out, error);
}

ReleaseFileCheck check_release_file(const std::string& path, const ReleaseManifest& release, FileRole role,
                                    const std::string& name) {
  // not_listed is decided before the file at `path` is touched at all.
  const ReleaseFile* entry = release.find(role, name);
  if (entry == nullptr) return ReleaseFileCheck::not_listed;
  std::error_code error;
  // Any error from the status query counts as missing, as does a directory or another file that is
  // not regular.
  if (!std::filesystem::is_regular_file(path, error)) return ReleaseFileCheck::missing;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  if (error) return ReleaseFileCheck::unreadable;
  // The size is compared before hashing, so a file of the wrong length is refused without being
  // read.
  if (length != entry->size) return ReleaseFileCheck::wrong_size;
  std::string digest;
  if (!sha256_file(path, digest)) return ReleaseFileCheck::unreadable;
  return digest == entry->sha256 ? ReleaseFileCheck::ok : ReleaseFileCheck::wrong_digest;
}

const char* describe(ReleaseFileCheck result) {
  switch (result) {
    case ReleaseFileCheck::ok: return "as signed";
    case ReleaseFileCheck::not_listed: return "the signed release does not name it in this role";
    case ReleaseFileCheck::missing: return "the file is missing";
    case ReleaseFileCheck::wrong_size: return "its size is not the signed size";
    case ReleaseFileCheck::unreadable: return "it cannot be read";
    case ReleaseFileCheck::wrong_digest: return "its SHA-256 is not the signed one";
  }
  return "unknown";
}

bool describe_release_file(const std::string& path, FileRole role, const std::string& name, ReleaseFile& out) {
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  // An empty file is refused because a size of 0 could never pass read_size.
  if (error || length == 0) return false;
  out.role = role;
  out.name = name;
  out.size = length;
  return sha256_file(path, out.sha256);
}

bool write_signed_release(const ReleaseManifest& manifest, const std::string& path,
                          const std::string& private_key_pem) {
  const std::string signature = path + kSignatureSuffix;
  // The result of remove is ignored, so a missing earlier signature is not an error.
  std::remove(signature.c_str());
  const std::string text = format_release(manifest);
  ReleaseManifest reread;
  std::string error;
  // The text is checked with the updater's own reader before anything is written.
  if (!parse_release(text, reread, error)) return false;  // the updater would refuse it
  {
    // The scope closes the stream before sign_file opens a view of the file, so the bytes that are
    // signed are the bytes that were flushed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return sign_file(path, private_key_pem);
}

}  // namespace updater_signing
