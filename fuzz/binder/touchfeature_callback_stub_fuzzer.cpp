// Feeds arbitrary parcels to the ITouchFeatureCallback stub through an in-process transaction:
// the client's side of the touch feature service, where the callback a client hands over is
// called. Input: as stub_fuzz_driver.h describes.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>

#include "stub_fuzz_driver.h"

#include <cstdint>
#include <memory>
#include <vector>

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeatureCallback;
using ndk::ScopedAStatus;

namespace {

// A client's callback: answers with the number of values, and refuses calls for mode 77 (a
// reply with an error status carries no result).
class QuietCallback : public BnTouchFeatureCallback {
  public:
    ScopedAStatus callback(int32_t, int32_t mode, int32_t, const std::vector<int32_t>& values,
                           int32_t* r) override {
        if (mode == 77) return ScopedAStatus::fromServiceSpecificError(-1);
        *r = static_cast<int32_t>(values.size());
        return ScopedAStatus::ok();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<QuietCallback> callback = ndk::SharedRefBase::make<QuietCallback>();
    static ndk::SpAIBinder binder = callback->asBinder();
    // Code 1 is the interface's one method; 0 and 2 lie next to it.
    return fuzz_stub_transaction(binder.get(), 3, data, size);
}
