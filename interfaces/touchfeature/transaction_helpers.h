// The common steps of a proxy call and of a stub reply, shared by the two interfaces.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <optional>

namespace aidl::vendor::korvan::hw::touchfeature::internal {

// Every call of these interfaces is two-way with the vendor flag.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

// One proxy call: prepare, write the inputs, transact; on -74 the fallback (the default
// implementation, when set) answers instead; otherwise read the status header and, only when
// it is OK, the result. Parcel failures become the returned status and leave the result alone.
template <typename Write, typename Read, typename Fallback>
::ndk::ScopedAStatus proxy_call(const ::ndk::SpAIBinder& binder, transaction_code_t code, Write write, Read read,
                                Fallback fallback) {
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

inline binder_status_t no_inputs(AParcel*) { return STATUS_OK; }

}  // namespace aidl::vendor::korvan::hw::touchfeature::internal
