/*
 * Turns an enciphered tuning payload back into plain bytes, using a key, a starting sum and a step
 * that begin as built-in defaults. load_cipher_settings replaces each of the three separately when
 * its property parses, so one malformed value leaves the other two in effect. decipher_payload
 * keeps no state between calls and works only from the settings handed to it.
 */
#include "tuning_cipher.h"

#include <cutils/properties.h>

#include <cstdlib>
#include <cstring>

namespace quavrel {

namespace {

constexpr uint8_t kDefaultKey[16] = {0x4b, 0x56, 0x2d, 0x53, 0x6f, 0x6e, 0x76, 0x65,
                                     0x78, 0x2d, 0x54, 0x75, 0x6e, 0x65, 0x30, 0x31};
// The two defaults belong together: 0xE3779B90 + 16 * 0x61C88647 is 0 modulo 2^32, so the sum runs
// out at 0 after the 16 rounds.
constexpr uint32_t kDefaultInitialSum = 0xE3779B90u;
constexpr uint32_t kDefaultStep = 0x61C88647u;

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On failure the first bytes of out may already be written, so the caller parses into a local
// buffer and copies only on true.
bool parse_key(const char* text, uint8_t out[16]) {
    if (std::strlen(text) != 32) return false;
    for (int i = 0; i < 16; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_word(const char* text, uint32_t* out) {
    if (text[0] == '\0') return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal, so "010" is 8. An overflowing number
    // comes back as the largest value and fails the range check.
    unsigned long long v = std::strtoull(text, &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

cipher_settings default_cipher_settings() {
    cipher_settings s{};
    for (int i = 0; i < 4; ++i) s.key[i] = load_le32(kDefaultKey + 4 * i);
    s.initial_sum = kDefaultInitialSum;
    s.step = kDefaultStep;
    return s;
}

cipher_settings load_cipher_settings() {
    cipher_settings s = default_cipher_settings();
    char value[PROPERTY_VALUE_MAX];
    uint8_t key[16];
    property_get(kCipherKeyProperty, value, "");
    if (parse_key(value, key)) {
        for (int i = 0; i < 4; ++i) s.key[i] = load_le32(key + 4 * i);
    }
    property_get(kCipherSumProperty, value, "");
    parse_word(value, &s.initial_sum);
    property_get(kCipherStepProperty, value, "");
    parse_word(value, &s.step);
    return s;
}

void decipher_payload(uint8_t* data, size_t size, const cipher_settings& s) {
    const uint32_t k0 = s.key[0], k1 = s.key[1], k2 = s.key[2], k3 = s.key[3];
    for (size_t off = 0; off + 8 <= size; off += 8) {
        uint32_t x = load_le32(data + off), y = load_le32(data + off + 4);
        uint32_t sum = s.initial_sum;
        for (int i = 0; i < 16; ++i) {
            // y is restored before x because x's step needs the restored y; swapping the two lines
            // no longer undoes the round.
            y -= ((x << 4) + k2) ^ (x + sum) ^ ((x >> 5) + k3);
            x -= ((y << 4) + k0) ^ (y + sum) ^ ((y >> 5) + k1);
            sum += s.step;
        }
        store_le32(data + off, x);
        store_le32(data + off + 4, y);
    }
}

}  // namespace quavrel
