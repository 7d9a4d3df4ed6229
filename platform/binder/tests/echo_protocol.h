// The small interface served by binder_test_server and called by the tests.
#pragma once

#include <android/binder_ibinder.h>

#include <string>
#include <vector>

namespace echo {

constexpr const char* kDescriptor = "test.binder.IEcho";
constexpr const char* kCallbackDescriptor = "test.binder.ICallback";

enum Code : transaction_code_t {
    kEchoAll = 1,    // int32, int64, float, bool, nullable string, nullable int32 array, binder
    kStore = 2,      // int32, stored (sent one-way)
    kGetStored = 3,  // -> int32
    kRaise = 4,      // int32 kind: 0 exception -38, 1 service-specific -1, 2 status -74
    kCaller = 5,     // -> int32 pid, int32 uid
    kCallBack = 6,   // binder of ICallback, int32 -> the callback's int32 result
    kExit = 7,       // the server ends at once
    kSum = 8,        // int32, int32 -> int32
    kWatch = 9,      // binder: the server links to its death
    kDeaths = 10,    // -> int32 deaths the server was told of
    kOpenFiles = 11,  // int32 n -> int32 how many of n files opened at once could be opened
};

// Allocators that accept null values, for reading nullable strings and arrays.
struct NullableString {
    bool is_null = true;
    std::string value;
};
inline bool nullable_string_alloc(void* data, int32_t length, char** buffer) {
    auto* s = static_cast<NullableString*>(data);
    if (length < 0) {
        s->is_null = true;
        return true;
    }
    s->is_null = false;
    s->value.resize(static_cast<size_t>(length));
    *buffer = s->value.data();
    return true;
}

struct NullableArray {
    bool is_null = true;
    std::vector<int32_t> value;
};
inline bool nullable_array_alloc(void* data, int32_t length, int32_t** out) {
    auto* a = static_cast<NullableArray*>(data);
    if (length < 0) {
        a->is_null = true;
        return true;
    }
    a->is_null = false;
    a->value.resize(static_cast<size_t>(length));
    *out = a->value.data();
    return true;
}

}  // namespace echo
