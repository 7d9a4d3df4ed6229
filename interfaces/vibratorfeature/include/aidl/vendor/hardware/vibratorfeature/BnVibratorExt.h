// Stub base of IVibratorExt: turns transactions into calls on a local object.
#pragma once

#include <aidl/vendor/hardware/vibratorfeature/IVibratorExt.h>

#include <android/binder_ibinder.h>

namespace aidl::vendor::hardware::vibratorfeature {

class KV_EXPORT BnVibratorExt
    : public ::ndk::BnCInterface<IVibratorExt> {
  public:
    BnVibratorExt();
    ~BnVibratorExt() override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::hardware::vibratorfeature
