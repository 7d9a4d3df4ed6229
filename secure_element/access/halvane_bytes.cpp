// Small byte helpers: hexadecimal log lines, bounded copy and APDU comparison.
#include "halvane_module.h"

#include <cstring>
#include <string>

KV_EXPORT void print_text(const char* label, const uint8_t* data, int length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // Null data or a length below 1 logs the label with no digits.
    if (data != nullptr && length > 0) {
        hex.reserve(static_cast<size_t>(length) * 2);
        for (int i = 0; i < length; ++i) {
            hex.push_back(kDigits[data[i] >> 4]);
            hex.push_back(kDigits[data[i] & 0x0F]);
        }
    }
    ALOGD("%s : %s", label != nullptr ? label : "", hex.c_str());
}

KV_EXPORT size_t memscpy(void* destination, size_t destination_size, const void* source,
                         size_t source_size) {
    size_t n = destination_size < source_size ? destination_size : source_size;
    // A count of zero skips memcpy, so null pointers are allowed then; otherwise the ranges must
    // not overlap. With 5 bytes of room and 8 of source, n is 5.
    if (n != 0) std::memcpy(destination, source, n);
    return n;
}

KV_EXPORT bool memsApducmp(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
    // Two nulls match whatever their lengths; one null differs even from an empty range.
    if (a == nullptr || b == nullptr) return a == b;
    return a_length == b_length && (a_length == 0 || std::memcmp(a, b, a_length) == 0);
}
