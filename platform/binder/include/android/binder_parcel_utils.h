// Parcel reads and writes of C++ strings, int32 vectors and binders.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ndk {

// Adapts the C parcel functions to std::string, std::vector<int32_t> and SpAIBinder. Writers that
// take a size check that it fits an int32 before narrowing it. The string and vector readers pass
// a capture-free lambda, which converts to the plain function pointer the C call expects; the C
// function calls it with the length, it resizes a temporary, and the temporary is moved to the
// caller only on STATUS_OK.
inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
    if (str.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return STATUS_BAD_VALUE;
    // The explicit size keeps embedded NULs, and an empty string goes out as length 0, not as
    // null.
    return ::AParcel_writeString(parcel, str.c_str(), static_cast<int32_t>(str.size()));
}

// Refuses a null string (STATUS_UNEXPECTED_NULL); leaves *str untouched on failure.
inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
    std::string tmp;
    auto alloc = [](void* data, int32_t length, char** buffer) -> bool {
        if (length <= 0) return false;
        auto* s = static_cast<std::string*>(data);
        // The length includes the NUL: "abc" arrives as 4, so the string is sized to 3 and the
        // fourth byte copied lands on its own terminator.
        s->resize(static_cast<size_t>(length) - 1);
        *buffer = s->data();
        return true;
    };
    binder_status_t st = ::AParcel_readString(parcel, &tmp, alloc);
    if (st == STATUS_OK) *str = std::move(tmp);
    return st;
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int32_t>& vec) {
    if (vec.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return STATUS_BAD_VALUE;
    // An empty vector is written as length 0 even if data() is null, so it reads back as empty.
    return AParcel_writeInt32Array(parcel, vec.data(), static_cast<int32_t>(vec.size()));
}

// Refuses a null array (STATUS_UNEXPECTED_NULL); leaves *vec untouched on failure.
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int32_t>* vec) {
    std::vector<int32_t> tmp;
    auto alloc = [](void* data, int32_t length, int32_t** out) -> bool {
        // Only null (-1) is refused; length 0 is a valid empty array, for which a null data() is
        // accepted.
        if (length < 0) return false;
        auto* v = static_cast<std::vector<int32_t>*>(data);
        v->resize(static_cast<size_t>(length));
        *out = v->data();
        return true;
    };
    binder_status_t st = AParcel_readInt32Array(parcel, &tmp, alloc);
    if (st == STATUS_OK) *vec = std::move(tmp);
    return st;
}

inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    // Tested before anything is written, so a refusal leaves the parcel as it was.
    if (binder.get() == nullptr) return STATUS_UNEXPECTED_NULL;
    return AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    return AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    AIBinder* b = nullptr;
    binder_status_t st = AParcel_readStrongBinder(parcel, &b);
    // A null binder on the wire counts as success and sets null; a failed read leaves *binder
    // alone.
    if (st == STATUS_OK) binder->set(b);
    return st;
}

}  // namespace ndk
