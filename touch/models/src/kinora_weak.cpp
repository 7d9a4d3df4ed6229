// Weak stand-ins for the system property functions that the hosting process normally provides
// through its platform layer. The dynamic linker takes the first definition it meets whatever
// its binding, so when this library comes first in the search order the stand-ins hand the
// call on to the next definition (the platform's property store) and only act themselves when
// the process has none.

#include "kinora.h"

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr size_t kValueMax = 92;

using PropertyGetFn = int (*)(const char*, char*, const char*);
using PropertySetFn = int (*)(const char*, const char*);

template <typename Fn>
Fn nextDefinition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

KV_WEAK_EXPORT int property_get(const char* key, char* value, const char* default_value) {
    static const PropertyGetFn next = nextDefinition<PropertyGetFn>("property_get");
    if (next != nullptr) return next(key, value, default_value);
    if (value == nullptr) return 0;
    // No property store in this process: every property reads as unset.
    value[0] = '\0';
    int len = 0;
    if (default_value != nullptr && len < 1) {
        // Callers hand in buffers of the platform's 92-byte property size.
        size_t n = std::strlen(default_value);
        if (n > kValueMax - 1) n = kValueMax - 1;
        std::memcpy(value, default_value, n);
        value[n] = '\0';
        len = static_cast<int>(n);
    }
    return len;
}

KV_WEAK_EXPORT int property_set(const char* key, const char* value) {
    static const PropertySetFn next = nextDefinition<PropertySetFn>("property_set");
    if (next != nullptr) return next(key, value);
    return -1;
}

}  // extern "C"
