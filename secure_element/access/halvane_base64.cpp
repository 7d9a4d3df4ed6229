// Base64 of RFC 4648 with the standard alphabet, no line breaks.
#include "halvane.h"

#include <climits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The longest input whose encoding length still fits the int result.
constexpr size_t kMaxEncodeInput = static_cast<size_t>(INT_MAX) / 4 * 3;

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

extern "C" KV_EXPORT int base64_encode(const uint8_t* data, size_t length, char* out) {
    if (out == nullptr || (data == nullptr && length != 0) || length > kMaxEncodeInput) return -1;
    size_t n = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out[n++] = kAlphabet[group >> 18 & 0x3F];
        out[n++] = kAlphabet[group >> 12 & 0x3F];
        out[n++] = kAlphabet[group >> 6 & 0x3F];
        out[n++] = kAlphabet[group & 0x3F];
    }
    if (length - i == 1) {
        uint32_t group = data[i] << 16;
        out[n++] = kAlphabet[group >> 18 & 0x3F];
        out[n++] = kAlphabet[group >> 12 & 0x3F];
        out[n++] = '=';
        out[n++] = '=';
    } else if (length - i == 2) {
        uint32_t group = data[i] << 16 | data[i + 1] << 8;
        out[n++] = kAlphabet[group >> 18 & 0x3F];
        out[n++] = kAlphabet[group >> 12 & 0x3F];
        out[n++] = kAlphabet[group >> 6 & 0x3F];
        out[n++] = '=';
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

// Blanks and line breaks are skipped; '=' counts as 0 and lowers, for the rest of the text, the
// number of bytes a group yields; any other character outside the alphabet stops with -1. A text
// that ends inside a group drops that group. At most 3 bytes are written per 4 characters read.
extern "C" KV_EXPORT int base64_decode(const char* text, char* out) {
    if (text == nullptr || out == nullptr) return -1;
    int yield = 3;
    int written = 0;
    uint32_t group = 0;
    int have = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n' || c == ' ') continue;
        int v = 0;
        if (c == '=') {
            if (yield > 0) --yield;
        } else if ((v = value_of(c)) < 0) {
            return -1;
        }
        group = group << 6 | static_cast<uint32_t>(v);
        if (++have < 4) continue;
        if (written > INT_MAX - 3) return -1;
        out[written++] = static_cast<char>(group >> 16);
        if (yield >= 2) out[written++] = static_cast<char>(group >> 8);
        if (yield >= 3) out[written++] = static_cast<char>(group);
        group = 0;
        have = 0;
    }
    return written;
}
