// The signed release description: the one small file a publisher signs, naming the release's version and each
// file it publishes with its role, size and SHA-256, so that no file can stand in for another one, for another
// role or for another release.
//
// ASCII text (no byte of 0x80 or above anywhere, so neither in a name), every line ended by one line feed (no
// carriage return, no empty line, nothing after the last):
//
//   zov-release 1
//   version <version text>
//   <role> <size> <sha256> <name>
//   ...
//
// The version text and each name are the rest of their line and must be plain names (1 to 255 bytes, no "/",
// "\", ":", ";" or control character; not "." or ".."). role is "list", "setup" or "package"; size is the file's
// length in decimal, 1 to 15 digits without a leading zero; sha256 is 64 lowercase hex digits. Exactly one entry
// has the role list, and it is named "update.xml"; at most one has the role setup; no name appears twice, and none
// is the description's own name or its signature's ("update.release", "update.release.sig"). The
// whole file is at most kReleaseMaxBytes long; its detached Ed25519 signature (the scheme of signature.h) lies
// beside it under its name + ".sig".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updater_signing {

// File name of the published package list.
constexpr const char* kListName = "update.xml";
// File name of the release description beside the package list; the signature is this + kSignatureSuffix. No entry
// may name either.
constexpr const char* kReleaseFileName = "update.release";
constexpr const char* kSignatureSuffix = ".sig";
// The largest release description accepted (and fetched).
constexpr std::size_t kReleaseMaxBytes = 256 * 1024;
// The length of its signature file.
constexpr std::size_t kReleaseSignatureBytes = 64;

enum class FileRole { list, setup, package };

// One published file as the publisher signed it.
struct ReleaseFile {
  FileRole role = FileRole::package;
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
};

struct ReleaseManifest {
  std::string version;
  std::vector<ReleaseFile> files;

  // Returns the entry with this role and name; null when there is none. Points into `files`.
  const ReleaseFile* find(FileRole role, const std::string& name) const;
};

// Reads `text` strictly by the rules above into `out`. Returns true on success; otherwise false with a short
// English reason in `error` (for the log) and `out` unspecified.
bool parse_release(const std::string& text, ReleaseManifest& out, std::string& error);

// The text of `manifest` in the form parse_release reads (entries in their order).
std::string format_release(const ReleaseManifest& manifest);

// Reads the release description at `path` (refusing one above kReleaseMaxBytes without reading it whole),
// verifies `path` + ".sig" over exactly the bytes read with `public_key_base64`, and parses them. Returns true
// with `out` filled only when all of it holds; otherwise false with a reason in `error`.
bool load_signed_release(const std::string& path, const std::string& public_key_base64, ReleaseManifest& out,
                         std::string& error);

// Outcome of check_release_file.
enum class ReleaseFileCheck {
  ok,
  not_listed,   // the release names no file with this role and name
  missing,      // no file at the path
  wrong_size,   // its length is not the signed size
  unreadable,   // it could not be read
  wrong_digest  // its SHA-256 is not the signed one
};

// Checks the file at `path` against the entry of `release` with `role` and `name`: its length, then its SHA-256
// (read as a stream). Returns ok only when both equal the signed values.
ReleaseFileCheck check_release_file(const std::string& path, const ReleaseManifest& release, FileRole role,
                                    const std::string& name);

// A short English text for a result, for the log. Static storage.
const char* describe(ReleaseFileCheck result);

// ---- the publisher's side ----

// Fills `out` with the role, `name`, the length and the SHA-256 of the file at `path`. Returns false when the
// file cannot be read or is empty.
bool describe_release_file(const std::string& path, FileRole role, const std::string& name, ReleaseFile& out);

// Writes `manifest` to `path` and signs it with the Ed25519 private key in the PEM file `private_key_pem` into
// `path` + ".sig". A signature left from an earlier description is removed first. Returns false (leaving no
// signature) when the description breaks the rules above, or cannot be written or signed.
bool write_signed_release(const ReleaseManifest& manifest, const std::string& path,
                          const std::string& private_key_pem);

}  // namespace updater_signing
