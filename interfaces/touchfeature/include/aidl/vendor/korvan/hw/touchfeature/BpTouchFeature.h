// Proxy of ITouchFeature: turns calls into transactions on a remote object.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_ibinder.h>

#include <atomic>
#include <mutex>

namespace aidl::vendor::korvan::hw::touchfeature {

class KV_EXPORT BpTouchFeature : public ::ndk::BpCInterface<ITouchFeature> {
  public:
    // Explicit, so that a bare binder is not silently converted into a proxy; fromBinder in the
    // interface is the usual way to obtain one.
    explicit BpTouchFeature(const ::ndk::SpAIBinder& binder);
    ~BpTouchFeature() override;

    ::ndk::ScopedAStatus getModeCurValue(int32_t in_touchId, int32_t in_mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeDefaultValue(int32_t in_touchId, int32_t in_mode,
                                             int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeMaxValue(int32_t in_touchId, int32_t in_mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeMinValue(int32_t in_touchId, int32_t in_mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeValue(int32_t in_touchId, int32_t in_mode,
                                      std::vector<int32_t>* _aidl_return) override;
    ::ndk::ScopedAStatus getTouchEvent(std::string* _aidl_return) override;
    ::ndk::ScopedAStatus modeReset(int32_t in_touchId, int32_t in_mode,
                                   int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setModeLongValue(int32_t in_touchId, int32_t in_mode, int32_t in_valueLen,
                                          const std::vector<int32_t>& in_value,
                                          int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setModeValue(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                      int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeCurValueString(int32_t in_touchId, int32_t in_mode,
                                               std::string* _aidl_return) override;
    ::ndk::ScopedAStatus getModeWhiteList(int32_t in_id, const std::vector<int32_t>& in_idList,
                                          std::string* _aidl_return) override;
    ::ndk::ScopedAStatus registerCallback(int32_t in_touchId,
                                          const std::shared_ptr<ITouchFeatureCallback>& in_callback,
                                          const std::string& in_clientName,
                                          int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus unregisterCallback(
            int32_t in_touchId, const std::shared_ptr<ITouchFeatureCallback>& in_callback,
            const std::string& in_clientName, int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // Starts at -1, which cannot be mistaken for a real version, as AIDL versions count from 1. It
    // is atomic because several threads may use one proxy at once.
    std::atomic<int32_t> _aidl_cached_version{-1};
    // Holds the text "-1" until a real hash replaces it. Access it only with the mutex below held,
    // since a string cannot be read while another thread assigns it.
    std::string _aidl_cached_hash = "-1";
    // Guards only the cached hash; the version relies on its atomic instead.
    std::mutex _aidl_cached_hash_mutex;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
