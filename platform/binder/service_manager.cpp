// The service registry: one small file per service name under the device root, naming the
// endpoint of the serving process, the object's id and token there and its interface descriptor.
// Looking a service up hands out the token, as a reference to the object.
#include "binder_internal.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>
#include <binder_host.h>

#include <device_root.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Publishes services as text files that any process under the same device root can look up. Adding
// one exports the object, starts this process's endpoint and then moves a finished file into
// place. A lookup parses the file and returns the local object when the endpoint is our own, or
// else a proxy if the endpoint can be reached. Waiting is repeated lookup, and the thread pool
// calls at the end pass through to the binder layer.
constexpr const char* kRegistryDir = "/dev/socket/binder/services";

// The environment is read once, at the first use, and later changes come through store. Text that
// is not a number gives 0, which is EX_NONE.
std::atomic<binder_exception_t>& add_result() {
    static std::atomic<binder_exception_t> r{[] {
        const char* e = std::getenv("KV_BINDER_ADD_SERVICE_RESULT");
        return e != nullptr ? static_cast<binder_exception_t>(std::atoi(e)) : EX_NONE;
    }()};
    return r;
}

// Service names become file names: anything but letters, digits, '.', '_' and '-' is escaped.
std::string registry_path(const char* instance) {
    std::string file;
    for (const char* p = instance; *p != '\0'; ++p) {
        // Unsigned, so that a byte such as 0xC3 prints as C3 and is not sign-extended to more
        // digits.
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            char buf[4];
            // "a/b" becomes "a%2Fb". '%' is itself escaped, as "%25", so two different names
            // cannot share a file. The buffer holds '%', two digits and the NUL.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            file += buf;
        }
    }
    // These would name a directory; the empty result tells callers that the name is unusable.
    if (file.empty() || file == "." || file == "..") return "";
    return platform::device_path(std::string(kRegistryDir) + "/" + file);
}

// One registry file.
struct Entry {
    std::string path;
    std::string endpoint;
    uint64_t id = 0;
    uint64_t token = 0;
    std::string descriptor;
};

// False when the name has no entry or the entry is unusable.
bool read_entry(const char* instance, Entry* e) {
    if (instance == nullptr) return false;
    e->path = registry_path(instance);
    if (e->path.empty()) return false;
    std::ifstream in(e->path);
    if (!in) return false;
    std::string line;
    // Lines may come in any order and unknown ones are ignored. Each substr or pointer offset is
    // the length of its prefix, such as 9 for "endpoint=".
    while (std::getline(in, line)) {
        if (line.rfind("endpoint=", 0) == 0)
            e->endpoint = line.substr(9);
        else if (line.rfind("object=", 0) == 0)
            e->id = std::strtoull(line.c_str() + 7, nullptr, 10);
        else if (line.rfind("token=", 0) == 0)
            e->token = std::strtoull(line.c_str() + 6, nullptr, 16);
        else if (line.rfind("descriptor=", 0) == 0)
            e->descriptor = line.substr(11);
    }
    // A missing or unreadable object line leaves id 0, so the entry is rejected here.
    return e->id != 0 && binder_host::valid_endpoint_name(e->endpoint);
}

}  // namespace

binder_exception_t binder_host_remove_service(const char* instance) {
    Entry e;
    // An entry of another process is left alone, even if the name matches.
    if (!read_entry(instance, &e) || e.endpoint != binder_host::my_endpoint_name())
        return EX_ILLEGAL_ARGUMENT;
    // The file goes first, so new lookups stop finding the name before the export is withdrawn.
    std::remove(e.path.c_str());
    binder_host::unexport_local(e.id);
    return EX_NONE;
}

void binder_host_set_add_service_result(binder_exception_t result) {
    add_result().store(result);
}

uint64_t binder_host_remote_transaction_count(void) {
    return binder_host::remote_transaction_count();
}

size_t binder_host_watch_count(void) {
    return binder_host::watch_count();
}

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
    binder_exception_t injected = add_result().load();
    // The injected result is returned before anything is exported or written.
    if (injected != EX_NONE) return injected;
    // Only an object living in this process can be registered, as the entry names our own
    // endpoint.
    if (binder->remote) return EX_ILLEGAL_ARGUMENT;
    std::string path = registry_path(instance);
    if (path.empty()) return EX_ILLEGAL_ARGUMENT;
    uint64_t token = 0;
    uint64_t id = binder_host::export_local(binder, &token);
    // The endpoint must be running before the entry appears, or a client could find a service it
    // cannot call.
    if (!binder_host::start_endpoint()) return EX_ILLEGAL_STATE;
    // Written beside the final file so that the rename stays within one directory; the pid keeps
    // processes adding the same name apart.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::trunc);
        // The id is written in decimal and the token in hex, matching bases 10 and 16 in
        // read_entry.
        out << "endpoint=" << binder_host::my_endpoint_name() << "\n"
            << "object=" << id << "\n"
            << "token=" << std::hex << token << std::dec << "\n"
            << "descriptor=" << binder->clazz->descriptor << "\n";
        if (!out) return EX_ILLEGAL_STATE;
    }
    // The rename is atomic, so readers see the old entry or the whole new one. An existing entry
    // is replaced: the latest registration wins.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return EX_ILLEGAL_STATE;
    }
    return EX_NONE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    Entry e;
    if (!read_entry(instance, &e)) return nullptr;
    // Our own service skips the reachability test and the proxy.
    if (e.endpoint == binder_host::my_endpoint_name())
        return binder_host::lookup_local(e.id, e.token);
    // A service whose process is gone is not returned.
    if (!binder_host::endpoint_reachable(e.endpoint)) return nullptr;
    return binder_host::get_proxy(e.endpoint, e.id, e.token, e.descriptor);
}

namespace {

// Polls every 10 ms; a negative timeout means no limit. The lookup precedes the deadline test, so
// there is at least one try, even with timeout 0. The steady clock keeps changes of the system
// time from altering the wait.
AIBinder* wait_for(const char* instance, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        AIBinder* b = AServiceManager_checkService(instance);
        if (b != nullptr) return b;
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

AIBinder* AServiceManager_getService(const char* instance) {
    return wait_for(instance, 5000);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return wait_for(instance, -1);
}

void ABinderProcess_startThreadPool(void) {
    // The result is not passed on; AServiceManager_addService calls start_endpoint itself and
    // reports failure as EX_ILLEGAL_STATE.
    binder_host::start_endpoint();
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    binder_host::set_max_threads(numThreads);
    return true;
}

void ABinderProcess_joinThreadPool(void) {
    binder_host::join_pool();
}
