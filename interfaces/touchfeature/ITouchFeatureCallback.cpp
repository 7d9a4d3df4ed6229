// ITouchFeatureCallback: binder class, statics, stub dispatch, proxy and default implementation.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeatureCallback.h>

#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>

#include "transaction_helpers.h"

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

// Carries the callback interface across binder in both directions. On the receiving side,
// onTransact unpacks the arguments, calls the local BnTouchFeatureCallback and packs its result.
// On the calling side, BpTouchFeatureCallback packs the same arguments in the same order and reads
// the result back, so a change to the argument list must be made at both ends together. The two
// sides meet in g_clazz: createBinder builds local binders from it, and fromBinder passes it on
// when a binder is turned into an interface pointer.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    std::shared_ptr<BnTouchFeatureCallback> impl = std::static_pointer_cast<BnTouchFeatureCallback>(
            ::ndk::ICInterface::asInterface(binder));
    // asInterface yields null once the local object is gone, which can happen while other
    // processes still hold its binder.
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    switch (code) {
        case ITouchFeatureCallback::TRANSACTION_callback: {
            // Starting at zero keeps result defined even if the implementation returns without
            // setting it.
            int32_t touchId = 0, mode = 0, value = 0, result = 0;
            std::vector<int32_t> values;
            // Each read advances the parcel position, so the order must match the writes in
            // BpTouchFeatureCallback::callback. After the first failure the later reads are
            // skipped and st keeps that error.
            binder_status_t st = AParcel_readInt32(in, &touchId);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &mode);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &value);
            if (st == STATUS_OK) st = ::ndk::AParcel_readVector(in, &values);
            // Leaves before the implementation is called, so it gets only fully read arguments. If
            // reading value fails, for example, values is still empty and that error becomes the
            // transaction status.
            if (st != STATUS_OK) return st;
            ::ndk::ScopedAStatus status = impl->callback(touchId, mode, value, values, &result);
            return internal::write_reply(out, status,
                                         [&](AParcel* p) { return AParcel_writeInt32(p, result); });
        }
        // This query and the version query below reach the stub's final overrides, so a derived
        // service class cannot change the answers.
        case ITouchFeatureCallback::TRANSACTION_getInterfaceHash: {
            std::string hash;
            ::ndk::ScopedAStatus status = impl->getInterfaceHash(&hash);
            return internal::write_reply(
                    out, status, [&](AParcel* p) { return ::ndk::AParcel_writeString(p, hash); });
        }
        case ITouchFeatureCallback::TRANSACTION_getInterfaceVersion: {
            int32_t version = 0;
            ::ndk::ScopedAStatus status = impl->getInterfaceVersion(&version);
            return internal::write_reply(
                    out, status, [&](AParcel* p) { return AParcel_writeInt32(p, version); });
        }
        default:
            // Tells the caller that this side does not know the code, as when the peer uses a
            // method added later.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Runs during static initialization, yet may read descriptor, which is defined further down: a
// pointer to a string literal is constant-initialized, before any dynamic initializer runs.
// Building descriptor at run time would break this.
AIBinder_Class* const g_clazz =
        ::ndk::ICInterface::defineClass(ITouchFeatureCallback::descriptor, onTransact);

}  // namespace

const char* ITouchFeatureCallback::descriptor =
        "vendor.korvan.hw.touchfeature.ITouchFeatureCallback";
const std::string ITouchFeatureCallback::hash = "ab48efdcde22f81670af9e623d52acee805393de";
// Stays null until setDefaultImpl succeeds; until then the proxy fallbacks below return nullopt.
std::shared_ptr<ITouchFeatureCallback> ITouchFeatureCallback::default_impl = nullptr;

ITouchFeatureCallback::ITouchFeatureCallback() = default;
ITouchFeatureCallback::~ITouchFeatureCallback() = default;

std::shared_ptr<ITouchFeatureCallback> ITouchFeatureCallback::fromBinder(
        const ::ndk::SpAIBinder& binder) {
    return internal::from_binder<ITouchFeatureCallback, BpTouchFeatureCallback>(binder, g_clazz);
}

binder_status_t ITouchFeatureCallback::writeToParcel(
        AParcel* parcel, const std::shared_ptr<ITouchFeatureCallback>& instance) {
    return internal::write_interface(parcel, instance);
}

binder_status_t ITouchFeatureCallback::readFromParcel(
        const AParcel* parcel, std::shared_ptr<ITouchFeatureCallback>* instance) {
    return internal::read_interface(parcel, instance);
}

// Null is refused, so a default can be replaced by a later call but not cleared.
bool ITouchFeatureCallback::setDefaultImpl(const std::shared_ptr<ITouchFeatureCallback>& impl) {
    if (!impl) return false;
    default_impl = impl;
    return true;
}

// Returns a reference to the static itself, so a later setDefaultImpl shows through it; copy the
// pointer to keep one particular object.
const std::shared_ptr<ITouchFeatureCallback>& ITouchFeatureCallback::getDefaultImpl() {
    return default_impl;
}

// Stub.

BnTouchFeatureCallback::BnTouchFeatureCallback() = default;
BnTouchFeatureCallback::~BnTouchFeatureCallback() = default;

::ndk::SpAIBinder BnTouchFeatureCallback::createBinder() {
    // Stores this as the binder's user data, which is how onTransact finds its way back to the
    // object.
    AIBinder* binder = AIBinder_new(g_clazz, static_cast<void*>(this));
    // Has to happen before the binder is handed to another process, since stability is part of
    // what gets checked when it is sent.
    AIBinder_markVintfStability(binder);
    // SpAIBinder takes over the reference that AIBinder_new returned, so no extra decStrong is
    // needed here.
    return ::ndk::SpAIBinder(binder);
}

::ndk::ScopedAStatus BnTouchFeatureCallback::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = ITouchFeatureCallback::version;
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus BnTouchFeatureCallback::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = ITouchFeatureCallback::hash;
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

// Proxy.

BpTouchFeatureCallback::BpTouchFeatureCallback(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpTouchFeatureCallback::~BpTouchFeatureCallback() = default;

::ndk::ScopedAStatus BpTouchFeatureCallback::callback(int32_t in_touchId, int32_t in_mode,
                                                      int32_t in_value,
                                                      const std::vector<int32_t>& in_values,
                                                      int32_t* _aidl_return) {
    // The three lambdas write the arguments, read the reply and offer a fallback. They capture
    // this method's parameters by reference, so they are valid only until it returns.
    return internal::proxy_call(
            asBinder(), TRANSACTION_callback,
            [&](AParcel* in) {
                // Same order as the reads in onTransact; the first failed write stops the rest and
                // is returned.
                binder_status_t st = AParcel_writeInt32(in, in_touchId);
                if (st == STATUS_OK) st = AParcel_writeInt32(in, in_mode);
                if (st == STATUS_OK) st = AParcel_writeInt32(in, in_value);
                if (st == STATUS_OK) st = ::ndk::AParcel_writeVector(in, in_values);
                return st;
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            [&]() -> std::optional<::ndk::ScopedAStatus> {
                // nullopt means that there is no default to ask, which differs from a default that
                // was asked and returned an error.
                if (!getDefaultImpl()) return std::nullopt;
                return getDefaultImpl()->callback(in_touchId, in_mode, in_value, in_values,
                                                  _aidl_return);
            });
}

::ndk::ScopedAStatus BpTouchFeatureCallback::getInterfaceVersion(int32_t* _aidl_return) {
    // The cache belongs to this proxy object, so two proxies for the same remote each keep their
    // own.
    return internal::cached_version(asBinder(), TRANSACTION_getInterfaceVersion,
                                    _aidl_cached_version, _aidl_return,
                                    [&]() -> std::optional<::ndk::ScopedAStatus> {
                                        if (!getDefaultImpl()) return std::nullopt;
                                        return getDefaultImpl()->getInterfaceVersion(_aidl_return);
                                    });
}

::ndk::ScopedAStatus BpTouchFeatureCallback::getInterfaceHash(std::string* _aidl_return) {
    // The mutex goes along with the string because, unlike the version, a std::string cannot be
    // held in an atomic.
    return internal::cached_hash(asBinder(), TRANSACTION_getInterfaceHash, _aidl_cached_hash_mutex,
                                 _aidl_cached_hash, _aidl_return,
                                 [&]() -> std::optional<::ndk::ScopedAStatus> {
                                     if (!getDefaultImpl()) return std::nullopt;
                                     return getDefaultImpl()->getInterfaceHash(_aidl_return);
                                 });
}

// Default implementation.

::ndk::ScopedAStatus ITouchFeatureCallbackDefault::callback(int32_t, int32_t, int32_t,
                                                            const std::vector<int32_t>&, int32_t*) {
    // Leaves the output parameter untouched, so callers must check the status before using the
    // result.
    return ::ndk::ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

::ndk::ScopedAStatus ITouchFeatureCallbackDefault::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = 0;
    // Reports success, unlike callback(), so the status alone does not reveal that a default
    // answered; the version 0 does.
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus ITouchFeatureCallbackDefault::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = "";
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder ITouchFeatureCallbackDefault::asBinder() {
    // There is no binder behind this object, so the pointer is null and other processes cannot
    // reach it.
    return ::ndk::SpAIBinder();
}

bool ITouchFeatureCallbackDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
