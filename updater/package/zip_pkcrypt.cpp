// Traditional PKWARE zip encryption as the zip application note defines it.
#include "updater/package/zip_pkcrypt.h"

#include "updater/package/zip_crc.h"

void pk_update_keys(PkKeys& keys, uint8_t plain) {
  // key0 and key2 run the CRC register step; key1 is a linear congruential update mod 2^32 driven
  // by key0's low byte, and key2 takes key1's top byte.
  keys.key0 = crc32_step(keys.key0, plain);
  keys.key1 = (keys.key1 + (keys.key0 & 0xff)) * 134775813u + 1u;
  keys.key2 = crc32_step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t pk_key_byte(const PkKeys& keys) {
  // temp is below 2^16, so the product fits in 32 bits; bits 8..15 of it give the key byte.
  const uint32_t temp = (keys.key2 & 0xffff) | 2u;
  return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

uint8_t pk_decrypt_byte(PkKeys& keys, uint8_t cipher) {
  const uint8_t plain = static_cast<uint8_t>(cipher ^ pk_key_byte(keys));
  pk_update_keys(keys, plain);
  return plain;
}

uint8_t pk_encrypt_byte(PkKeys& keys, uint8_t plain) {
  const uint8_t cipher = static_cast<uint8_t>(plain ^ pk_key_byte(keys));
  // Both directions feed the plain byte, so encryption and decryption keep matching keys.
  pk_update_keys(keys, plain);
  return cipher;
}

PkKeys pk_keys_for_password(const char* password) {
  PkKeys keys;
  for (const char* p = password; p != nullptr && *p != '\0'; ++p) pk_update_keys(keys, static_cast<uint8_t>(*p));
  return keys;
}
