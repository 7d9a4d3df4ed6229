/*
 * Publishes objects in the binder service registry, polls the registry for them, and loads
 * implementations straight from shared libraries. Registration and lookup meet only in the name
 * "<descriptor>/<instance>", which both must build alike. The library route bypasses the registry
 * and returns an object living in the caller's process.
 */
#include <hidl/ServiceManagement.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/log.h>
#include <device_root.h>
#include <kv_export.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>


namespace android::hardware::details {

namespace {

using hidl::base::V1_0::IBase;

constexpr int kDefaultWaitMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// args points at the caller's sp, which may go away after registration; the heap copy gives the
// binder a strong reference of its own, released in on_destroy.
void* on_create(void* args) {
    return new sp<IBase>(*static_cast<const sp<IBase>*>(args));
}

void on_destroy(void* user_data) {
    delete static_cast<sp<IBase>*>(user_data);
}

// Calls of the interfaces served here are not carried: only their presence is.
binder_status_t on_transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// One binder class per interface descriptor, made on first use and kept.
const AIBinder_Class* class_of(const char* descriptor) {
    static std::mutex mutex;
    static std::map<std::string, AIBinder_Class*> classes;
    std::lock_guard<std::mutex> lock(mutex);
    // A new key starts as a null entry, and the reference lets the next line fill it in place. The
    // lock covers both steps, so two threads cannot define the same descriptor twice.
    AIBinder_Class*& clazz = classes[descriptor];
    if (clazz == nullptr) clazz = AIBinder_Class_define(descriptor, on_create, on_destroy, on_transact);
    return clazz;
}

// The whole text must be a number from 0 to 600000: "250" gives 250, while "5s", "-1" and "600001"
// fall back to 5000. With 0, waitForService looks just once.
int wait_ms() {
    const char* text = std::getenv("KV_HIDL_GET_SERVICE_TIMEOUT_MS");
    if (text == nullptr) return kDefaultWaitMs;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && v >= 0 && v <= 600000 ? static_cast<int>(v)
                                                                 : kDefaultWaitMs;
}

}  // namespace

KV_EXPORT status_t registerService(const sp<IBase>& service, const char* descriptor,
                                   const std::string& instance) {
    ndk::SpAIBinder binder(AIBinder_new(class_of(descriptor), const_cast<sp<IBase>*>(&service)));
    if (binder.get() == nullptr) return NO_MEMORY;
    std::string name = std::string(descriptor) + "/" + instance;
    binder_exception_t result = AServiceManager_addService(binder.get(), name.c_str());
    // The registry holds its own reference for as long as the process serves.
    return result == EX_NONE ? OK : static_cast<status_t>(result);
}

// Checks before testing the deadline, so at least one lookup happens; at the default 5000 ms there
// are about 250, 20 ms apart. Returns an empty binder on timeout. The steady clock keeps changes
// of the system time out of the wait.
KV_EXPORT ndk::SpAIBinder waitForService(const char* descriptor, const std::string& instance) {
    std::string name = std::string(descriptor) + "/" + instance;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms());
    for (;;) {
        ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        if (binder.get() != nullptr || std::chrono::steady_clock::now() >= end) return binder;
        std::this_thread::sleep_for(kPollInterval);
    }
}

KV_EXPORT IBase* fetchPassthrough(const std::string& fqName, const std::string& instance) {
    size_t sep = fqName.find("::");
    if (sep == std::string::npos) return nullptr;
    std::string package = fqName.substr(0, sep);
    std::string interface = fqName.substr(sep + 2);
    std::string path = platform::device_path("/vendor/lib64/hw/" + package + "-impl.so");
    // The implementation stays loaded for the life of the process.
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, "hidl", "cannot load %s: %s", path.c_str(),
                            dlerror());
        return nullptr;
    }
    using Fetch = IBase* (*)(const char*);
    auto fetch = reinterpret_cast<Fetch>(dlsym(library, ("HIDL_FETCH_" + interface).c_str()));
    if (fetch == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, "hidl", "%s has no HIDL_FETCH_%s", path.c_str(),
                            interface.c_str());
        return nullptr;
    }
    return fetch(instance.c_str());
}

}  // namespace android::hardware::details
