// ITouchFeature: binder class, statics, stub dispatch, proxy and default implementation.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/BpTouchFeature.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>

#include "transaction_helpers.h"

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

using ::ndk::ScopedAStatus;

// Gives the reply lambda of the stub a plain function for an int result.
binder_status_t write_int(AParcel* p, int32_t v) {
    return AParcel_writeInt32(p, v);
}

// Reads the inputs of codes 1-4, 7 and 10: touch id, mode.
binder_status_t read_id_mode(const AParcel* in, int32_t* touchId, int32_t* mode) {
    // The order must be the one write_id_mode uses on the proxy side, since a parcel carries
    // values without names. After a failed first read, mode is not read and the error is returned.
    binder_status_t st = AParcel_readInt32(in, touchId);
    return st == STATUS_OK ? AParcel_readInt32(in, mode) : st;
}

// Reads the inputs of codes 12 and 13: touch id, callback binder (may be null), client name.
binder_status_t read_callback_args(const AParcel* in, int32_t* touchId,
                                   std::shared_ptr<ITouchFeatureCallback>* cb, std::string* name) {
    // Mirrors write_callback_args field by field. Each step runs only if the one before succeeded,
    // so the first error is the one reported.
    binder_status_t st = AParcel_readInt32(in, touchId);
    if (st == STATUS_OK) st = ITouchFeatureCallback::readFromParcel(in, cb);
    if (st == STATUS_OK) st = ::ndk::AParcel_readString(in, name);
    return st;
}

// The int-returning methods that take (touch id, mode), by code.
using IdModeMethod = ScopedAStatus (ITouchFeature::*)(int32_t, int32_t, int32_t*);
// Maps a transaction code to the interface method behind it. The stub uses it to call the
// implementation and call_id_mode uses it to call the default implementation, so both sides agree
// on what a code means.
IdModeMethod id_mode_method(transaction_code_t code) {
    switch (code) {
        case ITouchFeature::TRANSACTION_getModeCurValue:
            return &ITouchFeature::getModeCurValue;
        case ITouchFeature::TRANSACTION_getModeDefaultValue:
            return &ITouchFeature::getModeDefaultValue;
        case ITouchFeature::TRANSACTION_getModeMaxValue:
            return &ITouchFeature::getModeMaxValue;
        case ITouchFeature::TRANSACTION_getModeMinValue:
            return &ITouchFeature::getModeMinValue;
        case ITouchFeature::TRANSACTION_modeReset:
            return &ITouchFeature::modeReset;
        default:
            // Callers use the result without a check, so they may pass only the five codes above.
            // A new method of this shape needs a case here as well as in onTransact.
            return nullptr;
    }
}

// Entry point for incoming calls. Each case reads its inputs in the order the proxy wrote them,
// calls the implementation, and replies with the status followed by the result. An input that
// cannot be read ends the call with the parcel's error before the implementation is reached, and
// then no status header is written.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    // The static cast relies on createBinder, where binders of this class are made with a
    // BnTouchFeature behind them. Holding the shared_ptr keeps the object alive until the call is
    // done.
    std::shared_ptr<BnTouchFeature> impl =
            std::static_pointer_cast<BnTouchFeature>(::ndk::ICInterface::asInterface(binder));
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    // A result is sent only with an OK status. When the method fails, the proxy gets the status
    // alone and the value passed here is dropped.
    auto reply_int = [&](const ScopedAStatus& status, int32_t result) {
        return internal::write_reply(out, status, [&](AParcel* p) { return write_int(p, result); });
    };
    auto reply_string = [&](const ScopedAStatus& status, const std::string& result) {
        return internal::write_reply(
                out, status, [&](AParcel* p) { return ::ndk::AParcel_writeString(p, result); });
    };
    // Shared by the cases below. Starting at 0 means that a method which reports OK without
    // setting its result sends 0 and not an indeterminate value.
    int32_t touchId = 0, mode = 0, result = 0;
    binder_status_t st = STATUS_OK;
    switch (code) {
        case ITouchFeature::TRANSACTION_getModeCurValue:
        case ITouchFeature::TRANSACTION_getModeDefaultValue:
        case ITouchFeature::TRANSACTION_getModeMaxValue:
        case ITouchFeature::TRANSACTION_getModeMinValue:
        case ITouchFeature::TRANSACTION_modeReset: {
            if ((st = read_id_mode(in, &touchId, &mode)) != STATUS_OK) return st;
            // The call goes through a member pointer of the interface, so the override in the
            // implementation is the one that runs.
            ScopedAStatus status = ((*impl).*id_mode_method(code))(touchId, mode, &result);
            return reply_int(status, result);
        }
        case ITouchFeature::TRANSACTION_getModeValue: {
            if ((st = read_id_mode(in, &touchId, &mode)) != STATUS_OK) return st;
            // Stays empty if the method adds nothing, and an empty vector is then sent as the
            // result.
            std::vector<int32_t> values;
            ScopedAStatus status = impl->getModeValue(touchId, mode, &values);
            return internal::write_reply(
                    out, status, [&](AParcel* p) { return ::ndk::AParcel_writeVector(p, values); });
        }
        case ITouchFeature::TRANSACTION_getTouchEvent: {
            std::string text;
            ScopedAStatus status = impl->getTouchEvent(&text);
            return reply_string(status, text);
        }
        case ITouchFeature::TRANSACTION_setModeLongValue: {
            // The count travels as an int of its own ahead of the vector, which carries its own
            // length in the parcel. Both are handed on as they were received.
            int32_t count = 0;
            std::vector<int32_t> values;
            st = read_id_mode(in, &touchId, &mode);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &count);
            if (st == STATUS_OK) st = ::ndk::AParcel_readVector(in, &values);
            if (st != STATUS_OK) return st;
            ScopedAStatus status = impl->setModeLongValue(touchId, mode, count, values, &result);
            return reply_int(status, result);
        }
        case ITouchFeature::TRANSACTION_setModeValue: {
            int32_t value = 0;
            // Expects three ints in the order touch id, mode, value.
            st = read_id_mode(in, &touchId, &mode);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &value);
            if (st != STATUS_OK) return st;
            ScopedAStatus status = impl->setModeValue(touchId, mode, value, &result);
            return reply_int(status, result);
        }
        case ITouchFeature::TRANSACTION_getModeCurValueString: {
            // Takes the same inputs as the group at the top but answers with text, so it cannot go
            // through id_mode_method, whose methods return an int.
            if ((st = read_id_mode(in, &touchId, &mode)) != STATUS_OK) return st;
            std::string text;
            ScopedAStatus status = impl->getModeCurValueString(touchId, mode, &text);
            return reply_string(status, text);
        }
        case ITouchFeature::TRANSACTION_getModeWhiteList: {
            // Unlike its neighbours this call has no mode: one id is followed directly by the
            // list.
            int32_t id = 0;
            std::vector<int32_t> ids;
            st = AParcel_readInt32(in, &id);
            if (st == STATUS_OK) st = ::ndk::AParcel_readVector(in, &ids);
            if (st != STATUS_OK) return st;
            std::string text;
            ScopedAStatus status = impl->getModeWhiteList(id, ids, &text);
            return reply_string(status, text);
        }
        case ITouchFeature::TRANSACTION_registerCallback:
        case ITouchFeature::TRANSACTION_unregisterCallback: {
            std::shared_ptr<ITouchFeatureCallback> cb;
            std::string name;
            if ((st = read_callback_args(in, &touchId, &cb, &name)) != STATUS_OK) return st;
            // Both calls have the same inputs and the same reply, so the code alone decides which
            // one is made.
            ScopedAStatus status = code == ITouchFeature::TRANSACTION_registerCallback
                                           ? impl->registerCallback(touchId, cb, name, &result)
                                           : impl->unregisterCallback(touchId, cb, name, &result);
            return reply_int(status, result);
        }
        // Answered by BnTouchFeature itself unless a subclass overrides it; the same holds for the
        // version below.
        case ITouchFeature::TRANSACTION_getInterfaceHash: {
            std::string hash;
            ScopedAStatus status = impl->getInterfaceHash(&hash);
            return reply_string(status, hash);
        }
        case ITouchFeature::TRANSACTION_getInterfaceVersion: {
            int32_t version = 0;
            ScopedAStatus status = impl->getInterfaceVersion(&version);
            return reply_int(status, version);
        }
        default:
            // This status is what proxy_call looks for to turn to the default implementation. It
            // lets a newer client work with a service that does not know a method.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Created while the library's statics are initialised, although descriptor is defined further
// down. That works because descriptor is a pointer to a literal and so is set before any
// initialiser that runs code. The same class object serves createBinder and fromBinder, which must
// agree on it.
AIBinder_Class* const g_clazz =
        ::ndk::ICInterface::defineClass(ITouchFeature::descriptor, onTransact);

}  // namespace

// Identifies the interface across processes. Client and service need the identical string,
// otherwise associating the class fails and fromBinder returns an empty pointer.
const char* ITouchFeature::descriptor = "vendor.korvan.hw.touchfeature.ITouchFeature";
// Returned as it stands by the stub's getInterfaceHash; nothing in the dispatch depends on its
// content.
const std::string ITouchFeature::hash = "ab48efdcde22f81670af9e623d52acee805393de";
// One default implementation shared by all proxies that use this library. It is consulted only
// after a call came back as an unknown transaction.
std::shared_ptr<ITouchFeature> ITouchFeature::default_impl = nullptr;

ITouchFeature::ITouchFeature() = default;
ITouchFeature::~ITouchFeature() = default;

// Associates the binder with g_clazz and returns the local object when the service lives in this
// process. Calls then go straight to it, without a parcel and without the fallback.
std::shared_ptr<ITouchFeature> ITouchFeature::fromBinder(const ::ndk::SpAIBinder& binder) {
    return internal::from_binder<ITouchFeature, BpTouchFeature>(binder, g_clazz);
}

// An empty instance is written as a null binder, not refused.
binder_status_t ITouchFeature::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<ITouchFeature>& instance) {
    return internal::write_interface(parcel, instance);
}

// A null binder in the parcel succeeds and sets *instance to an empty pointer, so callers have to
// check the pointer as well as the status.
binder_status_t ITouchFeature::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<ITouchFeature>* instance) {
    return internal::read_interface(parcel, instance);
}

// An empty pointer is refused, so a default can be replaced by another but not removed again. The
// assignment takes no lock, so the default should be in place before proxies are used from several
// threads.
bool ITouchFeature::setDefaultImpl(const std::shared_ptr<ITouchFeature>& impl) {
    if (!impl) return false;
    default_impl = impl;
    return true;
}

// Returns the static itself and not a copy, so a reference kept by the caller shows the value of a
// later setDefaultImpl.
const std::shared_ptr<ITouchFeature>& ITouchFeature::getDefaultImpl() {
    return default_impl;
}

// Stub.

BnTouchFeature::BnTouchFeature() = default;
BnTouchFeature::~BnTouchFeature() = default;

::ndk::SpAIBinder BnTouchFeature::createBinder() {
    // The this pointer becomes the binder's user data, from which asInterface finds the object
    // again in onTransact.
    AIBinder* binder = AIBinder_new(g_clazz, static_cast<void*>(this));
    // Has to happen before the binder is handed to another process. It declares the interface
    // stable enough to be used between the system and vendor partitions.
    AIBinder_markVintfStability(binder);
    // Takes over the reference that AIBinder_new returned, so no extra release is needed.
    return ::ndk::SpAIBinder(binder);
}

// Answers from the constant compiled into the service. A proxy asks for it through a transaction
// and so learns the version of the other side, not its own.
ScopedAStatus BnTouchFeature::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = ITouchFeature::version;
    return ScopedAStatus(AStatus_newOk());
}

ScopedAStatus BnTouchFeature::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = ITouchFeature::hash;
    return ScopedAStatus(AStatus_newOk());
}

// Proxy.

namespace {

// Proxy call of a method taking (touch id, mode) and answering an int32.
ScopedAStatus call_id_mode(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                           int32_t touchId, int32_t mode, int32_t* _aidl_return) {
    // The lambdas capture by reference, which is valid because proxy_call runs them before it
    // returns and keeps none of them.
    return internal::proxy_call(
            binder, code,
            [&](AParcel* in) {
                // Has to match read_id_mode, which the stub uses for these codes.
                binder_status_t st = AParcel_writeInt32(in, touchId);
                return st == STATUS_OK ? AParcel_writeInt32(in, mode) : st;
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            [&]() -> std::optional<ScopedAStatus> {
                const std::shared_ptr<ITouchFeature>& d = ITouchFeature::getDefaultImpl();
                // An empty optional tells proxy_call that nobody answered, and the caller then
                // gets the original unknown transaction status.
                if (!d) return std::nullopt;
                // The code that was sent also selects the method of the default implementation, so
                // the two cannot drift apart.
                return ((*d).*id_mode_method(code))(touchId, mode, _aidl_return);
            });
}

// The writing half of read_id_mode; a change to the order or the types has to be made in both.
binder_status_t write_id_mode(AParcel* in, int32_t touchId, int32_t mode) {
    binder_status_t st = AParcel_writeInt32(in, touchId);
    return st == STATUS_OK ? AParcel_writeInt32(in, mode) : st;
}

// The writing half of read_callback_args. The callback travels as a binder between the id and the
// name.
binder_status_t write_callback_args(AParcel* in, int32_t touchId,
                                    const std::shared_ptr<ITouchFeatureCallback>& cb,
                                    const std::string& name) {
    binder_status_t st = AParcel_writeInt32(in, touchId);
    if (st == STATUS_OK) st = ITouchFeatureCallback::writeToParcel(in, cb);
    if (st == STATUS_OK) st = ::ndk::AParcel_writeString(in, name);
    return st;
}

// Builds the fallback argument of proxy_call for one method. The call is passed as text and
// expanded behind d->, so it names the method and uses the local variables of the place where the
// macro stands. The commas between its arguments lie inside parentheses, so the call still counts
// as a single macro argument.
#define KV_DEFAULT_OR_NOTHING(call)                                                \
    [&]() -> std::optional<ScopedAStatus> {                                        \
        const std::shared_ptr<ITouchFeature>& d = ITouchFeature::getDefaultImpl(); \
        if (!d) return std::nullopt;                                               \
        return d->call;                                                            \
    }

}  // namespace

// The base class keeps the binder, and asBinder returns it in every call below.
BpTouchFeature::BpTouchFeature(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpTouchFeature::~BpTouchFeature() = default;

// The code passed here does two jobs: it selects the case in the remote stub and the method of the
// default implementation. The next three methods and modeReset differ from this one only in that
// code.
ScopedAStatus BpTouchFeature::getModeCurValue(int32_t in_touchId, int32_t in_mode,
                                              int32_t* _aidl_return) {
    return call_id_mode(asBinder(), TRANSACTION_getModeCurValue, in_touchId, in_mode, _aidl_return);
}

ScopedAStatus BpTouchFeature::getModeDefaultValue(int32_t in_touchId, int32_t in_mode,
                                                  int32_t* _aidl_return) {
    return call_id_mode(asBinder(), TRANSACTION_getModeDefaultValue, in_touchId, in_mode,
                        _aidl_return);
}

ScopedAStatus BpTouchFeature::getModeMaxValue(int32_t in_touchId, int32_t in_mode,
                                              int32_t* _aidl_return) {
    return call_id_mode(asBinder(), TRANSACTION_getModeMaxValue, in_touchId, in_mode, _aidl_return);
}

ScopedAStatus BpTouchFeature::getModeMinValue(int32_t in_touchId, int32_t in_mode,
                                              int32_t* _aidl_return) {
    return call_id_mode(asBinder(), TRANSACTION_getModeMinValue, in_touchId, in_mode, _aidl_return);
}

// Goes to proxy_call directly because the reply is a vector, while call_id_mode reads only an int.
ScopedAStatus BpTouchFeature::getModeValue(int32_t in_touchId, int32_t in_mode,
                                           std::vector<int32_t>* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_getModeValue,
            [&](AParcel* in) { return write_id_mode(in, in_touchId, in_mode); },
            [&](const AParcel* out) { return ::ndk::AParcel_readVector(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(getModeValue(in_touchId, in_mode, _aidl_return)));
}

// There are no arguments to write, and the stub reads none for this code.
ScopedAStatus BpTouchFeature::getTouchEvent(std::string* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_getTouchEvent, internal::no_inputs,
            [&](const AParcel* out) { return ::ndk::AParcel_readString(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(getTouchEvent(_aidl_return)));
}

// Its inputs and its reply have the same shape as those of the getters, which is why the shared
// helper can carry it.
ScopedAStatus BpTouchFeature::modeReset(int32_t in_touchId, int32_t in_mode,
                                        int32_t* _aidl_return) {
    return call_id_mode(asBinder(), TRANSACTION_modeReset, in_touchId, in_mode, _aidl_return);
}

// in_valueLen is sent as the caller gave it and is not derived from in_value, so the caller is
// responsible for making them agree.
ScopedAStatus BpTouchFeature::setModeLongValue(int32_t in_touchId, int32_t in_mode,
                                               int32_t in_valueLen,
                                               const std::vector<int32_t>& in_value,
                                               int32_t* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_setModeLongValue,
            [&](AParcel* in) {
                binder_status_t st = write_id_mode(in, in_touchId, in_mode);
                // The count goes before the vector, the order in which the stub reads them.
                if (st == STATUS_OK) st = AParcel_writeInt32(in, in_valueLen);
                if (st == STATUS_OK) st = ::ndk::AParcel_writeVector(in, in_value);
                return st;
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(
                    setModeLongValue(in_touchId, in_mode, in_valueLen, in_value, _aidl_return)));
}

// Adds the value as a third int behind touch id and mode. The int that comes back is the result of
// the remote method and is separate from the returned status, so callers need to look at both.
ScopedAStatus BpTouchFeature::setModeValue(int32_t in_touchId, int32_t in_mode, int32_t in_value,
                                           int32_t* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_setModeValue,
            [&](AParcel* in) {
                binder_status_t st = write_id_mode(in, in_touchId, in_mode);
                return st == STATUS_OK ? AParcel_writeInt32(in, in_value) : st;
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(setModeValue(in_touchId, in_mode, in_value, _aidl_return)));
}

// Shares its inputs with getModeCurValue but has its own code, and reads a string from the reply.
ScopedAStatus BpTouchFeature::getModeCurValueString(int32_t in_touchId, int32_t in_mode,
                                                    std::string* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_getModeCurValueString,
            [&](AParcel* in) { return write_id_mode(in, in_touchId, in_mode); },
            [&](const AParcel* out) { return ::ndk::AParcel_readString(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(getModeCurValueString(in_touchId, in_mode, _aidl_return)));
}

ScopedAStatus BpTouchFeature::getModeWhiteList(int32_t in_id, const std::vector<int32_t>& in_idList,
                                               std::string* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_getModeWhiteList,
            [&](AParcel* in) {
                // The single id comes before the list; the stub uses the same order.
                binder_status_t st = AParcel_writeInt32(in, in_id);
                return st == STATUS_OK ? ::ndk::AParcel_writeVector(in, in_idList) : st;
            },
            [&](const AParcel* out) { return ::ndk::AParcel_readString(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(getModeWhiteList(in_id, in_idList, _aidl_return)));
}

// The inputs are the same as for unregisterCallback, and the stub tells the two apart by the code
// alone. A wrong constant here would therefore not show up as a parcel error.
ScopedAStatus BpTouchFeature::registerCallback(
        int32_t in_touchId, const std::shared_ptr<ITouchFeatureCallback>& in_callback,
        const std::string& in_clientName, int32_t* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_registerCallback,
            [&](AParcel* in) {
                return write_callback_args(in, in_touchId, in_callback, in_clientName);
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(
                    registerCallback(in_touchId, in_callback, in_clientName, _aidl_return)));
}

// Sends the callback and the client name again, so the service gets the same details as at
// registration.
ScopedAStatus BpTouchFeature::unregisterCallback(
        int32_t in_touchId, const std::shared_ptr<ITouchFeatureCallback>& in_callback,
        const std::string& in_clientName, int32_t* _aidl_return) {
    return internal::proxy_call(
            asBinder(), TRANSACTION_unregisterCallback,
            [&](AParcel* in) {
                return write_callback_args(in, in_touchId, in_callback, in_clientName);
            },
            [&](const AParcel* out) { return AParcel_readInt32(out, _aidl_return); },
            KV_DEFAULT_OR_NOTHING(
                    unregisterCallback(in_touchId, in_callback, in_clientName, _aidl_return)));
}

// After the first successful answer later calls return the stored number without a transaction. If
// the default implementation answered, the cache stays at -1 and the next call asks the service
// again.
ScopedAStatus BpTouchFeature::getInterfaceVersion(int32_t* _aidl_return) {
    return internal::cached_version(asBinder(), TRANSACTION_getInterfaceVersion,
                                    _aidl_cached_version, _aidl_return,
                                    KV_DEFAULT_OR_NOTHING(getInterfaceVersion(_aidl_return)));
}

// The proxy's mutex is held for the whole call, so other threads asking for the hash wait for the
// first answer. The fallback runs under it too, so a default implementation must not ask this same
// proxy for its hash, as the mutex is not recursive.
ScopedAStatus BpTouchFeature::getInterfaceHash(std::string* _aidl_return) {
    return internal::cached_hash(asBinder(), TRANSACTION_getInterfaceHash, _aidl_cached_hash_mutex,
                                 _aidl_cached_hash, _aidl_return,
                                 KV_DEFAULT_OR_NOTHING(getInterfaceHash(_aidl_return)));
}

#undef KV_DEFAULT_OR_NOTHING

// Default implementation: every method is unknown to it.

namespace {
// Gives the same status as a service that lacks the method. Installing a plain
// ITouchFeatureDefault therefore leaves callers with the result they would get without any
// default, except for the version and the hash.
ScopedAStatus unknown() {
    return ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}
}  // namespace

// Like the other methods here that return unknown(), it leaves the output untouched, so callers
// must check the status before using it. A subclass can override just the methods for which it has
// an answer.
ScopedAStatus ITouchFeatureDefault::getModeCurValue(int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeDefaultValue(int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeMaxValue(int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeMinValue(int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeValue(int32_t, int32_t, std::vector<int32_t>*) {
    return unknown();
}
// A subclass that overrides this one is reached through the same fallback as the int methods, only
// by way of the macro and not id_mode_method.
ScopedAStatus ITouchFeatureDefault::getTouchEvent(std::string*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::modeReset(int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::setModeLongValue(int32_t, int32_t, int32_t,
                                                     const std::vector<int32_t>&, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::setModeValue(int32_t, int32_t, int32_t, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeCurValueString(int32_t, int32_t, std::string*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::getModeWhiteList(int32_t, const std::vector<int32_t>&,
                                                     std::string*) {
    return unknown();
}
// Reports failure and does not keep the callback, so a client cannot take the call for a
// registration.
ScopedAStatus ITouchFeatureDefault::registerCallback(int32_t,
                                                     const std::shared_ptr<ITouchFeatureCallback>&,
                                                     const std::string&, int32_t*) {
    return unknown();
}
ScopedAStatus ITouchFeatureDefault::unregisterCallback(
        int32_t, const std::shared_ptr<ITouchFeatureCallback>&, const std::string&, int32_t*) {
    return unknown();
}

// Succeeds, unlike the methods above. With this class as the default, a service that does not know
// the version call appears as version 0 and not as an error.
ScopedAStatus ITouchFeatureDefault::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = 0;
    return ScopedAStatus(AStatus_newOk());
}

// Also reports OK, so a caller sees an answer here even when the service gave none.
ScopedAStatus ITouchFeatureDefault::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = "";
    return ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder ITouchFeatureDefault::asBinder() {
    // No binder stands behind the default implementation. Writing it to a parcel with
    // writeToParcel therefore sends a null binder.
    return ::ndk::SpAIBinder();
}

// The object runs in the caller's own process, whatever the proxy that turned to it is connected
// to.
bool ITouchFeatureDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
