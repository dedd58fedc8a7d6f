// The SHA-256 digest of a file through OpenSSL's EVP interface, fed block by block.
#include "updater/signing/file_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ascii_hex.h"

namespace updater_signing {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool sha256_file(const std::string& path, std::string& hex) {
  // Cleared first, so hex is empty on every false return.
  hex.clear();
  // The deleters close the file and free the context on every return; unique_ptr does not call
  // them for a null pointer.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<unsigned char> block(kBlockBytes);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0 && EVP_DigestUpdate(context.get(), block.data(), n) != 1) return false;
    // A short read means end of file or an error; ferror below tells them apart, so a read error
    // is not taken for a complete file.
    if (n < block.size()) break;
  }
  if (std::ferror(file.get())) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // length is 32 for SHA-256; digest is sized for the largest EVP digest.
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
  hex += platform::ascii_hex_text(digest, length);
  return true;
}

}  // namespace updater_signing
