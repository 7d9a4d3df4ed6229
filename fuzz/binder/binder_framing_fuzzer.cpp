// Arbitrary bytes on a connection to this process's binder endpoint: the server side reads the
// frames, refuses or serves them, and the connection ends. An echo object answers transactions
// so that a well-formed frame goes the whole way.
#include "endpoint_fuzz_driver.h"

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <log_capture.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        log_stderr_set_quiet(1);
        static AIBinder_Class* clazz =
                AIBinder_Class_define("fuzz.IEcho", on_create, on_destroy, on_transact);
        return fuzz_binder::publish_service(AIBinder_new(clazz, nullptr), "fuzz.echo").socket;
    }();
    if (path.empty()) __builtin_trap();
    fuzz_binder::exchange(path, data, size);
    return 0;
}
