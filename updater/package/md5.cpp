// Md5 over OpenSSL's MD5 block functions (assembly on x86-64); the context is a plain struct held by value.
#include "updater/package/md5.h"

#include <cstring>

#include "platform/ascii_hex.h"

// The one-shot MD5 functions are marked deprecated in favour of the EVP interface, which allocates a context per
// object and per copy; these keep OpenSSL's speed with the state inside the object.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

Md5::Md5() { reset(); }

Md5::Md5(const void* bytes, size_t length) : Md5() { update(bytes, length); }

Md5::Md5(const char* text) : Md5() { update(text); }

Md5::Md5(std::ifstream& stream) : Md5() { update(stream); }

void Md5::reset() {
  finalized_ = false;
  std::memset(digest_, 0, sizeof digest_);
  MD5_Init(&state_);
}

void Md5::update(const void* bytes, size_t length) {
  finalized_ = false;
  if (length > 0) MD5_Update(&state_, bytes, length);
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
  MD5_CTX copy = state_;  // the message can go on growing after a digest
  MD5_Final(digest_, &copy);
  finalized_ = true;
}

const uint8_t* Md5::digest() {
  if (!finalized_) finalize();
  return digest_;
}

std::string Md5::hexdigest() { return to_hex(digest(), sizeof digest_); }

void Md5::transform(const uint8_t block[64]) { MD5_Transform(&state_, block); }

void Md5::encode(const uint32_t* words, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
}

void Md5::decode(const uint8_t* bytes, uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    words[i] = static_cast<uint32_t>(bytes[4 * i]) | (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) | (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
  }
}

std::string Md5::to_hex(const uint8_t* bytes, size_t n) {
  return platform::ascii_hex_text(bytes, n);
}
