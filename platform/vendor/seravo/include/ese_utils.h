// The vendor's eSE utility library: vendor number, power switch and driver requests.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The eSE vendor number (1, 2 or another value).
int eseGetVendorId(void);
// Switches the eSE on or off; 0 on success.
int eseSetPower(bool on);
// Passes a request code and a one-byte argument to the eSE driver; 0 on success.
int eseIoctl(uint32_t request, uint8_t arg);

#ifdef __cplusplus
}
#endif
