// System properties, host edition: one file per key under DEVICE_ROOT/data/property/ ("persist."
// keys under data/property/persist/), written atomically so that values cross processes.
#pragma once

#include <stdint.h>

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value (or default_value when unset; "" when that is NULL) into value, at most
// PROPERTY_VALUE_MAX - 1 characters, and returns its length.
int property_get(const char* key, char* value, const char* default_value);
// Returns 0, or -1 for a bad key, a value of PROPERTY_VALUE_MAX characters or more, or a
// failed write.
int property_set(const char* key, const char* value);
int8_t property_get_bool(const char* key, int8_t default_value);
int64_t property_get_int64(const char* key, int64_t default_value);
int32_t property_get_int32(const char* key, int32_t default_value);

#ifdef __cplusplus
}
#endif
