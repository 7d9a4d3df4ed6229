// Stub base of ITouchFeature: turns transactions into calls on a local object.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_ibinder.h>

namespace aidl::vendor::korvan::hw::touchfeature {

class KV_EXPORT BnTouchFeature : public ::ndk::BnCInterface<ITouchFeature> {
  public:
    BnTouchFeature();
    ~BnTouchFeature() override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
