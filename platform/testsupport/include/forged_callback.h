// A client that hands the touch feature service callbacks naming any endpoint: the bytes of a
// binder as a parcel carries it, with another endpoint name put in place of this process's, and
// a registerCallback sent with such bytes. For tests and benchmarks of hostile local clients.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// The parcel bytes of `local` (an object of this process) naming the process at `endpoint`
// instead; *mine gets this process's endpoint name. The name is put in only when it is as long
// as this process's (pass "" to learn *mine).
inline std::vector<uint8_t> binder_bytes_naming(AIBinder* local, const std::string& endpoint,
                                                std::string* mine) {
    ndk::ScopedAParcel p(AParcel_create());
    AParcel_writeStrongBinder(p.get(), local);
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(p.get())));
    AParcel_marshal(p.get(), bytes.data(), 0, bytes.size());
    // int32 kind, then the endpoint name as a string: int32 length and the characters.
    int32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, sizeof length);
    mine->assign(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<size_t>(length));
    if (endpoint.size() == mine->size())
        std::memcpy(bytes.data() + 8, endpoint.data(), endpoint.size());
    return bytes;
}

// registerCallback(0, <callback bytes>, name) to the touch feature service; the call's status.
inline ndk::ScopedAStatus register_callback_bytes(AIBinder* service,
                                                  const std::vector<uint8_t>& callback,
                                                  const std::string& name) {
    constexpr transaction_code_t kRegisterCallback = 12;
    AParcel* in = nullptr;
    binder_status_t st = AIBinder_prepareTransaction(service, &in);
    if (st != STATUS_OK) return ndk::ScopedAStatus::fromStatus(st);
    ndk::ScopedAParcel request(in);
    AParcel_writeInt32(in, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(in)));
    AParcel_marshal(in, bytes.data(), 0, bytes.size());
    bytes.insert(bytes.end(), callback.begin(), callback.end());
    AParcel_unmarshal(in, bytes.data(), bytes.size());
    AParcel_setDataPosition(in, static_cast<int32_t>(bytes.size()));
    AParcel_writeString(in, name.c_str(), static_cast<int32_t>(name.size()));
    AParcel* raw_in = request.release();
    AParcel* raw_out = nullptr;
    st = AIBinder_transact(service, kRegisterCallback, &raw_in, &raw_out, FLAG_PRIVATE_VENDOR);
    ndk::ScopedAParcel reply(raw_out);
    if (st != STATUS_OK) return ndk::ScopedAStatus::fromStatus(st);
    ndk::ScopedAStatus status;
    st = AParcel_readStatusHeader(reply.get(), status.getR());
    return st != STATUS_OK ? ndk::ScopedAStatus::fromStatus(st) : std::move(status);
}

}  // namespace testsupport
