#define LOG_TAG "[AIDL] TouchFeatureImpl"

#include "touch_command.h"

#include "marnet_log.h"
#include "palpo_loader.h"

#include <device_seam.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

// Process-wide state of the command path. The descriptors' numbers are published for the
// lock-free paths; the descriptors themselves are held under the mutex that opens them.
std::atomic<int> g_touch_fd[kMaxTouchId] = {-1, -1};
std::mutex g_open_mutex;  // one open per touch id, even when two threads arrive together
devseam::DevUniqueFd g_touch_node[kMaxTouchId];  // under g_open_mutex
std::atomic<int> g_wake_fd{-1};
platform::UniqueFd g_wake;  // under g_thread_mutex
std::atomic<bool> g_stop_requested{false};
std::atomic<ResumeSuspendCallbackInterface*> g_resume_suspend_callback{nullptr};
// Never destroyed: a service object kept until exit leaves its thread running at exit.
std::thread* g_notification_thread = nullptr;
std::mutex g_thread_mutex;  // start and stop

// Nodes that reported an error or a hang-up are no longer polled, so the thread never spins.
std::atomic<bool> g_node_broken[kMaxTouchId] = {false, false};

constexpr char kWakeNewFd[8] = {'n', 'e', 'w', 'f', 'd', ' ', ' ', ' '};
constexpr char kWakeStop[8] = {'s', 't', 'o', 'p', ' ', ' ', ' ', ' '};
constexpr int kReadErrorPauseMs = 1000;
constexpr int kStopCheckMs = 20;  // how often a pause looks for a stop request

void write_wake_word(const char (&word)[8]) {
    const int fd = g_wake_fd.load();
    if (fd < 0) return;
    uint64_t v;
    std::memcpy(&v, word, sizeof v);
    if (::write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
        MARNET_LOGE("wake word not written: %s", std::strerror(errno));
}

// The pause after a failed read; cut short by a stop request.
void pause_unless_stopped(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop_requested.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
}

struct PollSet {
    pollfd fds[1 + kMaxTouchId];
    int touch_id[1 + kMaxTouchId];  // -1 for the wake entry
    nfds_t count = 0;
};

void build_poll_set(PollSet* set) {
    set->count = 0;
    const int wake = g_wake_fd.load();
    if (wake >= 0) {
        set->fds[set->count] = {wake, POLLIN, 0};
        set->touch_id[set->count++] = -1;
    }
    for (int id = 0; id < kMaxTouchId; ++id) {
        const int fd = g_touch_fd[id].load();
        if (fd == -1 || g_node_broken[id].load()) continue;
        set->fds[set->count] = {fd, POLLRDNORM, 0};
        set->touch_id[set->count++] = id;
    }
    MARNET_LOGI("poll common data fd n = %d", static_cast<int>(set->count));
}

int touch_index_of(int fd) {
    if (fd == g_touch_fd[0].load()) return 0;
    if (fd == g_touch_fd[1].load()) return 1;
    return 2;
}

// One record from a touch node: suspend and resume notices go to the callback, the rest is
// dropped.
void read_notice(int fd) {
    common_data record{};
    ssize_t n = devseam::dev_read(fd, &record, sizeof record);
    if (n < 0) {
        MARNET_LOGE("error: %s", std::strerror(errno));
        pause_unless_stopped(kReadErrorPauseMs);
        return;
    }
    if (n != static_cast<ssize_t>(sizeof record)) return;  // nothing, or not a whole record
    if (record.mode != COMMON_DATA_MODE_SUSPEND) return;
    ResumeSuspendCallbackInterface* callback = g_resume_suspend_callback.load();
    if (callback != nullptr)
        callback->resumeSuspendCallback(touch_index_of(fd),
                                        record.value[0] != 0 ? TOUCH_SUSPENDED : TOUCH_RESUMED);
}

}  // namespace

int send_to_thp(int /*touchId*/, common_data* data, int* forward) {
    thp_cmd_process_fn entry = thp_cmd_process_entry();
    if (entry == nullptr) {
        *forward = 1;
        __android_log_print(ANDROID_LOG_ERROR, "[AIDL] TouchFeatureReport",
                            "open palpo so failed!");
        return -1;
    }
    return entry(data, forward);
}

int touch_node_open(int touchId) {
    int fd = g_touch_fd[touchId].load();
    if (fd != -1) return fd;
    std::lock_guard<std::mutex> lock(g_open_mutex);
    fd = g_touch_fd[touchId].load();
    if (fd != -1) return fd;
    devseam::DevUniqueFd node(devseam::dev_open(kTouchNodePath, O_RDWR));
    if (!node.ok()) {
        MARNET_LOGE("Can't open touch node:%d", node.get());
        return -1;
    }
    // Published only after the bind: callers on the lock-free path above exchange at once.
    const bool bound =
            devseam::dev_ioctl(node.get(), kTouchBindRequest,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(touchId))) == 0;
    fd = node.get();
    g_touch_node[touchId] = std::move(node);
    g_touch_fd[touchId].store(fd);
    if (bound) {
        g_node_broken[touchId].store(false);
        write_wake_word(kWakeNewFd);
    }
    return fd;
}

int korvan_touch_ioctl(int touchId, common_data_cmd cmd, common_data_mode mode, uint16_t count,
                       int* values) {
    if (touchId < 0 || touchId >= kMaxTouchId) {
        MARNET_LOGE("error touch id %d, max touch id is %d", touchId, kMaxTouchId);
        return -1;
    }
    const int fd = touch_node_open(touchId);
    if (fd < 0) return -1;

    // The record carries at most 128 values.
    const uint16_t n = std::min<uint16_t>(count, kCommonDataValueNum);
    common_data record{};
    record.id = static_cast<uint8_t>(touchId);
    record.cmd = static_cast<uint8_t>(cmd);
    record.mode = mode;
    record.size = n;
    if (n > 0) std::memcpy(record.value, values, n * sizeof(int32_t));
    int forward = 1;

    int result = send_to_thp(touchId, &record, &forward);
    const bool to_driver = forward == 1;
    if (to_driver) result = devseam::dev_ioctl(fd, kTouchExchangeRequest, &record);

    if (n > 0) {
        std::memcpy(values, record.value, n * sizeof(int32_t));
        if (cmd == COMMON_DATA_CMD_GET_CUR && !to_driver) values[0] = result;
    }
    MARNET_LOGI("mode %d, data %d\n", static_cast<int>(mode), n > 0 ? values[0] : 0);
    return result;
}

void poll_common_data_thread_run() {
    PollSet set;
    build_poll_set(&set);
    for (;;) {
        int ready = devseam::dev_poll(set.fds, set.count, -1);
        if (g_stop_requested.load()) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            MARNET_LOGE("error: %s", std::strerror(errno));
            pause_unless_stopped(kReadErrorPauseMs);
            continue;
        }
        const int wake = g_wake_fd.load();
        if (wake >= 0) {
            // Words written before this read arrive summed; the stop request is kept in a flag.
            uint64_t word = 0;
            if (::read(wake, &word, sizeof word) == static_cast<ssize_t>(sizeof word)) {
                if (g_stop_requested.load() || std::memcmp(&word, "stop", 4) == 0) break;
                build_poll_set(&set);
                continue;
            }
        }
        bool rebuild = false;
        for (nfds_t i = 0; i < set.count; ++i) {
            const int id = set.touch_id[i];
            if (id < 0) continue;
            const short revents = set.fds[i].revents;
            if (revents & set.fds[i].events) {
                read_notice(set.fds[i].fd);
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                MARNET_LOGE("touch node %d failed (events 0x%x), no longer listened to", id,
                            revents);
                g_node_broken[id].store(true);
                rebuild = true;
            }
        }
        if (rebuild) build_poll_set(&set);
    }
    MARNET_LOGI("poll common data thread complete");
}

void notification_thread_start() {
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    if (g_notification_thread != nullptr) return;
    g_stop_requested.store(false);
    platform::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) {
        // A thread that could never be woken or stopped is not started: no notices then.
        MARNET_LOGE("eventfd failed: %s", std::strerror(errno));
        return;
    }
    g_wake_fd.store(wake.get());
    g_wake = std::move(wake);
    g_notification_thread = new std::thread(poll_common_data_thread_run);
}

void notification_thread_stop() {
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    const int wake = g_wake_fd.load();
    if (wake >= 0) {
        g_stop_requested.store(true);
        write_wake_word(kWakeStop);
        if (g_notification_thread != nullptr) {
            g_notification_thread->join();
            delete g_notification_thread;
            g_notification_thread = nullptr;
        }
        g_wake.reset();
        g_wake_fd.store(-1);
    }
    std::lock_guard<std::mutex> open_lock(g_open_mutex);
    for (int id = 0; id < kMaxTouchId; ++id) {
        g_touch_fd[id].store(-1);
        g_touch_node[id].reset();
        g_node_broken[id].store(false);
    }
}

void set_resume_suspend_callback(ResumeSuspendCallbackInterface* callback) {
    g_resume_suspend_callback.store(callback);
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
