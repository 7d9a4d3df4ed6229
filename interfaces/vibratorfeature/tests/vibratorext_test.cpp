// IVibratorExt between two processes: this test (client) and vibratorext_test_server.
#include <aidl/vendor/hardware/vibratorfeature/BnVibratorExt.h>
#include <aidl/vendor/hardware/vibratorfeature/BpVibratorExt.h>
#include <aidl/vendor/hardware/vibratorfeature/IVibratorExt.h>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <binder_host.h>

#include "child_process.h"
#include "shared_device_root.h"
#include "temp_device_root.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace aidl::vendor::hardware::vibratorfeature;
using ndk::ScopedAStatus;

// Written out here instead of taken from IVibratorExt::hash, so that a change of that constant
// fails the tests.
constexpr const char* kHash = "e5c4e95700e5402f68bcbec67acb46d1cb2a365a";

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it; the pointer itself is not read again.
[[maybe_unused]] ::testing::Environment* const g_root =
        ::testing::AddGlobalTestEnvironment(new testsupport::SharedDeviceRoot);

int g_counter = 0;

// Returns a null binder when the process does not start or does not report in time. Process id and
// counter keep instance names apart, for instance v4242-0 and then v4242-1, between tests and
// between parallel runs.
ndk::SpAIBinder start_server(testsupport::ChildProcess* child, bool legacy = false) {
    const std::string instance = "v" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
    std::vector<std::string> argv = {
            testsupport::build_path("interfaces/vibratorfeature/vibratorext_test_server"),
            instance};
    if (legacy) argv.push_back("legacy");
    if (!child->start(argv)) return ndk::SpAIBinder();
    // The output must be exactly this line. Its six characters are what calls() later cuts off the
    // front.
    if (!testsupport::wait_until([&] { return child->stdout_text() == "ready\n"; }, 10000))
        return ndk::SpAIBinder();
    const std::string name = std::string(IVibratorExt::descriptor) + "/" + instance;
    // The service lookup hands over a strong reference, which SpAIBinder releases when it goes.
    return ndk::SpAIBinder(AServiceManager_getService(name.c_str()));
}

class VibratorExt : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_ = start_server(&server_);
        ASSERT_NE(binder_.get(), nullptr) << server_.stderr_text();
        // Also ties the interface class to the proxy. raw() depends on that, since
        // AIBinder_prepareTransaction refuses a remote binder without a class.
        ext_ = IVibratorExt::fromBinder(binder_);
        ASSERT_NE(ext_, nullptr);
    }
    // What the server printed after "ready".
    std::string calls() { return server_.stdout_text().substr(6); }

    // A raw transaction whose request after the token is written by fill.
    binder_status_t raw(transaction_code_t code, const std::function<void(AParcel*)>& fill,
                        ndk::ScopedAParcel* reply) {
        AParcel* in = nullptr;
        // Writes the interface token for us, so fill adds the arguments alone, in wire order.
        binder_status_t st = AIBinder_prepareTransaction(binder_.get(), &in);
        if (st != STATUS_OK) return st;
        fill(in);
        AParcel* out = nullptr;
        // Takes the request over and sets in to null whatever the result, so there is nothing to
        // free here afterwards.
        st = AIBinder_transact(binder_.get(), code, &in, &out, FLAG_PRIVATE_VENDOR);
        // Frees the parcel of the previous call, which lets one reply variable serve a whole test.
        reply->set(out);
        return st;
    }

    // Members are destroyed in reverse order, so the interface and binder references are dropped
    // before the child process object.
    testsupport::ChildProcess server_;
    ndk::SpAIBinder binder_;
    std::shared_ptr<IVibratorExt> ext_;
};

// Sends values that would change if a parameter were narrowed, reordered or lost its sign, then
// compares the text the server printed for them.
TEST_F(VibratorExt, EveryMethodCrossesIntact) {
    EXPECT_TRUE(ext_->isRemote());
    EXPECT_TRUE(ext_->play({1, -2, std::numeric_limits<int32_t>::min()}, 7,
                           std::numeric_limits<int64_t>::min() + 5, -8)
                        .isOk());
    // An empty pattern must arrive as an empty array, not as null. 9000000000 does not fit in 32
    // bits, so a cut 64-bit argument would print differently.
    EXPECT_TRUE(ext_->play({}, 0, 9000000000, 1).isOk());
    EXPECT_TRUE(ext_->pause().isOk());
    EXPECT_TRUE(ext_->stop().isOk());
    EXPECT_TRUE(ext_->seekTo(1234567890123).isOk());
    EXPECT_TRUE(ext_->setAmplitudeExt(0.333333343f, -4).isOk());
    // The float nearest to -1.5e-7 prints with nine digits as -1.50000005e-07, which is the text
    // expected below.
    EXPECT_TRUE(ext_->configStrengthForEffect(21, -1.5e-7f).isOk());
    ScopedAStatus st = ext_->seekTo(-1);
    // The service error travels inside the status header of a transaction that itself succeeded,
    // so both the exception code and the value are checked.
    EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(st.getServiceSpecificError(), -22);
    EXPECT_EQ(calls(),
              "play [1,-2,-2147483648] 7 -9223372036854775803 -8\n"
              "play [] 0 9000000000 1\n"
              "pause\nstop\nseekTo 1234567890123\n"
              "setAmplitudeExt 0.333333343 -4\n"
              "configStrengthForEffect 21 -1.50000005e-07\n"
              "seekTo -1\n");
}

TEST_F(VibratorExt, RepliesHoldTheStatusHeaderAloneAndCodesAreOnTheWire) {
    // play (code 1): array, int32, int64, int32; the reply is the status header alone.
    ndk::ScopedAParcel reply;
    // Codes are literal numbers here, not the TRANSACTION_ constants, so that renumbering the
    // constants cannot go unnoticed.
    ASSERT_EQ(raw(
                      1,
                      [](AParcel* in) {
                          ndk::AParcel_writeVector(in, std::vector<int32_t>{5});
                          AParcel_writeInt32(in, 6);
                          AParcel_writeInt64(in, 7);
                          AParcel_writeInt32(in, 8);
                      },
                      &reply),
              STATUS_OK);
    ndk::ScopedAStatus status;
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    EXPECT_TRUE(status.isOk());
    // With the header read, position equal to size proves that nothing follows it.
    EXPECT_EQ(AParcel_getDataPosition(reply.get()), AParcel_getDataSize(reply.get()));

    // setAmplitudeExt (5) takes the float first, configStrengthForEffect (6) the int32 first.
    ASSERT_EQ(
            raw(
                    5, [](AParcel* in) { AParcel_writeFloat(in, 0.5f), AParcel_writeInt32(in, 3); },
                    &reply),
            STATUS_OK);
    ASSERT_EQ(
            raw(
                    6, [](AParcel* in) { AParcel_writeInt32(in, 4), AParcel_writeFloat(in, 2.0f); },
                    &reply),
            STATUS_OK);
    // seekTo (4) with a 64-bit position.
    ASSERT_EQ(raw(
                      4, [](AParcel* in) { AParcel_writeInt64(in, int64_t{1} << 40); }, &reply),
              STATUS_OK);
    // The server's output reaches this process separately from the binder replies, so it is polled
    // for up to three seconds. The last line is 1 << 40 written out.
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return calls() ==
                       "play [5] 6 7 8\nsetAmplitudeExt 0.5 3\nconfigStrengthForEffect 4 2\n"
                       "seekTo 1099511627776\n";
            },
            3000))
            << calls();

    // A null pattern array is refused before play runs; unknown codes answer -74.
    EXPECT_NE(raw(
                      1,
                      [](AParcel* in) {
                          // A null pointer with length -1 is how a parcel marks a null array, as
                          // opposed to an empty one of length 0.
                          AParcel_writeInt32Array(in, nullptr, -1);
                          AParcel_writeInt32(in, 6);
                          AParcel_writeInt64(in, 7);
                          AParcel_writeInt32(in, 8);
                      },
                      &reply),
              STATUS_OK);
    // 7 is one past the last method, 0 lies below the first call code, and 0xFFFFFD is just under
    // the hash query.
    for (transaction_code_t code : {7u, 0u, 0xFFFFFDu})
        EXPECT_EQ(raw(
                          code, [](AParcel*) {}, &reply),
                  STATUS_UNKNOWN_TRANSACTION)
                << code;
    // A short request fails in the stub without a call.
    EXPECT_NE(raw(
                      4, [](AParcel* in) { AParcel_writeInt32(in, 1); }, &reply),
              STATUS_OK);
    // Absence cannot be polled for, so a call that wrongly got through is given 100 ms to print
    // before the output is compared.
    usleep(100000);
    EXPECT_EQ(calls(),
              "play [5] 6 7 8\nsetAmplitudeExt 0.5 3\nconfigStrengthForEffect 4 2\n"
              "seekTo 1099511627776\n");
}

// Relies on SetUp making a new server and proxy for each test, so both caches start out empty.
TEST_F(VibratorExt, VersionAndHashAreAskedOnceThenCached) {
    const uint64_t n0 = binder_host_remote_transaction_count();
    int32_t version = 0;
    ASSERT_TRUE(ext_->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);
    std::string hash;
    ASSERT_TRUE(ext_->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(hash, kHash);
    const uint64_t n1 = binder_host_remote_transaction_count();
    // One transaction for the version and one for the hash; the second round below must leave the
    // counter where it is.
    EXPECT_EQ(n1, n0 + 2);
    ASSERT_TRUE(ext_->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(ext_->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
    EXPECT_EQ(binder_host_remote_transaction_count(), n1);
}

// Covers what needs no server. It expects no default implementation to be set, so it must run
// before VibratorExtFallback, which installs one for the whole process; GoogleTest runs suites in
// the order they are defined unless told to shuffle.
TEST(VibratorExtClasses, VersionsHashesAndDefaults) {
    EXPECT_STREQ(IVibratorExt::descriptor, "vendor.hardware.vibratorfeature.IVibratorExt");
    EXPECT_EQ(IVibratorExt::hash, kHash);
    auto local = ndk::SharedRefBase::make<IVibratorExtDefault>();
    // Both start with values that are not the expected ones, so a method that returned OK without
    // writing its result would be caught.
    int32_t version = -1;
    std::string hash = "x";
    EXPECT_TRUE(local->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(local->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(local->asBinder().get(), nullptr);
    EXPECT_FALSE(local->isRemote());
    EXPECT_EQ(local->play({}, 0, 0, 0).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(local->pause().getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(local->stop().getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(local->seekTo(0).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(local->setAmplitudeExt(0, 0).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(local->configStrengthForEffect(0, 0).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_FALSE(IVibratorExt::setDefaultImpl(nullptr));
    EXPECT_EQ(IVibratorExt::getDefaultImpl(), nullptr);
    // fromBinder of a null binder is empty; a local stub comes back as itself.
    EXPECT_EQ(IVibratorExt::fromBinder(ndk::SpAIBinder()), nullptr);
    // Only the six vibrator methods are needed: BnVibratorExt implements the version and hash
    // queries itself and marks them final.
    class Local : public BnVibratorExt {
        ScopedAStatus play(const std::vector<int32_t>&, int32_t, int64_t, int32_t) override {
            return ScopedAStatus::ok();
        }
        ScopedAStatus pause() override { return ScopedAStatus::ok(); }
        ScopedAStatus stop() override { return ScopedAStatus::ok(); }
        ScopedAStatus seekTo(int64_t) override { return ScopedAStatus::ok(); }
        ScopedAStatus setAmplitudeExt(float, int32_t) override { return ScopedAStatus::ok(); }
        ScopedAStatus configStrengthForEffect(int32_t, float) override {
            return ScopedAStatus::ok();
        }
    };
    auto stub = ndk::SharedRefBase::make<Local>();
    EXPECT_EQ(IVibratorExt::fromBinder(stub->asBinder()), stub);
    EXPECT_FALSE(stub->isRemote());
}

// A default implementation that answers stop itself.
class StoppingDefault : public IVibratorExtDefault {
  public:
    // 77 is a value the legacy server never sends, so seeing it proves that the answer came from
    // this object.
    ScopedAStatus stop() override { return ScopedAStatus::fromServiceSpecificError(77); }
};

// The legacy server knows pause alone. The same stop call is made before and after a default is
// set, to show that a proxy looks for the default at the time of the call and not when it is
// created.
TEST(VibratorExtFallback, OlderServerIsAnsweredByTheDefaultImplementation) {
    testsupport::ChildProcess server;
    ndk::SpAIBinder binder = start_server(&server, true);
    ASSERT_NE(binder.get(), nullptr) << server.stderr_text();
    std::shared_ptr<IVibratorExt> ext = IVibratorExt::fromBinder(binder);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->stop().getStatus(), STATUS_UNKNOWN_TRANSACTION);  // no default yet
    EXPECT_TRUE(ext->pause().isOk());                                // the server knows pause
    ASSERT_TRUE(IVibratorExt::setDefaultImpl(ndk::SharedRefBase::make<StoppingDefault>()));
    EXPECT_EQ(ext->stop().getServiceSpecificError(), 77);
    EXPECT_EQ(ext->seekTo(5).getStatus(), STATUS_UNKNOWN_TRANSACTION);  // the default's own -74
    int32_t version = -1;
    ASSERT_TRUE(ext->getInterfaceVersion(&version).isOk());
    // The server refuses the version query like any other unknown code, so the 0 comes from
    // IVibratorExtDefault.
    EXPECT_EQ(version, 0);
    // A single pause line shows that the fallback answers ran in this process and that pause
    // itself was not diverted.
    EXPECT_EQ(server.stdout_text(), "ready\nlegacy pause\n");
}

}  // namespace
