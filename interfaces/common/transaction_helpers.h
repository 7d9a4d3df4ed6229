// The common steps of a proxy call and of a stub reply, shared by the interface libraries.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace aidl::internal {

// Every call of these interfaces is two-way with the vendor flag.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

// One proxy call: prepare, write the inputs, transact; on -74 the fallback (the default
// implementation, when set) answers instead; otherwise read the status header and, only when
// it is OK, the result. Parcel failures become the returned status and leave the result alone.
template <typename Write, typename Read, typename Fallback>
::ndk::ScopedAStatus proxy_call(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                                Write write, Read read, Fallback fallback) {
    ::ndk::ScopedAParcel in;
    ::ndk::ScopedAParcel out;
    binder_status_t st = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (st == STATUS_OK) st = write(in.get());
    if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
    st = AIBinder_transact(binder.get(), code, in.getR(), out.getR(), kCallFlags);
    if (st == STATUS_UNKNOWN_TRANSACTION) {
        std::optional<::ndk::ScopedAStatus> answered = fallback();
        if (answered.has_value()) return std::move(*answered);
    }
    if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
    ::ndk::ScopedAStatus status;
    st = AParcel_readStatusHeader(out.get(), status.getR());
    if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
    if (!status.isOk()) return status;
    return ::ndk::ScopedAStatus::fromStatus(read(out.get()));
}

// One stub reply: the method's status, then its result when the status is OK.
template <typename Write>
binder_status_t write_reply(AParcel* out, const ::ndk::ScopedAStatus& status, Write write_result) {
    binder_status_t st = AParcel_writeStatusHeader(out, status.get());
    if (st == STATUS_OK && status.isOk()) st = write_result(out);
    return st;
}

inline binder_status_t no_inputs(AParcel*) {
    return STATUS_OK;
}

// fromBinder of interface I with proxy class Bp: empty when the binder is null or of another
// interface; the local object when the binder is one of this process; else a new proxy.
template <typename I, typename Bp>
std::shared_ptr<I> from_binder(const ::ndk::SpAIBinder& binder, const AIBinder_Class* clazz) {
    if (!AIBinder_associateClass(binder.get(), clazz)) return nullptr;
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    if (local != nullptr) return std::static_pointer_cast<I>(local);
    return ::ndk::SharedRefBase::make<Bp>(binder);
}

template <typename I>
binder_status_t write_interface(AParcel* parcel, const std::shared_ptr<I>& instance) {
    return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

// A null binder is allowed; a parcel error leaves *instance untouched.
template <typename I>
binder_status_t read_interface(const AParcel* parcel, std::shared_ptr<I>* instance) {
    ::ndk::SpAIBinder binder;
    binder_status_t st = AParcel_readStrongBinder(parcel, binder.getR());
    if (st != STATUS_OK) return st;
    *instance = I::fromBinder(binder);
    return STATUS_OK;
}

// The proxy's remote version: asked once, then answered from the cache. No lock is taken, so
// concurrent first calls may each ask and store the same value. Answers of the fallback are
// not cached.
template <typename Fallback>
::ndk::ScopedAStatus cached_version(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                                    std::atomic<int32_t>& cache, int32_t* result,
                                    Fallback fallback) {
    int32_t cached = cache.load();
    if (cached != -1) {
        *result = cached;
        return ::ndk::ScopedAStatus(AStatus_newOk());
    }
    return proxy_call(
            binder, code, no_inputs,
            [&](const AParcel* out) {
                binder_status_t st = AParcel_readInt32(out, result);
                if (st == STATUS_OK) cache.store(*result);
                return st;
            },
            fallback);
}

// The proxy's remote hash: under the proxy's mutex, held across the transaction; "-1" means
// not asked yet.
template <typename Fallback>
::ndk::ScopedAStatus cached_hash(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                                 std::mutex& mutex, std::string& cache, std::string* result,
                                 Fallback fallback) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cache != "-1") {
        *result = cache;
        return ::ndk::ScopedAStatus(AStatus_newOk());
    }
    return proxy_call(
            binder, code, no_inputs,
            [&](const AParcel* out) {
                std::string text;
                binder_status_t st = ::ndk::AParcel_readString(out, &text);
                if (st == STATUS_OK) *result = cache = text;
                return st;
            },
            fallback);
}

}  // namespace aidl::internal
