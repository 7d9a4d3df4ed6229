// The signing service as the attestation request reaches it: the process-wide cached client.
#pragma once

#include "halvane.h"

#include <aidl/vendor/korvan/hardware/aidl/trovservice/ITrovService.h>

#include <memory>
#include <vector>

// Empty until the first successful lookup.
extern KV_EXPORT std::shared_ptr<aidl::vendor::korvan::hardware::aidl::trovservice::ITrovService>
        gTrovService;

// The cached service, looked up (without waiting) while there is none.
std::shared_ptr<aidl::vendor::korvan::hardware::aidl::trovservice::ITrovService> getTrovService();

namespace halvane {
// The 64 bytes of a signature text of exactly 128 hexadecimal digits (r then s); false for
// anything else.
bool signature_bytes(const std::string& text, std::vector<uint8_t>* bytes);
// The DER encoding of an ECDSA signature: a SEQUENCE of r (the first half) and s as minimal
// INTEGERs.
std::vector<uint8_t> der_signature(const std::vector<uint8_t>& rs);
}  // namespace halvane
