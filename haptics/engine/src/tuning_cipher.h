// The 64-bit block cipher of the tuning files and its settings. The key, the initial sum and the
// step are read from system properties, so that a device can use its own; the defaults are the
// values the sample tuning files are made with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavrel {

struct cipher_settings {
    uint32_t key[4];  // k0..k3, little-endian words of the 16 key bytes
    uint32_t initial_sum;
    uint32_t step;
};

// "vendor.zel_sonvex.cipher.key": 32 hex digits (the 16 key bytes in order);
// "vendor.zel_sonvex.cipher.sum" and "vendor.zel_sonvex.cipher.step": 32-bit numbers (C syntax,
// e.g. 0x61c88647). An unset or malformed value keeps its default.
inline constexpr const char* kCipherKeyProperty = "vendor.zel_sonvex.cipher.key";
inline constexpr const char* kCipherSumProperty = "vendor.zel_sonvex.cipher.sum";
inline constexpr const char* kCipherStepProperty = "vendor.zel_sonvex.cipher.step";

cipher_settings default_cipher_settings();
cipher_settings load_cipher_settings();

// Deciphers every whole 8-byte block of data in place; a shorter tail stays as it is.
void decipher_payload(uint8_t* data, size_t size, const cipher_settings& s);

}  // namespace quavrel
