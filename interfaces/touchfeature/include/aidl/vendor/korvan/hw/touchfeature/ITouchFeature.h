// The touch feature interface: framework clients read and set touch modes through it.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeatureCallback.h>

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::korvan::hw::touchfeature {

// Defines the contract that the stub BnTouchFeature and the proxy BpTouchFeature both implement,
// so clients work the same way with a local or a remote object. Every operation returns a binder
// status and delivers its value through the last pointer, which makes transport or service errors
// distinct from the value itself. The static members supply the identity, the transaction codes,
// the conversions to and from binders and parcels, and a process-wide default. Signatures, codes
// and descriptor form the wire format, so peers built separately depend on them staying unchanged.
class KV_EXPORT ITouchFeature : public ::ndk::ICInterface {
  public:
    // Names the interface to binder; both ends must use the same text for a binder to be accepted
    // as this type.
    static const char* descriptor;
    // Not constexpr like the version, because it is a std::string; it needs one definition in a
    // source file.
    static const std::string hash;
    static constexpr int32_t version = 1;

    // Codes are FIRST_CALL_TRANSACTION, which is 1, plus the method's position: this one is 1 and
    // getModeValue, at offset 4, is 5. Renumbering or reordering would make an already built peer
    // call the wrong method.
    static constexpr transaction_code_t TRANSACTION_getModeCurValue = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_getModeDefaultValue =
            FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_getModeMaxValue = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_getModeMinValue = FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_getModeValue = FIRST_CALL_TRANSACTION + 4;
    static constexpr transaction_code_t TRANSACTION_getTouchEvent = FIRST_CALL_TRANSACTION + 5;
    static constexpr transaction_code_t TRANSACTION_modeReset = FIRST_CALL_TRANSACTION + 6;
    static constexpr transaction_code_t TRANSACTION_setModeLongValue = FIRST_CALL_TRANSACTION + 7;
    static constexpr transaction_code_t TRANSACTION_setModeValue = FIRST_CALL_TRANSACTION + 8;
    static constexpr transaction_code_t TRANSACTION_getModeCurValueString =
            FIRST_CALL_TRANSACTION + 9;
    static constexpr transaction_code_t TRANSACTION_getModeWhiteList = FIRST_CALL_TRANSACTION + 10;
    static constexpr transaction_code_t TRANSACTION_registerCallback = FIRST_CALL_TRANSACTION + 11;
    // The highest ordinary code, 13. A further method would take offset 13 so that the existing
    // codes stay as they are.
    static constexpr transaction_code_t TRANSACTION_unregisterCallback =
            FIRST_CALL_TRANSACTION + 12;
    // This code and the next sit at the very top of binder's user range, whose last value is
    // 0xffffff, so methods numbered upward from 1 do not run into them.
    static constexpr transaction_code_t TRANSACTION_getInterfaceHash = 0xfffffe;
    static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = 0xffffff;

    ITouchFeature();
    // The only virtual function declared here that is not pure, so the source file that defines it
    // is also where compilers using the Itanium C++ ABI emit the vtable.
    ~ITouchFeature() override;

    // Static, because the caller has only a binder and no interface object yet.
    static std::shared_ptr<ITouchFeature> fromBinder(const ::ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ITouchFeature>& instance);
    // The interface pointer comes back through instance, while the return value carries only the
    // parcel status.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ITouchFeature>* instance);
    static bool setDefaultImpl(const std::shared_ptr<ITouchFeature>& impl);
    // Returns a reference rather than a copy; copy the shared_ptr to keep the object alive
    // independently.
    static const std::shared_ptr<ITouchFeature>& getDefaultImpl();

    // This and the next three getters share one signature, so swapping two of them by mistake
    // compiles without complaint; only the name and the transaction code tell them apart.
    virtual ::ndk::ScopedAStatus getModeCurValue(int32_t in_touchId, int32_t in_mode,
                                                 int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getModeDefaultValue(int32_t in_touchId, int32_t in_mode,
                                                     int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getModeMaxValue(int32_t in_touchId, int32_t in_mode,
                                                 int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getModeMinValue(int32_t in_touchId, int32_t in_mode,
                                                 int32_t* _aidl_return) = 0;
    // Delivers a whole vector, where the getters above deliver a single int32.
    virtual ::ndk::ScopedAStatus getModeValue(int32_t in_touchId, int32_t in_mode,
                                              std::vector<int32_t>* _aidl_return) = 0;
    // Takes no touchId or mode, so the request carries no arguments.
    virtual ::ndk::ScopedAStatus getTouchEvent(std::string* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus modeReset(int32_t in_touchId, int32_t in_mode,
                                           int32_t* _aidl_return) = 0;
    // in_valueLen is sent beside a vector that already carries its own size, so the two are
    // independent inputs: a length of 2 with the values {1, 2, 3} can arrive, and an
    // implementation must not take them to agree.
    virtual ::ndk::ScopedAStatus setModeLongValue(int32_t in_touchId, int32_t in_mode,
                                                  int32_t in_valueLen,
                                                  const std::vector<int32_t>& in_value,
                                                  int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus setModeValue(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                              int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getModeCurValueString(int32_t in_touchId, int32_t in_mode,
                                                       std::string* _aidl_return) = 0;
    // Takes a list of ids in one call but returns a single string for all of them.
    virtual ::ndk::ScopedAStatus getModeWhiteList(int32_t in_id,
                                                  const std::vector<int32_t>& in_idList,
                                                  std::string* _aidl_return) = 0;
    // The int32 result is separate from the status: an OK status says that the call completed, not
    // what the value means.
    virtual ::ndk::ScopedAStatus registerCallback(
            int32_t in_touchId, const std::shared_ptr<ITouchFeatureCallback>& in_callback,
            const std::string& in_clientName, int32_t* _aidl_return) = 0;
    // Takes the same arguments as registerCallback, so a client should keep both the callback
    // pointer and the name it registered with.
    virtual ::ndk::ScopedAStatus unregisterCallback(
            int32_t in_touchId, const std::shared_ptr<ITouchFeatureCallback>& in_callback,
            const std::string& in_clientName, int32_t* _aidl_return) = 0;
    // BnTouchFeature overrides this and the hash getter as final, so a service built on the stub
    // implements only the methods above.
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    // Static, so a single default is shared by all users of the interface in the process rather
    // than set per proxy.
    static std::shared_ptr<ITouchFeature> default_impl;
};

// A concrete class with no binder machinery of its own. Because it overrides every pure method, a
// fallback for setDefaultImpl can derive from it and replace only the calls it cares about.
class KV_EXPORT ITouchFeatureDefault : public ITouchFeature {
  public:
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
    ::ndk::SpAIBinder asBinder() override;
    // This and asBinder have to be overridden here because the class derives directly from the
    // interface, not from BnCInterface or BpCInterface, which would supply them.
    bool isRemote() override;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
