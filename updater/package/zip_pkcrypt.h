// Traditional PKWARE zip encryption: the three-key state and its byte operations.
#pragma once

#include <cstdint>

// Key state of the traditional encryption; starts at the values the format fixes.
struct PkKeys {
  uint32_t key0 = 0x12345678;
  uint32_t key1 = 0x23456789;
  uint32_t key2 = 0x34567890;
};

// Feeds one plain byte into the keys.
void pk_update_keys(PkKeys& keys, uint8_t plain);

// Returns the next key-stream byte for the current keys (the keys do not change).
uint8_t pk_key_byte(const PkKeys& keys);

// Returns the plain byte of a cipher byte and advances the keys with it.
uint8_t pk_decrypt_byte(PkKeys& keys, uint8_t cipher);

// Returns the cipher byte of a plain byte and advances the keys with the plain byte.
uint8_t pk_encrypt_byte(PkKeys& keys, uint8_t plain);

// Returns the keys after feeding every byte of the password (null or "" leaves the initial keys).
PkKeys pk_keys_for_password(const char* password);
