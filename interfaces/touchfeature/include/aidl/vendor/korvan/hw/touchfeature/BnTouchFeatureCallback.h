// Stub base of ITouchFeatureCallback: turns transactions into calls on a local object.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeatureCallback.h>

#include <android/binder_ibinder.h>

namespace aidl::vendor::korvan::hw::touchfeature {

class KV_EXPORT BnTouchFeatureCallback : public ::ndk::BnCInterface<ITouchFeatureCallback> {
  public:
    BnTouchFeatureCallback();
    ~BnTouchFeatureCallback() override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
