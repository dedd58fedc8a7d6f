// Md5: MD5 message digests (RFC 1321) as 16 bytes or 32 lowercase hex digits, computed by OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

struct evp_md_ctx_st;

namespace zov::package {

// Incremental MD5. A digest may be taken at any point; later updates go on from all data added so far.
// Non-copyable (it holds an OpenSSL context). If OpenSSL cannot provide MD5, valid() is false and the digests are
// empty texts / all zero bytes.
class Md5 {
public:
    Md5();
    Md5(const void* bytes, size_t length);
    explicit Md5(const char* text);
    explicit Md5(std::ifstream& stream);
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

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

    // Returns the digest as 32 lowercase hex digits; empty when valid() is false.
    std::string hexdigest();

    // Returns 2n lowercase hex digits for n bytes, high nibble first.
    static std::string to_hex(const uint8_t* bytes, size_t n);

    // Returns false when OpenSSL refused to set up or run the MD5 digest.
    bool valid() const { return valid_; }

private:
    evp_md_ctx_st* context_ = nullptr;
    uint8_t digest_[16] = {};
    bool finalized_ = false;
    bool valid_ = false;
};

}  // namespace zov::package
