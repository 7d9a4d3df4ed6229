// Proxy of IVibratorExt: turns calls into transactions on a remote object.
#pragma once

#include "kv_export.h"

#include <aidl/vendor/hardware/vibratorfeature/IVibratorExt.h>

#include <android/binder_ibinder.h>

#include <atomic>
#include <mutex>

namespace aidl::vendor::hardware::vibratorfeature {

// Client side of the interface. The interface version and hash are fetched from the server once
// per proxy and then answered from the two caches below, without another transaction.
class KV_EXPORT BpVibratorExt
    : public ::ndk::BpCInterface<IVibratorExt> {
  public:
    explicit BpVibratorExt(const ::ndk::SpAIBinder& binder);
    ~BpVibratorExt() override;

    ::ndk::ScopedAStatus play(const std::vector<int32_t>& in_pattern, int32_t in_arg1,
                              int64_t in_arg2, int32_t in_arg3) override;
    ::ndk::ScopedAStatus pause() override;
    ::ndk::ScopedAStatus stop() override;
    ::ndk::ScopedAStatus seekTo(int64_t in_position) override;
    ::ndk::ScopedAStatus setAmplitudeExt(float in_amplitude, int32_t in_arg) override;
    ::ndk::ScopedAStatus configStrengthForEffect(int32_t in_effect, float in_strength) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // Starts at -1, which differs from the real version 1 and from the 0 of IVibratorExtDefault,
    // so it can mark a version not yet fetched.
    std::atomic<int32_t> _aidl_cached_version{-1};
    std::string _aidl_cached_hash = "-1";
    // Guards the cached hash: a std::string, unlike the atomic version, cannot be read while
    // another thread assigns it.
    std::mutex _aidl_cached_hash_mutex;
};

}  // namespace aidl::vendor::hardware::vibratorfeature
