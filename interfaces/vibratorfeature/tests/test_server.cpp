// A process serving IVibratorExt under "<descriptor>/<argv[1]>". Each call is printed on standard
// output as one line with its arguments; seekTo with a negative position answers the
// service-specific error -22. With "legacy" as argv[2] it serves an older server that knows only
// code 2 (pause).
#include <aidl/vendor/hardware/vibratorfeature/BnVibratorExt.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>

using aidl::vendor::hardware::vibratorfeature::BnVibratorExt;
using aidl::vendor::hardware::vibratorfeature::IVibratorExt;
using ndk::ScopedAStatus;

namespace {

// Binder calls can arrive on several pool threads at once; holding this lock over print and flush
// keeps the lines whole and in order.
std::mutex g_out;

void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", text.c_str());
    // Standard output is fully buffered when it is not a terminal, so without the flush a reader
    // waiting for a line would not see it while the server runs.
    std::fflush(stdout);
}

std::string f(float v) {
    char buf[32];
    // Nine significant digits are enough to tell any two floats apart, and %g drops trailing
    // zeros: 0.333333343f prints in full, 0.5f prints as 0.5.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

class TestVibratorExt : public BnVibratorExt {
  public:
    ScopedAStatus play(const std::vector<int32_t>& pattern, int32_t a, int64_t b,
                       int32_t c) override {
        std::string text = "play [";
        // The comma goes before each element except the first, so {1,-2} gives [1,-2] and an empty
        // pattern gives [].
        for (size_t i = 0; i < pattern.size(); ++i)
            text += (i ? "," : "") + std::to_string(pattern[i]);
        line(text + "] " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
        return ScopedAStatus::ok();
    }
    ScopedAStatus pause() override {
        line("pause");
        return ScopedAStatus::ok();
    }
    ScopedAStatus stop() override {
        line("stop");
        return ScopedAStatus::ok();
    }
    ScopedAStatus seekTo(int64_t position) override {
        // Printed before the sign is tested, so a refused position still shows up as a call that
        // reached the server.
        line("seekTo " + std::to_string(position));
        if (position < 0) return ScopedAStatus::fromServiceSpecificError(-22);
        return ScopedAStatus::ok();
    }
    ScopedAStatus setAmplitudeExt(float amplitude, int32_t arg) override {
        line("setAmplitudeExt " + f(amplitude) + " " + std::to_string(arg));
        return ScopedAStatus::ok();
    }
    ScopedAStatus configStrengthForEffect(int32_t effect, float strength) override {
        line("configStrengthForEffect " + std::to_string(effect) + " " + f(strength));
        return ScopedAStatus::ok();
    }
};

// The class callbacks just pass the creation argument through. main passes null, so a legacy
// object has no state and the destroy callback has nothing to free.
void* legacy_create(void* args) {
    return args;
}
void legacy_destroy(void*) {}
binder_status_t legacy_transact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* out) {
    // This refuses the version and hash codes as well, which is what makes a proxy turn to its
    // default implementation.
    if (code != IVibratorExt::TRANSACTION_pause) return STATUS_UNKNOWN_TRANSACTION;
    line("legacy pause");
    AStatus* ok = AStatus_newOk();
    // No generated stub stands behind this class, so the OK status header that a proxy reads first
    // has to be written by hand.
    binder_status_t st = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return st;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string name = std::string(IVibratorExt::descriptor) + "/" + argv[1];
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ndk::SpAIBinder binder;
    // Declared outside the branch so that the service object lives until main returns, not just
    // until its binder is made.
    std::shared_ptr<TestVibratorExt> service;
    if (argc > 2 && std::string(argv[2]) == "legacy") {
        static AIBinder_Class* clazz = AIBinder_Class_define(
                IVibratorExt::descriptor, legacy_create, legacy_destroy, legacy_transact);
        binder = ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
    } else {
        service = ndk::SharedRefBase::make<TestVibratorExt>();
        binder = service->asBinder();
    }
    // Registration comes before "ready", because a client looks the name up as soon as it has read
    // that line. Exit code 2 means a missing instance name, 3 a failed registration.
    if (AServiceManager_addService(binder.get(), name.c_str()) != EX_NONE) return 3;
    line("ready");
    ABinderProcess_startThreadPool();
    // Blocks to serve calls on the main thread too; the return below is reached just when the pool
    // gives up.
    ABinderProcess_joinThreadPool();
    return 1;
}
