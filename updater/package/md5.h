// Md5: MD5 message digests (RFC 1321) as 16 bytes or 32 lowercase hex digits, computed by OpenSSL's MD5 code.
#pragma once

#include <openssl/md5.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// Incremental MD5. A digest may be taken at any point; later updates go on from all data added so far. The state
// lives in the object itself: hashing allocates nothing, and a digest finalises a copy of the state.
class Md5 {
 public:
  Md5();
  Md5(const void* bytes, size_t length);
  explicit Md5(const char* text);
  explicit Md5(std::ifstream& stream);

  // Starts a new message.
  void reset();

  // Adds bytes to the message.
  void update(const void* bytes, size_t length);

  // Adds the bytes of a zero-terminated text, without the terminator.
  void update(const char* text);

  // Adds the rest of an open stream in 1024-byte blocks, then closes it. A stream that is already failed is
  // left open and adds nothing.
  void update(std::ifstream& stream);

  // Computes the digest of the message so far (the message itself can still grow).
  void finalize();

  // Returns the 16 digest bytes, finalising first when data was added since the last digest. The bytes belong
  // to this object and stay valid until the next call that changes it.
  const uint8_t* digest();

  // Returns the digest as 32 lowercase hex digits.
  std::string hexdigest();

  // Returns 2n lowercase hex digits for n bytes, high nibble first.
  static std::string to_hex(const uint8_t* bytes, size_t n);

  // Always true: the digest runs on a state held by value and cannot fail (kept for callers that ask).
  bool valid() const { return true; }

  // The RFC 1321 block transform: runs the compression function over one 64-byte block on the chaining values
  // alone (the message length is not counted).
  void transform(const uint8_t block[64]);

  // Writes `count` 32-bit words as little-endian bytes (4 * count of them), and reads them back.
  static void encode(const uint32_t* words, uint8_t* bytes, size_t count);
  static void decode(const uint8_t* bytes, uint32_t* words, size_t count);

 private:
  MD5_CTX state_;
  uint8_t digest_[16] = {};
  bool finalized_ = false;
};
