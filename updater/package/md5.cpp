// Md5 over OpenSSL's EVP digest interface; finalisation works on a copy of the context so updates can go on.
#include "updater/package/md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace zov::package {

Md5::Md5() : context_(EVP_MD_CTX_new()) { reset(); }

Md5::Md5(const void* bytes, size_t length) : Md5() { update(bytes, length); }

Md5::Md5(const char* text) : Md5() { update(text); }

Md5::Md5(std::ifstream& stream) : Md5() { update(stream); }

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::reset() {
    finalized_ = false;
    std::memset(digest_, 0, sizeof digest_);
    valid_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
}

void Md5::update(const void* bytes, size_t length) {
    finalized_ = false;
    if (!valid_ || length == 0) return;
    if (EVP_DigestUpdate(context_, bytes, length) != 1) valid_ = false;
}

void Md5::update(const char* text) {
    if (text != nullptr) update(text, std::strlen(text));
}

void Md5::update(std::ifstream& stream) {
    if (stream.fail() || stream.bad()) return;
    char block[1024];
    while (!stream.eof()) {
        stream.read(block, sizeof block);
        const std::streamsize got = stream.gcount();
        if (got > 0) update(block, static_cast<size_t>(got));
        if (stream.bad() || (stream.fail() && !stream.eof())) break;
    }
    stream.close();
}

void Md5::finalize() {
    std::memset(digest_, 0, sizeof digest_);
    finalized_ = true;
    if (!valid_) return;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, context_) != 1 || EVP_DigestFinal_ex(copy, digest_, &length) != 1 ||
        length != sizeof digest_) {
        std::memset(digest_, 0, sizeof digest_);
        valid_ = false;
    }
    EVP_MD_CTX_free(copy);
}

const uint8_t* Md5::digest() {
    if (!finalized_) finalize();
    return digest_;
}

std::string Md5::hexdigest() {
    const uint8_t* bytes = digest();
    return valid_ ? to_hex(bytes, sizeof digest_) : std::string();
}

std::string Md5::to_hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace zov::package
