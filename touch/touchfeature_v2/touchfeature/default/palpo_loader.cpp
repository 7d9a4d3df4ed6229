#define LOG_TAG "[AIDL] TouchFeatureReport"

#include "palpo_loader.h"

#include "marnet_log.h"

#include <Vantlog.h>
#include <device_root.h>
#include <utils/rt_sched.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

using thp_daemon_main_fn = int (*)();

constexpr int kServiceCpus[] = {1, 2, 3};
constexpr int kServiceNice = -20;

// Loader state. Lock order: g_loader_mutex alone; it guards the thread handle against
// palpo_init and palpo_exit racing each other and is never held while the daemon runs. The
// loader thread writes the handle and the entries without it: palpo_exit reads the handle only
// after joining that thread, and the entries are atomic.
std::mutex g_loader_mutex;
// Never destroyed while the daemon runs on it: a joinable thread left at exit is not an error.
std::thread* g_loader_thread = nullptr;
std::atomic<bool> g_loader_finished{false};
std::atomic<void*> g_palpo_handle{nullptr};
std::atomic<thp_cmd_process_fn> g_thp_cmd_process{nullptr};

void unload_palpo() {
    void* handle = g_palpo_handle.exchange(nullptr);
    if (handle != nullptr) dlclose(handle);
}

// Loads the library, binds the command entry and runs the daemon on this thread.
void load_and_run_daemon() {
    const std::string path = platform::device_path(kPalpoLibraryPath);
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        MARNET_LOGE("open palpo so failed!");
        send_vantevent_message(kThpInitFailNoLibrary);
        return;
    }
    g_palpo_handle.store(handle);

    dlerror();
    auto daemon_main = reinterpret_cast<thp_daemon_main_fn>(dlsym(handle, "thp_daemon_main"));
    if (const char* error = dlerror(); error != nullptr || daemon_main == nullptr) {
        MARNET_LOGE("thp_daemon_main not found! error: %s", error != nullptr ? error : "null");
        send_vantevent_message(kThpInitFailNoEntry);
        unload_palpo();
        return;
    }
    dlerror();
    auto cmd_process =
            reinterpret_cast<thp_cmd_process_fn>(dlsym(handle, "thp_daemon_cmd_process"));
    if (const char* error = dlerror(); error != nullptr || cmd_process == nullptr) {
        MARNET_LOGE("thp_daemon_cmd_process not found! error: %s",
                    error != nullptr ? error : "null");
        send_vantevent_message(kThpInitFailNoEntry);
        publish_thp_cmd_process(nullptr);
        unload_palpo();
        return;
    }
    // Bound before the daemon starts: its command entry copes with a daemon still starting.
    publish_thp_cmd_process(cmd_process);
    MARNET_LOGD("thp_daemon_cmd_process found!");

    const int result = daemon_main();
    if (result != 0) {
        MARNET_LOGE("thp hal init failed");
        send_vantevent_message(result);
        // A daemon that did not start must not swallow commands as handled: they go back to the
        // driver. The library stays loaded (threads it started may still run in it).
        publish_thp_cmd_process(nullptr);
    }
}

void palpo_thread_func() {
    MARNET_LOGE("start palpo");
    prctl(PR_SET_NAME, "palpo", 0, 0, 0);
    load_and_run_daemon();
    g_loader_finished.store(true, std::memory_order_release);
}

}  // namespace

void set_sched_policy() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu : kServiceCpus) CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
        if (errno == EINVAL)
            MARNET_LOGD("Invalid cpu\n");
        else
            MARNET_LOGE("sched_setaffinity failed");
    }

    const int rc = setpriority(PRIO_PROCESS, 0, kServiceNice);
    if (rc != 0)
        MARNET_LOGE("fail to set priority,error:%d", rc);
    else
        MARNET_LOGD("set priority ok");

    MARNET_LOGD("Default sched policy is %s", platform::sched_policy_name(sched_getscheduler(0)));

    if (platform::sched_fifo_disabled()) {
        MARNET_LOGI("set scheduler policy to SCHED_FIFO skipped (%s)", platform::kNoSchedFifoEnv);
    } else {
        const int fifo =
                platform::set_thread_sched(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) / 2);
        if (fifo != 0)
            MARNET_LOGE("fail to set scheduler policy to SCHED_FIFO, error:%d", fifo);
        else
            MARNET_LOGD("set scheduler policy to SCHED_FIFO");
    }

    const platform::ThreadSched now = platform::current_thread_sched();
    MARNET_LOGD("get scheduler:%d, priority:%d", now.policy, now.priority);
}

void palpo_init() {
    std::lock_guard<std::mutex> lock(g_loader_mutex);
    if (g_loader_thread != nullptr) return;
    g_loader_finished.store(false);
    try {
        g_loader_thread = new std::thread(palpo_thread_func);
    } catch (const std::system_error& e) {
        // No loader: every command goes to the driver, as without the library.
        MARNET_LOGE("loader thread not started: %s", e.what());
    }
}

void palpo_exit() {
    std::lock_guard<std::mutex> lock(g_loader_mutex);
    if (g_loader_thread == nullptr) return;
    if (!g_loader_finished.load(std::memory_order_acquire)) return;  // the daemon still runs
    g_loader_thread->join();
    delete g_loader_thread;
    g_loader_thread = nullptr;
    publish_thp_cmd_process(nullptr);
}

bool palpo_loader_finished() {
    return g_loader_finished.load(std::memory_order_acquire);
}

void send_vantevent_message(int errorCode, int /*unused*/) {
    android::VantEvent event(kThpInitFailEventId);
    event.putInt("panel_id", 0);
    event.putString("fault_name", "TpThpInitFail");
    event.putInt("error_code", errorCode);
    const int rc = android::Vantlog::sendEvent(event);
    if (rc < 0)
        MARNET_LOGE("Couldn't sendEvent to Vantlog! rc = %d", rc);
    else
        MARNET_LOGD("sendEvent to Vantlog! error_code = %d", errorCode);
}

thp_cmd_process_fn thp_cmd_process_entry() {
    return g_thp_cmd_process.load(std::memory_order_acquire);
}

void publish_thp_cmd_process(thp_cmd_process_fn entry) {
    g_thp_cmd_process.store(entry, std::memory_order_release);
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
