// ITouchFeature between two processes: this test (client) and touchfeature_test_service.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <binder_host.h>

#include "child_process.h"
#include "shared_device_root.h"
#include "temp_device_root.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace aidl::vendor::korvan::hw::touchfeature;
using ndk::ScopedAStatus;

// Drives the touch feature interfaces from the client side and compares what comes back with
// values computed by the same formulas as the server. The TouchFeature fixture starts a fresh
// server process for each test and reaches it either through the proxy or through raw, which sends
// hand-written parcels that the proxy would not produce. TouchFeatureClasses needs no server and
// checks stubs, defaults and parcel helpers in this process. TouchFeatureFallback talks to a
// legacy server and installs a default implementation, which stays set for the rest of the
// process.
constexpr const char* kHash = "ab48efdcde22f81670af9e623d52acee805393de";

// The initializer runs before main, so the environment is registered before gtest starts any test;
// gtest takes ownership of it.
[[maybe_unused]] ::testing::Environment* const g_root =
        ::testing::AddGlobalTestEnvironment(new testsupport::SharedDeviceRoot);

// A client callback: answers the sum of all its arguments.
class SummingCallback : public BnTouchFeatureCallback {
  public:
    ScopedAStatus callback(int32_t a, int32_t b, int32_t c, const std::vector<int32_t>& v,
                           int32_t* r) override {
        *r = a + b + c;
        // The array elements are added one by one, so a lost or altered element changes the sum.
        for (int32_t x : v) *r += x;
        return ScopedAStatus::ok();
    }
};

// A process-wide default implementation whose setModeValue can be switched on.
std::atomic<bool> g_default_answers{false};
// Overrides setModeValue alone; the other methods keep the answers of ITouchFeatureDefault.
class SwitchableDefault : public ITouchFeatureDefault {
  public:
    ScopedAStatus setModeValue(int32_t, int32_t, int32_t value, int32_t* r) override {
        // While switched off it passes on the base class answer, STATUS_UNKNOWN_TRANSACTION with
        // *r untouched, so setModeValue behaves as if no default were installed.
        if (!g_default_answers) return ITouchFeatureDefault::setModeValue(0, 0, 0, r);
        *r = value + 700;
        return ScopedAStatus::ok();
    }
};

// Returns an empty SpAIBinder when the child cannot be started. The child must stay alive as long
// as the returned binder is used, so the caller owns it.
ndk::SpAIBinder start_service(testsupport::ChildProcess* child, const std::string& instance,
                              bool legacy = false) {
    std::vector<std::string> argv = {
            testsupport::build_path("interfaces/touchfeature/touchfeature_test_service"), instance};
    if (legacy) argv.push_back("legacy");
    if (!child->start(argv)) return ndk::SpAIBinder();
    // Has to be built exactly as the server's main builds it, descriptor, slash, instance, or the
    // lookup finds nothing.
    std::string name = std::string(ITouchFeature::descriptor) + "/" + instance;
    // The lookup returns a strong reference, which SpAIBinder takes over and later releases.
    return ndk::SpAIBinder(AServiceManager_getService(name.c_str()));
}

class TouchFeature : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel test runs apart and the counter keeps tests within one run
        // apart: process 1234 yields t1234-0, then t1234-1.
        instance_ = "t" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
        binder_ = start_service(&server_, instance_);
        // A fatal failure in SetUp makes gtest skip the test body, so tests may use binder_ and
        // feature_ without checking them.
        ASSERT_NE(binder_.get(), nullptr) << server_.stderr_text();
        feature_ = ITouchFeature::fromBinder(binder_);
        ASSERT_NE(feature_, nullptr);
    }

    // A raw transaction whose request after the token is written by fill.
    binder_status_t raw(transaction_code_t code, const std::function<void(AParcel*)>& fill,
                        ndk::ScopedAParcel* reply) {
        AParcel* in = nullptr;
        // Preparing the transaction also writes the interface token, so fill starts with the first
        // argument.
        binder_status_t st = AIBinder_prepareTransaction(binder_.get(), &in);
        if (st != STATUS_OK) return st;
        fill(in);
        AParcel* out = nullptr;
        // AIBinder_transact takes ownership of the request, whatever the outcome, so it is not
        // deleted here.
        st = AIBinder_transact(binder_.get(), code, &in, &out, FLAG_PRIVATE_VENDOR);
        // On failure out is still null, which lets callers check that no reply was produced.
        reply->set(out);
        return st;
    }

    // Reads the server's method counter. getTouchEvent does not count itself, so two readings with
    // no other call between them are equal; "touch event calls=5" gives 5.
    int calls() {
        std::string text;
        feature_->getTouchEvent(&text);
        return std::stoi(text.substr(text.find('=') + 1));
    }

    // Static because gtest builds a new fixture object for each test, and a plain member would
    // restart at 0.
    static inline int counter_ = 0;
    // Declared before binder_ and feature_ so that it is destroyed after them: the client's
    // references go first.
    testsupport::ChildProcess server_;
    std::string instance_;
    ndk::SpAIBinder binder_;
    std::shared_ptr<ITouchFeature> feature_;
};

TEST_F(TouchFeature, ProxyIsRemoteAndItsBinderMarked) {
    EXPECT_TRUE(feature_->isRemote());
    // The proxy must hold the very binder it was made from, not a new wrapper around it.
    EXPECT_EQ(feature_->asBinder(), binder_);
    EXPECT_NE(std::dynamic_pointer_cast<BpTouchFeature>(feature_), nullptr);
}

// Checks each method with arguments that make its result distinctive, so swapped, dropped or
// truncated arguments would show up as a wrong value.
TEST_F(TouchFeature, EveryMethodCrossesIntact) {
    using Method = ScopedAStatus (ITouchFeature::*)(int32_t, int32_t, int32_t*);
    struct Case {
        const char* name;
        Method method;
        int32_t code;
    };
    // The server answers code * 1000 + touch id * 100 + mode: codes 3 and 4 are max and min.
    const Case cases[] = {
            {"getModeCurValue", &ITouchFeature::getModeCurValue, 1},
            {"getModeDefaultValue", &ITouchFeature::getModeDefaultValue, 2},
            {"getModeMaxValue", &ITouchFeature::getModeMaxValue, 3},
            {"getModeMinValue", &ITouchFeature::getModeMinValue, 4},
            {"modeReset", &ITouchFeature::modeReset, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t r = 0;
        // The call through a member pointer of the base class is still virtual, so it runs the
        // proxy's override.
        ASSERT_TRUE(((*feature_).*c.method)(1, 27, &r).isOk());
        // Touch id 1 and mode 27 contribute 100 + 27, so code 3 gives 3127.
        EXPECT_EQ(r, c.code * 1000 + 127);
    }

    std::vector<int32_t> values;
    ASSERT_TRUE(feature_->getModeValue(1, 5, &values).isOk());
    // The last two elements check that negative numbers and the smallest int32_t survive; it is
    // written as a subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(values, (std::vector<int32_t>{1, 5, -1, -2147483647 - 1}));

    int32_t r = 0;
    ASSERT_TRUE(feature_->setModeValue(1, 10001, 5, &r).isOk());
    // Equals 11001005.
    EXPECT_EQ(r, 1000000 + 10001 * 1000 + 5);
    ASSERT_TRUE(feature_->setModeLongValue(0, 3, 3, {1, 2, 3}, &r).isOk());
    EXPECT_EQ(r, 3 * 10000 + 300 + 6);

    std::string text;
    ASSERT_TRUE(feature_->getModeCurValueString(1, 33, &text).isOk());
    EXPECT_EQ(text, "id=1 mode=33");
    ASSERT_TRUE(feature_->getModeWhiteList(4, {10000, -3}, &text).isOk());
    EXPECT_EQ(text, "id=4 list=10000,-3,");
    // An empty array is a valid argument, unlike the null array that is refused further down.
    ASSERT_TRUE(feature_->getModeWhiteList(4, {}, &text).isOk());
    EXPECT_EQ(text, "id=4 list=");
    ASSERT_TRUE(feature_->getTouchEvent(&text).isOk());
    // rfind with position 0 can match only at the start, so this is a prefix test; the count after
    // it is not compared.
    EXPECT_EQ(text.rfind("touch event calls=", 0), 0u);

    // The callback crosses to the server, which calls it back here.
    auto cb = ndk::SharedRefBase::make<SummingCallback>();
    ASSERT_TRUE(feature_->registerCallback(2, cb, "client", &r).isOk());
    // Touch id 2, the name length 6 and the server's own 6, 7 and 8 add up to 29, which shows that
    // the callback ran here and its result went back through the server.
    EXPECT_EQ(r, 2 + 6 + 6 + 7 + 8);
    ASSERT_TRUE(feature_->unregisterCallback(2, cb, "client", &r).isOk());
    // The 100 is present because the server received a non-null callback, and the 6 is the length
    // of "client".
    EXPECT_EQ(r, 2000 + 100 + 6);
    // A null callback reaches the method as an empty pointer.
    ASSERT_TRUE(feature_->registerCallback(0, nullptr, "", &r).isOk());
    EXPECT_EQ(r, -1);
    ASSERT_TRUE(feature_->unregisterCallback(1, nullptr, "abc", &r).isOk());
    // Touch id 1 gives 1000, the null callback adds nothing and "abc" adds 3.
    EXPECT_EQ(r, 1003);
}

TEST_F(TouchFeature, CodesThreeAndFourOnTheWire) {
    // Literal codes are sent because a proxy and stub that swapped the two numbers in the same way
    // would still pass a test made through the proxy.
    for (transaction_code_t code : {3u, 4u}) {
        ndk::ScopedAParcel reply;
        ASSERT_EQ(raw(
                          code,
                          [](AParcel* p) { AParcel_writeInt32(p, 0), AParcel_writeInt32(p, 9); },
                          &reply),
                  STATUS_OK);
        ndk::ScopedAStatus status;
        int32_t r = 0;
        // The status header comes first in the reply and must be consumed before the result can be
        // read.
        ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
        ASSERT_EQ(AParcel_readInt32(reply.get(), &r), STATUS_OK);
        EXPECT_EQ(r,
                  static_cast<int32_t>(code) * 1000 + 9);  // 3: getModeMaxValue, 4: getModeMinValue
    }
    EXPECT_EQ(ITouchFeature::TRANSACTION_getModeMaxValue, 3u);
    EXPECT_EQ(ITouchFeature::TRANSACTION_getModeMinValue, 4u);
}

TEST_F(TouchFeature, ServiceErrorsArriveAndLeaveResultsUntouched) {
    // Filled beforehand so that a proxy that cleared or overwrote the result on failure would be
    // noticed.
    std::vector<int32_t> values = {42};
    ScopedAStatus st = feature_->getModeValue(0, 77, &values);
    EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(st.getServiceSpecificError(), -1);
    EXPECT_EQ(values, std::vector<int32_t>{42});  // result untouched
    std::string text = "kept";
    st = feature_->getModeCurValueString(2, 0, &text);
    EXPECT_EQ(st.getServiceSpecificError(), -1);
    EXPECT_EQ(text, "kept");
    int32_t r = 5;
    // A count of 128 is just past the server's limit of 127.
    st = feature_->setModeLongValue(0, 1, 128, {}, &r);
    EXPECT_EQ(st.getExceptionCode(), -38);
    EXPECT_EQ(r, 5);

    // A reply whose status is not OK carries nothing after the header.
    ndk::ScopedAParcel reply;
    // Code 5 with mode 77 repeats the failing getModeValue call, this time with the reply itself
    // open to inspection.
    ASSERT_EQ(raw(
                      5, [](AParcel* p) { AParcel_writeInt32(p, 0), AParcel_writeInt32(p, 77); },
                      &reply),
              STATUS_OK);
    ndk::ScopedAStatus status;
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    EXPECT_FALSE(status.isOk());
    // Once the header is read, the position equals the size, so no result follows it.
    EXPECT_EQ(AParcel_getDataPosition(reply.get()), AParcel_getDataSize(reply.get()));
}

TEST_F(TouchFeature, NullStringsAndArraysAreRefusedBeforeTheMethodRuns) {
    struct Case {
        const char* what;
        transaction_code_t code;
        std::function<void(AParcel*)> fill;
    };
    // Each case writes its valid leading arguments first, so the refusal comes from the last, bad
    // or absent, one.
    const Case cases[] = {
            {"registerCallback, null name", 12,
             [](AParcel* p) {
                 AParcel_writeInt32(p, 0);
                 AParcel_writeStrongBinder(p, nullptr);
                 // A length of -1 marks the string as null, which differs from an empty string of
                 // length 0.
                 AParcel_writeString(p, nullptr, -1);
             }},
            {"unregisterCallback, null name", 13,
             [](AParcel* p) {
                 AParcel_writeInt32(p, 0);
                 AParcel_writeStrongBinder(p, nullptr);
                 AParcel_writeString(p, nullptr, -1);
             }},
            {"setModeLongValue, null array", 8,
             [](AParcel* p) {
                 AParcel_writeInt32(p, 0);
                 AParcel_writeInt32(p, 1);
                 AParcel_writeInt32(p, 0);
                 AParcel_writeInt32Array(p, nullptr, -1);
             }},
            {"getModeWhiteList, null array", 11,
             [](AParcel* p) {
                 AParcel_writeInt32(p, 0);
                 AParcel_writeInt32Array(p, nullptr, -1);
             }},
            {"setModeValue, value missing", 9,
             [](AParcel* p) {
                 AParcel_writeInt32(p, 0);
                 AParcel_writeInt32(p, 1);
             }},
    };
    // Taken before the loop; an unchanged count at the end shows that the stub turned the requests
    // down while reading them, without running a method.
    int before = calls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ndk::ScopedAParcel reply;
        binder_status_t st = raw(c.code, c.fill, &reply);
        // Two statuses are accepted because the cases fail differently: some hold a null that is
        // not allowed, one ends too early.
        EXPECT_TRUE(st == STATUS_UNEXPECTED_NULL || st == STATUS_BAD_VALUE) << st;
        EXPECT_EQ(reply.get(), nullptr);
    }
    EXPECT_EQ(calls(), before);
}

TEST_F(TouchFeature, UnknownCodesAnswerUnknownTransaction) {
    ndk::ScopedAParcel reply;
    // 14 is one past the last method, unregisterCallback, and 0xfffffd is one below the hash code,
    // so both edges of the gap are tried.
    for (transaction_code_t code : {14u, 0xfffffdu}) {
        EXPECT_EQ(raw(
                          code, [](AParcel*) {}, &reply),
                  STATUS_UNKNOWN_TRANSACTION);
    }
    // The callback stub too (in-process).
    auto cb = ndk::SharedRefBase::make<SummingCallback>();
    ndk::SpAIBinder b = cb->asBinder();
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(b.get(), &in), STATUS_OK);
    EXPECT_EQ(AIBinder_transact(b.get(), 14, &in, &out, FLAG_PRIVATE_VENDOR),
              STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TouchFeature, VersionAndHashAreAskedOnceThenCached) {
    // Differences of this counter are compared, not absolute values, because SetUp and earlier
    // tests may already have made transactions.
    uint64_t n0 = binder_host_remote_transaction_count();
    int32_t version = 0;
    ASSERT_TRUE(feature_->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);
    uint64_t n1 = binder_host_remote_transaction_count();
    EXPECT_EQ(n1, n0 + 1);
    ASSERT_TRUE(feature_->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);
    // The second call gives the same answer with no new transaction, so it came from the proxy's
    // cache.
    EXPECT_EQ(binder_host_remote_transaction_count(), n1);

    std::string hash;
    ASSERT_TRUE(feature_->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(hash, kHash);
    uint64_t n2 = binder_host_remote_transaction_count();
    // The hash has its own cache: having the version already does not save this first request.
    EXPECT_EQ(n2, n1 + 1);
    ASSERT_TRUE(feature_->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(binder_host_remote_transaction_count(), n2);
}

TEST(TouchFeatureClasses, VersionsHashesAndDefaults) {
    EXPECT_STREQ(ITouchFeature::descriptor, "vendor.korvan.hw.touchfeature.ITouchFeature");
    EXPECT_STREQ(ITouchFeatureCallback::descriptor,
                 "vendor.korvan.hw.touchfeature.ITouchFeatureCallback");
    EXPECT_EQ(ITouchFeature::hash, kHash);
    EXPECT_EQ(ITouchFeatureCallback::hash, kHash);
    // Checked at compile time, so a changed version or code stops the build instead of failing a
    // run.
    static_assert(ITouchFeature::version == 1 && ITouchFeatureCallback::version == 1);
    static_assert(ITouchFeature::TRANSACTION_unregisterCallback == 13);
    static_assert(ITouchFeature::TRANSACTION_getInterfaceHash == 0xfffffe);
    static_assert(ITouchFeature::TRANSACTION_getInterfaceVersion == 0xffffff);

    ITouchFeatureDefault d;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t v = -1;
    std::string h = "x";
    EXPECT_TRUE(d.getInterfaceVersion(&v).isOk());
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(d.getInterfaceHash(&h).isOk());
    EXPECT_EQ(h, "");
    EXPECT_EQ(d.asBinder().get(), nullptr);
    EXPECT_FALSE(d.isRemote());
    int32_t r = 9;
    EXPECT_EQ(d.setModeValue(0, 0, 0, &r).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(r, 9);
    ITouchFeatureCallbackDefault cd;
    EXPECT_EQ(cd.callback(0, 0, 0, {}, &r).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_TRUE(cd.getInterfaceVersion(&v).isOk());
    EXPECT_EQ(v, 0);

    // Stubs: local objects, versions from the stub itself, binders marked for VINTF stability.
    auto cb = ndk::SharedRefBase::make<SummingCallback>();
    ndk::SpAIBinder b = cb->asBinder();
    EXPECT_EQ(cb->asBinder(), b);
    EXPECT_TRUE(AIBinder_isVintfStability(b.get()));
    EXPECT_FALSE(cb->isRemote());
    // A binder that belongs to this process resolves to the original object, not to a proxy.
    EXPECT_EQ(ITouchFeatureCallback::fromBinder(b), cb);
    EXPECT_EQ(ITouchFeature::fromBinder(b), nullptr);  // another interface
    EXPECT_EQ(ITouchFeature::fromBinder(ndk::SpAIBinder()), nullptr);

    // A proxy around the local binder still goes through parcels.
    auto proxy = ndk::SharedRefBase::make<BpTouchFeatureCallback>(b);
    EXPECT_TRUE(proxy->callback(1, 2, 3, {4}, &r).isOk());
    EXPECT_EQ(r, 10);
    EXPECT_TRUE(proxy->getInterfaceVersion(&v).isOk());
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(proxy->getInterfaceHash(&h).isOk());
    EXPECT_EQ(h, kHash);

    // Parcel helpers: null and non-null interfaces.
    ndk::ScopedAParcel p(AParcel_create());
    ASSERT_EQ(ITouchFeatureCallback::writeToParcel(p.get(), nullptr), STATUS_OK);
    ASSERT_EQ(ITouchFeatureCallback::writeToParcel(p.get(), cb), STATUS_OK);
    // Reading and writing share one position, so it is rewound to reach the first entry.
    AParcel_setDataPosition(p.get(), 0);
    // Starts as cb so that the null read next must visibly replace it.
    std::shared_ptr<ITouchFeatureCallback> back = cb;
    ASSERT_EQ(ITouchFeatureCallback::readFromParcel(p.get(), &back), STATUS_OK);
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(ITouchFeatureCallback::readFromParcel(p.get(), &back), STATUS_OK);
    EXPECT_EQ(back, cb);
    // Two entries were written, so this third read runs past the end.
    EXPECT_EQ(ITouchFeatureCallback::readFromParcel(p.get(), &back), STATUS_BAD_VALUE);
    EXPECT_EQ(back, cb);  // untouched on a parcel error
}

TEST(TouchFeatureFallback, OlderServerIsAnsweredByTheDefaultImplementation) {
    testsupport::ChildProcess server;
    ndk::SpAIBinder binder = start_service(&server, "legacy" + std::to_string(getpid()), true);
    ASSERT_NE(binder.get(), nullptr);
    std::shared_ptr<ITouchFeature> feature = ITouchFeature::fromBinder(binder);
    ASSERT_NE(feature, nullptr);
    int32_t r = 0;
    ASSERT_TRUE(feature->getModeCurValue(0, 0, &r).isOk());
    // The legacy server does know code 1, so its own 55 arrives and no fallback is involved.
    EXPECT_EQ(r, 55);

    // Without a default implementation the caller sees -74.
    g_default_answers = false;
    // The default is process-wide and cannot be removed, so when tests are repeated in one process
    // it is already set and this part is skipped.
    if (!ITouchFeature::getDefaultImpl()) {
        r = 3;
        ScopedAStatus st = feature->setModeValue(0, 1, 2, &r);
        EXPECT_EQ(st.getStatus(), STATUS_UNKNOWN_TRANSACTION);
        EXPECT_EQ(r, 3);
        int32_t v = 9;
        EXPECT_EQ(feature->getInterfaceVersion(&v).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    }
    EXPECT_TRUE(ITouchFeature::setDefaultImpl(ndk::SharedRefBase::make<SwitchableDefault>()));
    std::shared_ptr<ITouchFeature> kept = ITouchFeature::getDefaultImpl();
    // Null is refused and leaves the earlier default in place.
    EXPECT_FALSE(ITouchFeature::setDefaultImpl(nullptr));
    EXPECT_EQ(ITouchFeature::getDefaultImpl(), kept);

    g_default_answers = true;
    ASSERT_TRUE(feature->setModeValue(0, 1, 2, &r).isOk());
    // 2 + 700: the server rejected the code and SwitchableDefault answered.
    EXPECT_EQ(r, 702);
    // The default's own answers: -74 for methods, version 0 and hash "" (not cached).
    std::vector<int32_t> values;
    EXPECT_EQ(feature->getModeValue(0, 1, &values).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    int32_t v = 9;
    EXPECT_TRUE(feature->getInterfaceVersion(&v).isOk());
    EXPECT_EQ(v, 0);
    std::string h = "x";
    EXPECT_TRUE(feature->getInterfaceHash(&h).isOk());
    EXPECT_EQ(h, "");
    // Switched off again because the default itself stays installed for whatever runs next in this
    // process.
    g_default_answers = false;
}

}  // namespace
