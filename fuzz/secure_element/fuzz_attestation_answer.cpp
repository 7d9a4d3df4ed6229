// The signing service's answers to the attestation request: its fid and its signature text, any
// strings (a service of this process gives them). The request line is built from them: the fid
// within its length, the signature as 128 hexadecimal digits turned into DER and base64. Input:
// one byte of options (bit 0: getFid fails, bit 1: sign fails), two bytes of fid length (at most
// what follows), the fid, the signature text.
#include <halvane.h>
#include <halvane_trov.h>

#include <aidl/vendor/korvan/hardware/aidl/trovservice/ITrovService.h>
#include <log_capture.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using aidl::vendor::korvan::hardware::aidl::trovservice::BnTrovService;
using ndk::ScopedAStatus;

namespace {

class AnsweringService : public BnTrovService {
  public:
    ScopedAStatus sign(int32_t, const std::string&, std::string* r) override {
        if (sign_fails) return ScopedAStatus::fromServiceSpecificError(-1);
        *r = signature;
        return ScopedAStatus::ok();
    }
    ScopedAStatus getFid(std::string* r) override {
        if (fid_fails) return ScopedAStatus::fromServiceSpecificError(-1);
        *r = fid;
        return ScopedAStatus::ok();
    }
    std::string fid, signature;
    bool fid_fails = false, sign_fails = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<AnsweringService> service = [] {
        log_stderr_set_quiet(1);
        return ndk::SharedRefBase::make<AnsweringService>();
    }();
    if (size < 3) return 0;
    service->fid_fails = (data[0] & 1) != 0;
    service->sign_fails = (data[0] & 2) != 0;
    const size_t fid = std::min<size_t>(data[1] | data[2] << 8, size - 3);
    service->fid.assign(reinterpret_cast<const char*>(data + 3), fid);
    service->signature.assign(reinterpret_cast<const char*>(data + 3 + fid), size - 3 - fid);
    gTrovService = service;
    tolvo_ecc_pubkey_t key;
    for (size_t i = 0; i < sizeof key.bytes; ++i) key.bytes[i] = static_cast<uint8_t>(i);
    static char out[ECC_SIGN_REQUEST_CAPACITY];
    ecc_sign_pubkey_cplc(&key, out);
    if (std::strlen(out) >= ECC_SIGN_REQUEST_CAPACITY) __builtin_trap();
    return 0;
}
