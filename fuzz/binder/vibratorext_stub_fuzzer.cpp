// Feeds arbitrary parcels to the IVibratorExt stub through an in-process transaction.
// Input: as stub_fuzz_driver.h describes.
#include <aidl/vendor/hardware/vibratorfeature/BnVibratorExt.h>

#include "stub_fuzz_driver.h"

#include <cmath>
#include <cstdint>
#include <vector>

using aidl::vendor::hardware::vibratorfeature::BnVibratorExt;
using ndk::ScopedAStatus;

namespace {

// Looks at every argument so that what the stub read is used; answers an error for some.
class QuietVibratorExt : public BnVibratorExt {
  public:
    ScopedAStatus play(const std::vector<int32_t>& pattern, int32_t a, int64_t b,
                       int32_t c) override {
        int64_t sum = 0;
        for (int32_t v : pattern) sum += v;
        return answer(sum != 0 || a != 0 || b != 0 || c != 0);
    }
    ScopedAStatus pause() override { return answer(false); }
    ScopedAStatus stop() override { return answer(false); }
    ScopedAStatus seekTo(int64_t position) override { return answer(position < 0); }
    ScopedAStatus setAmplitudeExt(float amplitude, int32_t arg) override {
        return answer(std::isnan(amplitude) || arg < 0);
    }
    ScopedAStatus configStrengthForEffect(int32_t effect, float strength) override {
        return answer(effect < 0 || !std::isfinite(strength));
    }

  private:
    static ScopedAStatus answer(bool refuse) {
        return refuse ? ScopedAStatus::fromServiceSpecificError(-22) : ScopedAStatus::ok();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<QuietVibratorExt> service = ndk::SharedRefBase::make<QuietVibratorExt>();
    static ndk::SpAIBinder binder = service->asBinder();
    return fuzz_stub_transaction(binder.get(), 7, data, size);
}
