// Host-only control of the property store.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The simulated boot: every property but the "persist." ones is forgotten. Returns 0 or -1.
int property_store_boot(void);

#ifdef __cplusplus
}
#endif
