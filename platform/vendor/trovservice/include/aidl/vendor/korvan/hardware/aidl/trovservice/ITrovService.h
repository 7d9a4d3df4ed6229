// Client interface of the maker's signing service, as the secure element library calls it, and
// the stub base a (test) server implements. Only the two methods used here are declared; their
// transaction codes follow the service's declaration order (sign first, the fid query eleventh).
#pragma once

#include "kv_export.h"

#include <android/binder_interface_utils.h>
#include <kv_export.h>

#include <cstdint>
#include <memory>
#include <string>

namespace aidl::vendor::korvan::hardware::aidl::trovservice {

class KV_EXPORT ITrovService : public ::ndk::ICInterface {
  public:
    static const char* descriptor;

    static constexpr transaction_code_t TRANSACTION_sign = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_getFid = FIRST_CALL_TRANSACTION + 10;

    ITrovService();
    ~ITrovService() override;

    static std::shared_ptr<ITrovService> fromBinder(const ::ndk::SpAIBinder& binder);

    // Signs `text` with the key of `keyType`; the result is the signature as hexadecimal text.
    virtual ::ndk::ScopedAStatus sign(int32_t keyType, const std::string& text,
                                      std::string* _aidl_return) = 0;
    // The device's fid text.
    virtual ::ndk::ScopedAStatus getFid(std::string* _aidl_return) = 0;
};

class KV_EXPORT BnTrovService
    : public ::ndk::BnCInterface<ITrovService> {
  public:
    BnTrovService();
    ~BnTrovService() override;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

class KV_EXPORT BpTrovService
    : public ::ndk::BpCInterface<ITrovService> {
  public:
    explicit BpTrovService(const ::ndk::SpAIBinder& binder);
    ~BpTrovService() override;

    ::ndk::ScopedAStatus sign(int32_t keyType, const std::string& text,
                              std::string* _aidl_return) override;
    ::ndk::ScopedAStatus getFid(std::string* _aidl_return) override;
};

}  // namespace aidl::vendor::korvan::hardware::aidl::trovservice
