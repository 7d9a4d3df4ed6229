// Feeds arbitrary parcels to the IVibratorExt stub through an in-process transaction.
// Input: 4 bytes selecting the code, 1 byte of options (bit 0: write the right interface
// token first), then the parcel's bytes.
#include <aidl/vendor/hardware/vibratorfeature/BnVibratorExt.h>

#include <android/binder_parcel.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
    if (size < 5) return 0;
    uint32_t selector;
    std::memcpy(&selector, data, sizeof selector);
    // Mostly the interface's own codes, sometimes any code.
    transaction_code_t code = (selector & 0x80000000u) != 0 ? selector & 0x7fffffffu
                              : (selector % 9) == 7         ? 0xfffffe
                              : (selector % 9) == 8         ? 0xffffff
                                                            : selector % 9;
    bool with_token = (data[4] & 1) != 0;
    data += 5;
    size -= 5;

    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(binder.get(), &in) != STATUS_OK) return 0;
    std::vector<uint8_t> bytes;
    if (with_token) {
        bytes.resize(static_cast<size_t>(AParcel_getDataSize(in)));
        AParcel_marshal(in, bytes.data(), 0, bytes.size());
    }
    bytes.insert(bytes.end(), data, data + size);
    AParcel_unmarshal(in, bytes.data(), bytes.size());
    AParcel* out = nullptr;
    AIBinder_transact(binder.get(), code, &in, &out, FLAG_PRIVATE_VENDOR);
    AParcel_delete(out);
    return 0;
}
