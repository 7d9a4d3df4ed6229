// The proxies' reading of reply parcels: every method of the ITouchFeature, ITouchFeatureCallback,
// IVibratorExt and ITrovService proxies receives an arbitrary reply. The proxies talk to an object
// of this process whose transactions answer with the input's bytes. Input: one byte choosing the
// method, then the reply parcel's bytes.
#include <aidl/vendor/hardware/vibratorfeature/BpVibratorExt.h>
#include <aidl/vendor/korvan/hardware/aidl/trovservice/ITrovService.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeatureCallback.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <log_capture.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using aidl::vendor::hardware::vibratorfeature::BpVibratorExt;
using aidl::vendor::korvan::hardware::aidl::trovservice::BpTrovService;
using aidl::vendor::korvan::hw::touchfeature::BpTouchFeature;
using aidl::vendor::korvan::hw::touchfeature::BpTouchFeatureCallback;

namespace {

// Points into the current input, one byte past its start, and is set anew before each proxy call.
// The bytes stay the fuzzer's, so the pointer holds only for the length of one run. They are
// globals because on_transact gets neither the input nor any user data to find it by.
const uint8_t* g_reply = nullptr;
size_t g_reply_size = 0;

void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}
// Neither the transaction code nor the request parcel is looked at, so the same bytes answer
// whichever method was called. A failed unmarshal becomes the status of the transaction itself.
binder_status_t on_transact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
    return AParcel_unmarshal(out, g_reply, g_reply_size);
}

// One binder per interface, so that each proxy's interface token is its own. The classes live
// as long as the process.
ndk::SpAIBinder answering(const char* descriptor) {
    // The four member initialisers of Proxies make the four calls, which fill slots 0 to 3. A
    // fifth call would wrap to slot 0 and drop the only pointer kept here to that class, so a new
    // interface needs a larger array and modulus.
    static AIBinder_Class* classes[4];
    static int count = 0;
    AIBinder_Class*& clazz = classes[count++ % 4];
    clazz = AIBinder_Class_define(descriptor, on_create, on_destroy, on_transact);
    // AIBinder_new returns a reference the caller owns, and SpAIBinder takes it over without
    // adding another.
    return ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

struct Proxies {
    Proxies() { log_stderr_set_quiet(1); }
    std::shared_ptr<BpTouchFeature> feature = ndk::SharedRefBase::make<BpTouchFeature>(
            answering("vendor.korvan.hw.touchfeature.ITouchFeature"));
    std::shared_ptr<BpTouchFeatureCallback> callback =
            ndk::SharedRefBase::make<BpTouchFeatureCallback>(
                    answering("vendor.korvan.hw.touchfeature.ITouchFeatureCallback"));
    std::shared_ptr<BpVibratorExt> vibrator = ndk::SharedRefBase::make<BpVibratorExt>(
            answering("vendor.hardware.vibratorfeature.IVibratorExt"));
    std::shared_ptr<BpTrovService> trov = ndk::SharedRefBase::make<BpTrovService>(
            answering("vendor.korvan.hardware.aidl.trovservice.ITrovService"));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and reused for all later ones, so answering runs once per
    // interface. The const covers the pointers only; the proxies behind them can still be called.
    static const Proxies p;
    // An empty input has no byte to choose a method. A single byte is enough: it gives a reply of
    // size 0.
    if (size < 1) return 0;
    g_reply = data + 1;
    g_reply_size = size - 1;
    int32_t i = 0;
    std::string s;
    std::vector<int32_t> v;
    // The request's values are fixed, since the answering object ignores them and only the reply
    // varies.
    const std::vector<int32_t> args = {1, 2, 3};
    // Byte 30 gives 30 % 24 = 6, modeReset; byte 47 gives 23, which has no case of its own and
    // reaches sign through default. A further method needs both a case and a larger modulus. The
    // returned statuses are dropped, because a refused reply is as good an outcome as an accepted
    // one.
    switch (data[0] % 24) {
        case 0: p.feature->getModeCurValue(0, 1, &i); break;
        case 1: p.feature->getModeDefaultValue(0, 1, &i); break;
        case 2: p.feature->getModeMaxValue(0, 1, &i); break;
        case 3: p.feature->getModeMinValue(0, 1, &i); break;
        case 4: p.feature->getModeValue(0, 1, &v); break;
        case 5: p.feature->getTouchEvent(&s); break;
        case 6: p.feature->modeReset(0, 1, &i); break;
        case 7: p.feature->setModeLongValue(0, 1, 3, args, &i); break;
        case 8: p.feature->setModeValue(0, 1, 2, &i); break;
        case 9: p.feature->getModeCurValueString(0, 1, &s); break;
        case 10: p.feature->getModeWhiteList(0, args, &s); break;
        case 11: p.feature->registerCallback(0, nullptr, "fuzz", &i); break;
        case 12: p.feature->unregisterCallback(0, nullptr, "fuzz", &i); break;
        case 13: p.feature->getInterfaceVersion(&i); break;
        case 14: p.feature->getInterfaceHash(&s); break;
        case 15: p.callback->callback(0, 1, 2, args, &i); break;
        case 16: p.callback->getInterfaceVersion(&i); break;
        case 17: p.vibrator->play(args, 1, 2, 3); break;
        case 18: p.vibrator->stop(); break;
        case 19: p.vibrator->setAmplitudeExt(0.5f, 1); break;
        case 20: p.vibrator->getInterfaceVersion(&i); break;
        case 21: p.vibrator->getInterfaceHash(&s); break;
        case 22: p.trov->getFid(&s); break;
        default: p.trov->sign(1, "00", &s); break;
    }
    return 0;
}
