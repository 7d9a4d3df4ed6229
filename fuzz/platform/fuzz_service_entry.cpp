// A service registry entry of any content, looked up by name. This process serves one object,
// so that an entry naming its endpoint and object resolves to the local object; other endpoints
// are looked for and not found.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <log_capture.h>

#include "temp_device_root.h"

#include <cstdint>
#include <string>

namespace {

void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}
binder_status_t on_transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

struct Setup {
    Setup() {
        log_stderr_set_quiet(1);
        static AIBinder_Class* clazz =
                AIBinder_Class_define("fuzz.IEntry", on_create, on_destroy, on_transact);
        if (AServiceManager_addService(AIBinder_new(clazz, nullptr), "fuzz.served") != EX_NONE)
            __builtin_trap();
    }
    testsupport::TempDeviceRoot root{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Setup setup;
    setup.root.write_file("/dev/socket/binder/services/fuzz.entry",
                          std::string(reinterpret_cast<const char*>(data), size));
    AIBinder* found = AServiceManager_checkService("fuzz.entry");
    if (found != nullptr) AIBinder_decStrong(found);
    return 0;
}
