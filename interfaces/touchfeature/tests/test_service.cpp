// A process serving ITouchFeature under "<descriptor>/<argv[1]>". Each method answers values
// that show which method ran and with what arguments. With "legacy" as argv[2] it serves an
// older server that knows only code 1.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <atomic>
#include <cstdio>
#include <string>

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

namespace {

// Answers binder calls with numbers and text computed from the arguments, so a client in another
// process can tell from a result which method ran and what reached it. main registers either a
// TestTouchFeature or a bare binder built from the legacy functions, prints ready, then serves
// from the thread pool. Methods other than getTouchEvent add one to calls_, and getTouchEvent
// reports that total, so a client can check that a refused request reached no method. Chosen
// arguments, such as mode 77 in getModeValue, give error statuses instead.
class TestTouchFeature : public BnTouchFeature {
  public:
    ScopedAStatus getModeCurValue(int32_t id, int32_t mode, int32_t* r) override {
        return answer(1, id, mode, r);
    }
    ScopedAStatus getModeDefaultValue(int32_t id, int32_t mode, int32_t* r) override {
        return answer(2, id, mode, r);
    }
    ScopedAStatus getModeMaxValue(int32_t id, int32_t mode, int32_t* r) override {
        return answer(3, id, mode, r);
    }
    ScopedAStatus getModeMinValue(int32_t id, int32_t mode, int32_t* r) override {
        return answer(4, id, mode, r);
    }
    ScopedAStatus modeReset(int32_t id, int32_t mode, int32_t* r) override {
        return answer(7, id, mode, r);
    }

    ScopedAStatus getModeValue(int32_t id, int32_t mode, std::vector<int32_t>* r) override {
        ++calls_;
        *r = {id, mode, -1, -2147483647 - 1};
        // The vector is already filled here, but a reply with a failed status carries no result,
        // so the client does not see these numbers.
        if (mode == 77) return ScopedAStatus::fromServiceSpecificError(-1);
        return ScopedAStatus::ok();
    }
    ScopedAStatus getTouchEvent(std::string* r) override {
        *r = "touch event calls=" + std::to_string(calls_.load());
        return ScopedAStatus::ok();
    }
    ScopedAStatus setModeLongValue(int32_t id, int32_t mode, int32_t count,
                                   const std::vector<int32_t>& values, int32_t* r) override {
        ++calls_;
        // Tests the count argument, not values.size(), so count 128 with an empty array fails too.
        if (count > 127) return ScopedAStatus::fromExceptionCode(-38);
        int32_t sum = 0;
        for (int32_t v : values) sum += v;
        *r = id * 1000000 + mode * 10000 + count * 100 + sum;
        return ScopedAStatus::ok();
    }
    ScopedAStatus setModeValue(int32_t id, int32_t mode, int32_t value, int32_t* r) override {
        ++calls_;
        *r = id * 1000000 + mode * 1000 + value;
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeCurValueString(int32_t id, int32_t mode, std::string* r) override {
        ++calls_;
        // Returns before *r is written; touch ids 0 and 1 succeed.
        if (id >= 2) return ScopedAStatus::fromServiceSpecificError(-1);
        *r = "id=" + std::to_string(id) + " mode=" + std::to_string(mode);
        return ScopedAStatus::ok();
    }
    ScopedAStatus getModeWhiteList(int32_t id, const std::vector<int32_t>& ids,
                                   std::string* r) override {
        ++calls_;
        *r = "id=" + std::to_string(id) + " list=";
        for (int32_t v : ids) *r += std::to_string(v) + ",";
        return ScopedAStatus::ok();
    }
    ScopedAStatus registerCallback(int32_t id, const std::shared_ptr<ITouchFeatureCallback>& cb,
                                   const std::string& name, int32_t* r) override {
        ++calls_;
        if (!cb) {
            *r = -1;
            return ScopedAStatus::ok();
        }
        int32_t answered = 0;
        // Calls into the client before replying to it. With id 2 and name "client" the callback
        // receives (2, 6, 6, {7, 8}).
        ScopedAStatus st =
                cb->callback(id, static_cast<int32_t>(name.size()), 6, {7, 8}, &answered);
        // A failed callback becomes this method's own status, and *r stays unwritten.
        if (!st.isOk()) return st;
        *r = answered;
        return ScopedAStatus::ok();
    }
    ScopedAStatus unregisterCallback(int32_t id, const std::shared_ptr<ITouchFeatureCallback>& cb,
                                     const std::string& name, int32_t* r) override {
        ++calls_;
        *r = id * 1000 + (cb ? 100 : 0) + static_cast<int32_t>(name.size());
        return ScopedAStatus::ok();
    }

  private:
    // Result of the (touch id, mode) methods: code * 1000 + touch id * 100 + mode.
    ScopedAStatus answer(int32_t code, int32_t id, int32_t mode, int32_t* r) {
        ++calls_;
        *r = code * 1000 + id * 100 + mode;
        return ScopedAStatus::ok();
    }
    // Atomic because calls may arrive on several pool threads at once.
    std::atomic<int> calls_{0};
};

void* legacy_create(void* args) {
    return args;
}
void legacy_destroy(void*) {}
binder_status_t legacy_transact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* out) {
    if (code != 1) return STATUS_UNKNOWN_TRANSACTION;
    // The status is owned here and is deleted before st is examined, so a failed header write does
    // not leak it.
    AStatus* ok = AStatus_newOk();
    binder_status_t st = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return st == STATUS_OK ? AParcel_writeInt32(out, 55) : st;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string name = std::string(ITouchFeature::descriptor) + "/" + argv[1];
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ndk::SpAIBinder binder;
    // Declared outside the branch so the service object lives as long as main serves it.
    std::shared_ptr<TestTouchFeature> service;
    if (argc > 2 && std::string(argv[2]) == "legacy") {
        // Uses the same descriptor as the real interface, so a client can wrap this binder in the
        // normal proxy.
        static AIBinder_Class* clazz = AIBinder_Class_define(
                ITouchFeature::descriptor, legacy_create, legacy_destroy, legacy_transact);
        binder = ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
    } else {
        service = ndk::SharedRefBase::make<TestTouchFeature>();
        binder = service->asBinder();
    }
    if (AServiceManager_addService(binder.get(), name.c_str()) != EX_NONE) return 3;
    std::printf("ready\n");
    // Stdout to a pipe is buffered, so without the flush a waiting parent would not see the line,
    // which is printed after registration.
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 1;
}
