// libcalvet: finds which eSE driver node the phone has and configures the power manager for it.
// The configuration variables are defined once, in the library; the service reads them.
#pragma once

#include <cstdint>
#include <string>

#include <kv_export.h>

extern KV_EXPORT const char* nfc_dev_node;
extern KV_EXPORT unsigned long ESE_SET_PWR;
extern KV_EXPORT unsigned long ESE_GET_PWR;
extern KV_EXPORT uint8_t ESE_SET_PWR_HIGH;
extern KV_EXPORT uint8_t ESE_SET_PWR_LOW;
extern KV_EXPORT int nq_node;
extern KV_EXPORT std::string app_name;

// Chooses the vendor (once per process), writes the variables above, sets
// "vendor.yvo.ese.hw.info" and returns the application name; the vendor's UUID goes to uuid.
// Once chosen, returns the name and UUID at once. Safe to call from several threads: concurrent
// first callers wait for the one choice.
KV_EXPORT std::string init_esepm(std::string& uuid);

// Wait between two tries of the boot sequence, in microseconds: 500000, or KV_ESE_RETRY_US
// (0 to 500000) on this host.
KV_EXPORT unsigned calvet_retry_interval_us();
