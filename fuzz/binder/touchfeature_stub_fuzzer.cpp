// Feeds arbitrary parcels to the ITouchFeature stub through an in-process transaction.
// Input: as stub_fuzz_driver.h describes.
#include "quiet_touch_feature.h"
#include "stub_fuzz_driver.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<fuzz_binder::QuietTouchFeature> service =
            ndk::SharedRefBase::make<fuzz_binder::QuietTouchFeature>();
    static ndk::SpAIBinder binder = service->asBinder();
    return fuzz_stub_transaction(binder.get(), 14, data, size);
}
