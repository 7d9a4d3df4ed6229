// Arbitrary bytes on a connection to this process's binder endpoint: the server side reads the
// frames, refuses or serves them, and the connection ends. An echo object answers transactions
// so that a well-formed frame goes the whole way: the token field of each frame in the input is
// XORed with the echo object's token before sending (0 in the input names the object rightly).
#include "endpoint_fuzz_driver.h"

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_internal.h>
#include <log_capture.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}
binder_status_t on_transact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    int32_t v = 0;
    binder_status_t st = AParcel_readInt32(in, &v);
    return st == STATUS_OK ? AParcel_writeInt32(out, v + static_cast<int32_t>(code)) : st;
}

// The input's frames with their token fields XORed with token, walking the frames as the server
// does until one claims more bytes than are left.
std::vector<uint8_t> with_token(const uint8_t* data, size_t size, uint64_t token) {
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 0; at + sizeof(binder_wire::FrameHeader) <= bytes.size();) {
        binder_wire::FrameHeader h;
        std::memcpy(&h, bytes.data() + at, sizeof h);
        const size_t token_at = at + sizeof h + offsetof(binder_wire::TransactHeader, token);
        if (h.size >= sizeof(binder_wire::TransactHeader) && token_at + 8 <= bytes.size()) {
            uint64_t t;
            std::memcpy(&t, bytes.data() + token_at, sizeof t);
            t ^= token;
            std::memcpy(bytes.data() + token_at, &t, sizeof t);
        }
        if (h.size > bytes.size() - at - sizeof h) break;
        at += sizeof h + h.size;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz_binder::ServiceRef ref = [] {
        log_stderr_set_quiet(1);
        static AIBinder_Class* clazz =
                AIBinder_Class_define("fuzz.IEcho", on_create, on_destroy, on_transact);
        return fuzz_binder::publish_service(AIBinder_new(clazz, nullptr), "fuzz.echo");
    }();
    if (ref.socket.empty() || ref.token == 0) __builtin_trap();
    const std::vector<uint8_t> bytes = with_token(data, size, ref.token);
    fuzz_binder::exchange(ref.socket, bytes.data(), bytes.size());
    return 0;
}
