// Ed25519 signing and verification through OpenSSL's EVP interface.
#include "updater/signing/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/files/bounded_read.h"
#include "platform/files/file_view.h"

namespace updater_signing {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Ed25519 signs and verifies a message in one pass that needs all of it at once, so a signed file is handed to
// it as a read-only view: its pages come from the page cache as the hash reads them, and no buffer of the file's
// size is allocated, whatever the file's size.
bool view_file(const std::string& path, platform::FileView& view) {
  return view.open(path) == platform::FileViewResult::ok;
}

// The bytes of a message; OpenSSL wants a pointer also for an empty one, which a view of an empty file lacks.
const unsigned char* message_bytes(const unsigned char* data) {
  static const unsigned char empty = 0;
  return data != nullptr ? data : &empty;
}

bool decode_base64(const std::string& text, std::vector<unsigned char>& out) {
  std::string trimmed;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') trimmed += c;
  if (trimmed.empty() || trimmed.size() % 4 != 0) return false;
  out.resize(trimmed.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(trimmed.data()),
                          static_cast<int>(trimmed.size()));
  if (n < 0) return false;
  size_t padding = (trimmed.back() == '=') + (trimmed.size() > 1 && trimmed[trimmed.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - padding);
  return true;
}

Pkey read_private_key(const std::string& pem_path) {
  FILE* file = std::fopen(pem_path.c_str(), "r");
  if (!file) return nullptr;
  Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// The check behind verify_file and verify_data: the signature in `signature_path` over `size` bytes at `data`.
VerifyResult verify_bytes(const unsigned char* data, size_t size, const std::string& signature_path,
                          const std::string& public_key_base64) {
  if (public_key_base64.empty()) return VerifyResult::no_key;
  std::vector<unsigned char> raw_key;
  if (!decode_base64(public_key_base64, raw_key) || raw_key.size() != kKeyBytes) return VerifyResult::bad_key;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_key.data(), raw_key.size()));
  if (!key) return VerifyResult::bad_key;
  // Read without waiting and only from a regular file: a pipe at the name is refused at once, never waited on.
  std::string signature;
  switch (platform::read_whole_file(signature_path, kSignatureBytes, &signature).status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::too_large:
      return VerifyResult::bad_signature;
    default:
      return VerifyResult::unreadable;
  }
  if (signature.size() != kSignatureBytes) return VerifyResult::bad_signature;
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return VerifyResult::bad_signature;
  const int ok = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), message_bytes(data), size);
  return ok == 1 ? VerifyResult::valid : VerifyResult::bad_signature;
}

}  // namespace

VerifyResult verify_file(const std::string& file_path, const std::string& signature_path,
                         const std::string& public_key_base64) {
  if (public_key_base64.empty()) return VerifyResult::no_key;
  platform::FileView content;
  if (!view_file(file_path, content)) return VerifyResult::unreadable;
  return verify_bytes(content.data(), content.size(), signature_path, public_key_base64);
}

VerifyResult verify_data(const std::string& content, const std::string& signature_path,
                         const std::string& public_key_base64) {
  return verify_bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size(), signature_path,
                      public_key_base64);
}

const char* describe(VerifyResult result) {
  switch (result) {
    case VerifyResult::valid: return "signature valid";
    case VerifyResult::no_key: return "no update public key configured";
    case VerifyResult::bad_key: return "update public key is not a base64 Ed25519 key";
    case VerifyResult::unreadable: return "file or signature cannot be read";
    case VerifyResult::bad_signature: return "signature does not match";
  }
  return "unknown";
}

bool sign_file(const std::string& file_path, const std::string& private_key_pem) {
  Pkey key = read_private_key(private_key_pem);
  platform::FileView content;
  if (!key || !view_file(file_path, content)) return false;
  MdContext context(EVP_MD_CTX_new());
  unsigned char signature[kSignatureBytes];
  size_t length = sizeof signature;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, message_bytes(content.data()), content.size()) != 1)
    return false;
  std::ofstream out(file_path + ".sig", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature), static_cast<std::streamsize>(length));
  return static_cast<bool>(out);
}

std::string public_key_base64(const std::string& private_key_pem) {
  Pkey key = read_private_key(private_key_pem);
  unsigned char raw[kKeyBytes];
  size_t length = sizeof raw;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != kKeyBytes) return "";
  unsigned char text[4 * ((kKeyBytes + 2) / 3) + 1];
  int n = EVP_EncodeBlock(text, raw, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

}  // namespace updater_signing
