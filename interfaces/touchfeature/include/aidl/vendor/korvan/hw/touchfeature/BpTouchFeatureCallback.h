// Proxy of ITouchFeatureCallback: turns calls into transactions on a remote object.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeatureCallback.h>

#include <android/binder_ibinder.h>

#include <atomic>
#include <mutex>

namespace aidl::vendor::korvan::hw::touchfeature {

// Lets a process call a callback object that lives behind a binder, keeping the remote version and
// hash in per-proxy caches.
class KV_EXPORT BpTouchFeatureCallback : public ::ndk::BpCInterface<ITouchFeatureCallback> {
  public:
    explicit BpTouchFeatureCallback(const ::ndk::SpAIBinder& binder);
    ~BpTouchFeatureCallback() override;

    ::ndk::ScopedAStatus callback(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                  const std::vector<int32_t>& in_values,
                                  int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // -1 marks a version not yet known, as real ones count from 1.
    std::atomic<int32_t> _aidl_cached_version{-1};
    // Placeholder until a real hash is stored; guarded by the mutex below.
    std::string _aidl_cached_hash = "-1";
    // Needed because the string, unlike the version, cannot be atomic.
    std::mutex _aidl_cached_hash_mutex;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
