// Detached Ed25519 signatures over published update files (the signed release description, release_manifest.h).
//
// A publisher signs a file with its private key and publishes the 64-byte signature beside it as <file>.sig; the
// updater holds the matching public key as a setting (base64 of the 32 raw key bytes) and uses a downloaded file
// only when its signature verifies.
#pragma once
#include <string>

namespace updater_signing {

enum class VerifyResult {
  valid,
  no_key,            // no public key configured
  bad_key,           // the key setting is not base64 of 32 bytes
  unreadable,        // the file or its signature could not be read (or mapped)
  bad_signature,     // the signature does not match the file (changed file, wrong key, damaged signature)
};

// Verifies the 64-byte signature in `signature_path` over the whole content of `file_path` against
// `public_key_base64`. Returns valid only when all of it checks out. The file is read through a view of it, so
// no memory of its size is allocated; a file that cannot be opened or mapped (no address space left under a
// memory limit) is unreadable, a signature file of another length than 64 bytes a bad signature.
VerifyResult verify_file(const std::string& file_path, const std::string& signature_path,
                         const std::string& public_key_base64);

// Verifies the 64-byte signature in `signature_path` over `content` (bytes the caller has already read, and will
// use, itself) against `public_key_base64`. Returns valid only when all of it checks out; a signature file of
// another length is bad_signature and is never read whole.
VerifyResult verify_data(const std::string& content, const std::string& signature_path,
                         const std::string& public_key_base64);

// A short English text for a result, for the log.
const char* describe(VerifyResult result);

// Signs `file_path` with the Ed25519 private key in the PEM file `private_key_pem` and writes the signature to
// `file_path` + ".sig". Returns false (and writes nothing) when the key or the file cannot be read.
bool sign_file(const std::string& file_path, const std::string& private_key_pem);

// The base64 text of the public key that belongs to the private key in `private_key_pem`, or "" on failure.
std::string public_key_base64(const std::string& private_key_pem);

}  // namespace updater_signing
