// IVibratorExt: binder class, statics, stub dispatch, proxy and default implementation. Every
// method answers only a status, so a reply is the status header alone.
#include <aidl/vendor/hardware/vibratorfeature/BnVibratorExt.h>
#include <aidl/vendor/hardware/vibratorfeature/BpVibratorExt.h>
#include <aidl/vendor/hardware/vibratorfeature/IVibratorExt.h>

#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>

#include "transaction_helpers.h"

namespace aidl::vendor::hardware::vibratorfeature {

namespace {

using ::ndk::ScopedAStatus;

// Carries vibrator calls across binder. On the client side a BpVibratorExt method writes its
// arguments through status_call; on the server side onTransact reads them in the same order, calls
// the BnVibratorExt implementation and writes back its status. The two sides share the transaction
// codes and the field order, so a change to one needs the same change in the other. When the
// server does not know a code, the process-wide default_impl answers if one has been set.
binder_status_t no_result(AParcel*) {
    return STATUS_OK;
}

// Runs after proxy_call has read an OK header; returning STATUS_OK here makes the whole call
// succeed.
binder_status_t read_nothing(const AParcel*) {
    return STATUS_OK;
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    // Holding a shared_ptr keeps the implementation alive until the reply is written. The cast is
    // unchecked and relies on g_clazz binders being created by BnVibratorExt::createBinder.
    std::shared_ptr<BnVibratorExt> impl =
            std::static_pointer_cast<BnVibratorExt>(::ndk::ICInterface::asInterface(binder));
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    // The returned transport status says whether the reply could be written; the method's own
    // outcome travels inside the reply.
    auto reply = [&](const ScopedAStatus& status) {
        return internal::write_reply(out, status, no_result);
    };
    binder_status_t st = STATUS_OK;
    switch (code) {
        case IVibratorExt::TRANSACTION_play: {
            std::vector<int32_t> pattern;
            int32_t arg1 = 0, arg3 = 0;
            int64_t arg2 = 0;
            // The reads follow the write order of BpVibratorExt::play: pattern, int32, int64,
            // int32. Each runs only if the one before succeeded, so st keeps the first error.
            st = ::ndk::AParcel_readVector(in, &pattern);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &arg1);
            if (st == STATUS_OK) st = AParcel_readInt64(in, &arg2);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &arg3);
            // A malformed request ends as a transport error, before the implementation is called
            // and without a reply.
            if (st != STATUS_OK) return st;
            return reply(impl->play(pattern, arg1, arg2, arg3));
        }
        case IVibratorExt::TRANSACTION_pause:
            return reply(impl->pause());
        case IVibratorExt::TRANSACTION_stop:
            return reply(impl->stop());
        case IVibratorExt::TRANSACTION_seekTo: {
            int64_t position = 0;
            if ((st = AParcel_readInt64(in, &position)) != STATUS_OK) return st;
            return reply(impl->seekTo(position));
        }
        case IVibratorExt::TRANSACTION_setAmplitudeExt: {
            float amplitude = 0;
            int32_t arg = 0;
            // Float first, then int32, the reverse of configStrengthForEffect below; a mix-up
            // would reinterpret the bits of one as the other.
            st = AParcel_readFloat(in, &amplitude);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &arg);
            if (st != STATUS_OK) return st;
            return reply(impl->setAmplitudeExt(amplitude, arg));
        }
        case IVibratorExt::TRANSACTION_configStrengthForEffect: {
            int32_t effect = 0;
            float strength = 0;
            st = AParcel_readInt32(in, &effect);
            if (st == STATUS_OK) st = AParcel_readFloat(in, &strength);
            if (st != STATUS_OK) return st;
            return reply(impl->configStrengthForEffect(effect, strength));
        }
        case IVibratorExt::TRANSACTION_getInterfaceHash: {
            std::string hash;
            ScopedAStatus status = impl->getInterfaceHash(&hash);
            // write_reply runs the lambda only when the status is OK, so a failed call sends no
            // hash.
            return internal::write_reply(
                    out, status, [&](AParcel* p) { return ::ndk::AParcel_writeString(p, hash); });
        }
        case IVibratorExt::TRANSACTION_getInterfaceVersion: {
            int32_t version = 0;
            ScopedAStatus status = impl->getInterfaceVersion(&version);
            return internal::write_reply(
                    out, status, [&](AParcel* p) { return AParcel_writeInt32(p, version); });
        }
        default:
            // This status is what makes a newer proxy turn to its default implementation.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Initialized before main. descriptor is defined further down, but as a pointer to a literal it is
// set at constant initialization, so it is already valid here.
AIBinder_Class* const g_clazz =
        ::ndk::ICInterface::defineClass(IVibratorExt::descriptor, onTransact);

ScopedAStatus unknown_transaction() {
    return ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

// Identifies the interface between processes, so client and server must carry the identical
// string.
const char* IVibratorExt::descriptor = "vendor.hardware.vibratorfeature.IVibratorExt";
const std::string IVibratorExt::hash = "e5c4e95700e5402f68bcbec67acb46d1cb2a365a";
// Shared by every proxy in the process; it starts empty, so unknown codes are reported to the
// caller until a default is set.
std::shared_ptr<IVibratorExt> IVibratorExt::default_impl = nullptr;

IVibratorExt::IVibratorExt() = default;
IVibratorExt::~IVibratorExt() = default;

std::shared_ptr<IVibratorExt> IVibratorExt::fromBinder(const ::ndk::SpAIBinder& binder) {
    return internal::from_binder<IVibratorExt, BpVibratorExt>(binder, g_clazz);
}

binder_status_t IVibratorExt::writeToParcel(AParcel* parcel,
                                            const std::shared_ptr<IVibratorExt>& instance) {
    return internal::write_interface(parcel, instance);
}

binder_status_t IVibratorExt::readFromParcel(const AParcel* parcel,
                                             std::shared_ptr<IVibratorExt>* instance) {
    return internal::read_interface(parcel, instance);
}

bool IVibratorExt::setDefaultImpl(const std::shared_ptr<IVibratorExt>& impl) {
    // Refusing null means that a default can be replaced but not cleared once set.
    if (!impl) return false;
    default_impl = impl;
    return true;
}

// Returns a reference to the static pointer, so a later setDefaultImpl shows through it; copy the
// pointer to hold on to the current implementation.
const std::shared_ptr<IVibratorExt>& IVibratorExt::getDefaultImpl() {
    return default_impl;
}

// Stub.

BnVibratorExt::BnVibratorExt() = default;
BnVibratorExt::~BnVibratorExt() = default;

::ndk::SpAIBinder BnVibratorExt::createBinder() {
    // AIBinder_new returns a strong reference, which the SpAIBinder below takes over.
    AIBinder* binder = AIBinder_new(g_clazz, static_cast<void*>(this));
    // The stability mark has to be set before the binder is handed to another process.
    AIBinder_markVintfStability(binder);
    return ::ndk::SpAIBinder(binder);
}

// Answers with the constant compiled into this stub, so a client learns the server's version, not
// its own.
ScopedAStatus BnVibratorExt::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = IVibratorExt::version;
    return ScopedAStatus(AStatus_newOk());
}

ScopedAStatus BnVibratorExt::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = IVibratorExt::hash;
    return ScopedAStatus(AStatus_newOk());
}

// Proxy.

BpVibratorExt::BpVibratorExt(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpVibratorExt::~BpVibratorExt() = default;

namespace {

// A proxy call whose reply holds only the status; on -74 the default implementation answers
// (when one is set) with `fallback`.
template <typename Write, typename Fallback>
ScopedAStatus status_call(const ::ndk::SpAIBinder& binder, transaction_code_t code, Write write,
                          Fallback fallback) {
    return internal::proxy_call(binder, code, write, read_nothing,
                                [&]() -> std::optional<ScopedAStatus> {
                                    // nullopt tells proxy_call that nobody answered, and the
                                    // caller then gets STATUS_UNKNOWN_TRANSACTION.
                                    if (!IVibratorExt::getDefaultImpl()) return std::nullopt;
                                    return fallback(*IVibratorExt::getDefaultImpl());
                                });
}

}  // namespace

ScopedAStatus BpVibratorExt::play(const std::vector<int32_t>& in_pattern, int32_t in_arg1,
                                  int64_t in_arg2, int32_t in_arg3) {
    // Both lambdas capture by reference, which holds because status_call finishes with them before
    // it returns.
    return status_call(
            asBinder(), TRANSACTION_play,
            [&](AParcel* in) {
                // The first failed write stops the chain, and proxy_call then returns that status
                // without sending anything.
                binder_status_t st = ::ndk::AParcel_writeVector(in, in_pattern);
                if (st == STATUS_OK) st = AParcel_writeInt32(in, in_arg1);
                if (st == STATUS_OK) st = AParcel_writeInt64(in, in_arg2);
                if (st == STATUS_OK) st = AParcel_writeInt32(in, in_arg3);
                return st;
            },
            [&](IVibratorExt& d) { return d.play(in_pattern, in_arg1, in_arg2, in_arg3); });
}

ScopedAStatus BpVibratorExt::pause() {
    // With no arguments, the request holds nothing beyond what preparing the transaction wrote.
    return status_call(asBinder(), TRANSACTION_pause, internal::no_inputs,
                       [](IVibratorExt& d) { return d.pause(); });
}

ScopedAStatus BpVibratorExt::stop() {
    return status_call(asBinder(), TRANSACTION_stop, internal::no_inputs,
                       [](IVibratorExt& d) { return d.stop(); });
}

ScopedAStatus BpVibratorExt::seekTo(int64_t in_position) {
    return status_call(
            asBinder(), TRANSACTION_seekTo,
            [&](AParcel* in) { return AParcel_writeInt64(in, in_position); },
            [&](IVibratorExt& d) { return d.seekTo(in_position); });
}

ScopedAStatus BpVibratorExt::setAmplitudeExt(float in_amplitude, int32_t in_arg) {
    return status_call(
            asBinder(), TRANSACTION_setAmplitudeExt,
            [&](AParcel* in) {
                binder_status_t st = AParcel_writeFloat(in, in_amplitude);
                // The second write is skipped after a failed first one, so the original error is
                // what the caller sees.
                return st == STATUS_OK ? AParcel_writeInt32(in, in_arg) : st;
            },
            [&](IVibratorExt& d) { return d.setAmplitudeExt(in_amplitude, in_arg); });
}

ScopedAStatus BpVibratorExt::configStrengthForEffect(int32_t in_effect, float in_strength) {
    return status_call(
            asBinder(), TRANSACTION_configStrengthForEffect,
            [&](AParcel* in) {
                // The effect goes before the strength, matching the reads in onTransact.
                binder_status_t st = AParcel_writeInt32(in, in_effect);
                return st == STATUS_OK ? AParcel_writeFloat(in, in_strength) : st;
            },
            [&](IVibratorExt& d) { return d.configStrengthForEffect(in_effect, in_strength); });
}

ScopedAStatus BpVibratorExt::getInterfaceVersion(int32_t* _aidl_return) {
    return internal::cached_version(asBinder(), TRANSACTION_getInterfaceVersion,
                                    _aidl_cached_version, _aidl_return,
                                    [&]() -> std::optional<ScopedAStatus> {
                                        if (!getDefaultImpl()) return std::nullopt;
                                        // A fallback returns just a status, so the default writes
                                        // its version straight into the caller's variable.
                                        return getDefaultImpl()->getInterfaceVersion(_aidl_return);
                                    });
}

ScopedAStatus BpVibratorExt::getInterfaceHash(std::string* _aidl_return) {
    // The cached hash is passed along with the mutex that belongs to it, since one proxy may be
    // used from several threads.
    return internal::cached_hash(asBinder(), TRANSACTION_getInterfaceHash, _aidl_cached_hash_mutex,
                                 _aidl_cached_hash, _aidl_return,
                                 [&]() -> std::optional<ScopedAStatus> {
                                     if (!getDefaultImpl()) return std::nullopt;
                                     return getDefaultImpl()->getInterfaceHash(_aidl_return);
                                 });
}

// Default implementation.

ScopedAStatus IVibratorExtDefault::play(const std::vector<int32_t>&, int32_t, int64_t, int32_t) {
    // Arguments are ignored: a default that overrides nothing gives the caller the same status as
    // having no default.
    return unknown_transaction();
}

ScopedAStatus IVibratorExtDefault::pause() {
    return unknown_transaction();
}

ScopedAStatus IVibratorExtDefault::stop() {
    return unknown_transaction();
}

ScopedAStatus IVibratorExtDefault::seekTo(int64_t) {
    return unknown_transaction();
}

ScopedAStatus IVibratorExtDefault::setAmplitudeExt(float, int32_t) {
    return unknown_transaction();
}

ScopedAStatus IVibratorExtDefault::configStrengthForEffect(int32_t, float) {
    return unknown_transaction();
}

// Succeeds with 0, unlike the methods above, so a caller falling back to this default sees version
// 0 instead of an error.
ScopedAStatus IVibratorExtDefault::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = 0;
    return ScopedAStatus(AStatus_newOk());
}

ScopedAStatus IVibratorExtDefault::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = "";
    return ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder IVibratorExtDefault::asBinder() {
    // No binder stands behind the default, so callers must expect an empty one.
    return ::ndk::SpAIBinder();
}

bool IVibratorExtDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::hardware::vibratorfeature
