// The vibrator extension interface: playback controls and amplitude and per-effect strength
// settings, served by one process and called by others.
#pragma once

#include "kv_export.h"

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::hardware::vibratorfeature {

// Common base of the proxy, the stub and the default implementation, so a caller that got its
// pointer from fromBinder uses a remote and a local object in the same way.
class KV_EXPORT IVibratorExt : public ::ndk::ICInterface {
  public:
    static const char* descriptor;
    static const std::string hash;
    static constexpr int32_t version = 1;

    // The codes go over the wire as plain numbers. FIRST_CALL_TRANSACTION is 1, so the six methods
    // take 1 (play) to 6 (configStrengthForEffect); reordering them would make an already built
    // peer run the wrong method.
    static constexpr transaction_code_t TRANSACTION_play = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_pause = FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_stop = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_seekTo = FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_setAmplitudeExt = FIRST_CALL_TRANSACTION + 4;
    static constexpr transaction_code_t TRANSACTION_configStrengthForEffect =
            FIRST_CALL_TRANSACTION + 5;
    // The two queries about the interface itself sit at the top of the 24-bit code range, far from
    // the methods that are numbered upwards from 1.
    static constexpr transaction_code_t TRANSACTION_getInterfaceHash = 0xfffffe;
    static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = 0xffffff;

    IVibratorExt();
    ~IVibratorExt() override;

    // A null binder gives a null pointer. The binder of a stub in this process gives back that
    // same object, with no proxy between.
    static std::shared_ptr<IVibratorExt> fromBinder(const ::ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IVibratorExt>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IVibratorExt>* instance);
    // Returns false for a null impl and leaves the default unset.
    static bool setDefaultImpl(const std::shared_ptr<IVibratorExt>& impl);
    static const std::shared_ptr<IVibratorExt>& getDefaultImpl();

    virtual ::ndk::ScopedAStatus play(const std::vector<int32_t>& in_pattern, int32_t in_arg1,
                                      int64_t in_arg2, int32_t in_arg3) = 0;
    virtual ::ndk::ScopedAStatus pause() = 0;
    virtual ::ndk::ScopedAStatus stop() = 0;
    virtual ::ndk::ScopedAStatus seekTo(int64_t in_position) = 0;
    virtual ::ndk::ScopedAStatus setAmplitudeExt(float in_amplitude, int32_t in_arg) = 0;
    virtual ::ndk::ScopedAStatus configStrengthForEffect(int32_t in_effect, float in_strength) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    // Static, so one default serves the whole process: proxies made before it was set use it too
    // when their server does not know a code.
    static std::shared_ptr<IVibratorExt> default_impl;
};

// Answers the six vibrator methods with STATUS_UNKNOWN_TRANSACTION, and reports version 0 and an
// empty hash. A fallback derives from it and overrides just the methods it can serve; it has no
// binder of its own.
class KV_EXPORT IVibratorExtDefault : public IVibratorExt {
  public:
    ::ndk::ScopedAStatus play(const std::vector<int32_t>& in_pattern, int32_t in_arg1,
                              int64_t in_arg2, int32_t in_arg3) override;
    ::ndk::ScopedAStatus pause() override;
    ::ndk::ScopedAStatus stop() override;
    ::ndk::ScopedAStatus seekTo(int64_t in_position) override;
    ::ndk::ScopedAStatus setAmplitudeExt(float in_amplitude, int32_t in_arg) override;
    ::ndk::ScopedAStatus configStrengthForEffect(int32_t in_effect, float in_strength) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::hardware::vibratorfeature
