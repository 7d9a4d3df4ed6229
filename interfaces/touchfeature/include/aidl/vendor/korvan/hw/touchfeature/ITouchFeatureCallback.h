// The interface a client hands to the touch feature service to be called back.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::korvan::hw::touchfeature {

// Carries one call in the reverse direction, from the service back to a client that implements
// callback and hands the object over. The class holds what both ends must agree on: the
// descriptor, the hash, the version and the transaction codes. fromBinder and the two parcel
// functions turn a binder or parcel entry into a shared_ptr and back. ITouchFeatureCallbackDefault
// is a concrete implementation with no binder behind it.
class KV_EXPORT ITouchFeatureCallback : public ::ndk::ICInterface {
  public:
    static const char* descriptor;
    static const std::string hash;
    static constexpr int32_t version = 1;

    // FIRST_CALL_TRANSACTION is 1, so callback travels as code 1; renumbering it would break peers
    // already built with this value.
    static constexpr transaction_code_t TRANSACTION_callback = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_getInterfaceHash = 0xfffffe;
    static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = 0xffffff;

    ITouchFeatureCallback();
    ~ITouchFeatureCallback() override;

    static std::shared_ptr<ITouchFeatureCallback> fromBinder(const ::ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ITouchFeatureCallback>& instance);
    // Null is a legal value in a parcel and reads back as an empty pointer, so a null result alone
    // does not mean failure; check the returned status.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ITouchFeatureCallback>* instance);
    static bool setDefaultImpl(const std::shared_ptr<ITouchFeatureCallback>& impl);
    static const std::shared_ptr<ITouchFeatureCallback>& getDefaultImpl();

    virtual ::ndk::ScopedAStatus callback(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                          const std::vector<int32_t>& in_values,
                                          int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    // Static, so one default serves the whole process, whichever binder a proxy wraps.
    static std::shared_ptr<ITouchFeatureCallback> default_impl;
};

class KV_EXPORT ITouchFeatureCallbackDefault : public ITouchFeatureCallback {
  public:
    ::ndk::ScopedAStatus callback(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                  const std::vector<int32_t>& in_values,
                                  int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
