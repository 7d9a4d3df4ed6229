// The volume-key dump thread "touch-key-dump": keeps a 15000-frame history while the key-triggered
// dump is on and writes it out when the keys are pressed up, down, up, down, up, down within 3 s.
//
// Locks: the command lock comes before the key mutex (in the feature's record of the daemon's
// context, thp_context.h). The key mutex guards the event descriptor's number and the running
// flag, so that a command never writes to a descriptor the thread has closed, the requests the
// words on that descriptor carry, and the thread's joinable marks: the thread detaches itself at its end unless a stop waits to join it. The
// thread owns the key descriptors. The device search runs on the thread itself, so a
// missing /dev/input never holds up the command path.
#include "dump_internal.h"

#include "device_root.h"
#include "device_seam.h"
#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_log.h"
#include "thp_locks.h"

#include <utils/unique_fd.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace thpdump;

constexpr int kMaxDescriptors = thp_key_dump_state::kMaxDescriptors;
constexpr int kWatchWaits = 12;
constexpr int kWatchWaitMs = 1000;
constexpr int64_t kPatternUs = 3000000;
constexpr uint64_t kWordStop = 0x706f7473;  // "stop"
constexpr uint64_t kWordOpen = 0x6e65706f;  // "open"
static_assert(sizeof(input_event) == 24);

const char* const kThread = "thp_get_event_thread";

thp_key_dump_state& state() {
    return thp_daemon_context().key_dump;
}

bool has_bit(const unsigned long* bits, int bit) {
    constexpr int kBitsPerLong = static_cast<int>(sizeof(unsigned long) * 8);
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1ul;
}

// The device reports key events with either volume key and has a name.
bool is_volume_device(int fd) {
    unsigned long ev_bits[(EV_MAX + 1 + 63) / 64] = {};
    unsigned long key_bits[(KEY_MAX + 1 + 63) / 64] = {};
    if (devseam::dev_ioctl(fd, EVIOCGBIT(0, sizeof ev_bits), ev_bits) < 0 ||
        !has_bit(ev_bits, EV_KEY))
        return false;
    if (devseam::dev_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof key_bits), key_bits) < 0) return false;
    const bool down = has_bit(key_bits, KEY_VOLUMEDOWN);
    const bool up = has_bit(key_bits, KEY_VOLUMEUP);
    char name[80] = {};
    if ((!down && !up) || devseam::dev_ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 1 ||
        name[0] == '\0')
        return false;
    if (down) thp_dae_log(THP_LOG_STATE, "%s:find touch name:%s", "find_vol_down_property", name);
    if (up) thp_dae_log(THP_LOG_STATE, "%s:find touch name:%s", "find_vol_up_property", name);
    return true;
}

void close_key_fds() {
    thp_key_dump_state& st = state();
    for (devseam::DevUniqueFd& key : st.keys) key.reset();
    st.fd_count = 0;
}

int event_descriptor() {
    thp_key_dump_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    return st.event_fd.get();
}

// The event descriptor only wakes the thread: words it has not read yet arrive added together,
// so what they ask for is read from the flags beside them.
struct Requests {
    bool open = false;
    bool stop = false;
};

// The requests since the last look (a dump asked for stays flagged with keep_open). A stop taken
// here is final: a start from then on finds the thread stopping.
Requests take_requests(bool keep_open = false) {
    thp_key_dump_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    const Requests asked{st.open_requested, st.stop_requested};
    if (!keep_open) st.open_requested = false;
    st.stopping = st.stopping || asked.stop;
    return asked;
}

// Asks the running thread (the key mutex held) to write a dump or to stop, and wakes it.
void request_locked(thp_key_dump_state& st, bool open) {
    if (!st.event_fd) return;
    (open ? st.open_requested : st.stop_requested) = true;
    const uint64_t word = open ? kWordOpen : kWordStop;
    const ssize_t n = write(st.event_fd.get(), &word, sizeof word);
    (void)n;  // the counter is full only after billions of words nobody read: it is readable
}

// Waits for "/dev/input" to change and searches once more; the count, or -1. A stop ends the
// wait at once; a dump asked for meanwhile is handed on to the thread's loop.
int find_touch_device() {
    const char* const fn = "find_touch_device";
    int n = search_dir();
    thp_dae_log(THP_LOG_ERR, "%s:input_cnt:%d", fn, n);
    if (n > 0) return n;
    const std::string host = platform::device_path("/dev/input");
    platform::UniqueFd watch(inotify_init1(IN_CLOEXEC));
    if (!watch || host.empty() ||
        inotify_add_watch(watch.get(), host.c_str(), IN_CREATE | IN_DELETE) < 0) {
        thp_dae_log(THP_LOG_ERR, "%s:could not add watch for %s", fn, "/dev/input");
        return -1;
    }
    const int events = event_descriptor();
    bool woken = false;
    bool readable = false;
    for (int i = 0; i < kWatchWaits && !readable; ++i) {
        pollfd p[2] = {{watch.get(), POLLIN, 0}, {events, POLLIN, 0}};
        const int r = poll(p, 2, kWatchWaitMs);
        uint64_t count = 0;
        if (r > 0 && (p[1].revents & POLLIN) &&
            read(events, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
            if (take_requests(true).stop) return -1;
            woken = true;
        }
        readable = r > 0 && (p[0].revents & POLLIN);
    }
    watch.reset();
    // A dump asked for meanwhile is still flagged: wake the loop for it.
    if (woken &&
        write(events, &kWordOpen, sizeof kWordOpen) != static_cast<ssize_t>(sizeof kWordOpen)) {
        // The counter is full only after billions of words nobody read: it is readable.
    }
    if (!readable) {
        thp_dae_log(THP_LOG_ERR, "%s:can't get touch device", fn);
        return -1;
    }
    n = search_dir();
    if (n > 0) thp_dae_log(THP_LOG_ERR, "%s:input_cnt:%d", fn, n);
    return n;
}

// The key pattern: ups u, downs v, time of the first up and of the last down.
struct Pattern {
    int ups = 0;
    int downs = 0;
    int64_t first_up = 0;
    int64_t last_down = 0;

    void up(int64_t t) {
        if (ups > 2 || ups + 1 - downs > 1 || std::llabs(first_up - last_down) > kPatternUs) {
            downs = 0;
            ups = 1;
            first_up = t;
        } else if (ups == 0) {
            ups = 1;
            first_up = t;
        } else {
            ++ups;
        }
    }
    void down(int64_t t) {
        last_down = t;
        if (downs <= 2 && downs < ups && std::llabs(t - first_up) <= kPatternUs) {
            ++downs;
        } else {
            ups = 0;
            downs = 0;
        }
    }
    bool complete() const { return ups == 3 && downs == 3; }
};

void save_trigger_dump(touch_param* param, int capacity) {
    thp_dae_log(THP_LOG_STATE, "%s:trigger_dump", kThread);
    const int frames = [param] {
        CmdLock cmd;
        return param->dump_mode.dump_frame_cnt;
    }();
    hw_project_info* info = nullptr;
    int64_t time = 0;
    if (!history_last_frame(&info, &time)) return;
    thp_date d;
    thp_utc_date(time / 1000000000, &d);
    char names[2][50];
    const char* const kinds[2] = {"raw", "diff"};
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        const int n = std::snprintf(names[i], sizeof names[i],
                                    "%d-%02d-%02d_%02d-%02d-%02d_trigger_%s.dat", d.year, d.month,
                                    d.day, d.hour, d.minute, d.second, kinds[i]);
        if (n <= 0 || n >= static_cast<int>(sizeof names[i])) return;
        paths[i] = std::string(THP_DUMP_DIR) + names[i];
    }
    thp_history_save_files(info, std::min(capacity, frames), paths[0].c_str(), paths[1].c_str());
}

// Gives the history back to break-line mode (or frees it) and forgets the event descriptor.
void end_thread(touch_param* param) {
    thp_key_dump_state& st = state();
    close_key_fds();
    {
        CmdLock cmd;
        thp_history_free();
        if (param->breakline_mode == 1 && thp_history_alloc(THP_BREAKLINE_FRAMES) != 0) {
            thp_history_free();
            param->breakline_mode = 0;
            thp_dae_log(THP_LOG_STATE, "%s:fail alloc memory, exit", "thp_breakline_alloc_memory");
        }
    }
    thp::MutexGuard guard(&st.mutex);
    st.event_fd.reset();
    st.running = false;
    if (!st.joining) {
        pthread_detach(pthread_self());
        st.unjoined = false;
    }
}

void* thp_get_event_thread(void* arg) {
    thp_key_dump_state& st = state();
    auto* param = static_cast<touch_param*>(arg);
    prctl(PR_SET_NAME, "touch-key-dump", 0, 0, 0);
    if (find_touch_device() < 0) {
        end_thread(param);
        return nullptr;
    }
    const bool allocated = [param] {
        CmdLock cmd;
        if (param->breakline_mode == 1) thp_history_free();
        return thp_history_alloc(THP_KEY_DUMP_FRAMES) == 0;
    }();
    if (!allocated) {
        thp_dae_log(THP_LOG_STATE, "%s:fail alloc memory, exit", kThread);
        end_thread(param);
        return nullptr;
    }

    Pattern pattern;
    pollfd fds[kMaxDescriptors];
    const int count = st.fd_count;
    for (int i = 0; i < count; ++i) fds[i] = {st.fds[i], POLLIN, 0};
    for (;;) {
        for (int i = 0; i < count; ++i) fds[i].revents = 0;
        if (devseam::dev_poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool woken = false;
        bool failed = false;
        for (int i = 0; i < count && !failed; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            if (fds[i].fd == st.event_fd.get()) {
                uint64_t words = 0;
                failed = read(st.event_fd.get(), &words, sizeof words) !=
                         static_cast<ssize_t>(sizeof words);
                woken = !failed;
                continue;
            }
            input_event ev;
            if (devseam::dev_read(fds[i].fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
                failed = true;
                break;
            }
            if (ev.value != 1) continue;
            const int64_t t =
                    static_cast<int64_t>(ev.input_event_sec) * 1000000 + ev.input_event_usec;
            if (ev.code == KEY_VOLUMEUP) pattern.up(t);
            if (ev.code == KEY_VOLUMEDOWN) pattern.down(t);
        }
        if (failed) break;
        const Requests asked = woken ? take_requests() : Requests{};
        if (pattern.complete() || asked.open) {
            save_trigger_dump(param, THP_KEY_DUMP_FRAMES);
            pattern.ups = pattern.downs = 0;
        }
        if (asked.stop) {
            thp_dae_log(THP_LOG_STATE, "%s:trigger_dump_mode:%s", kThread, "stop");
            break;
        }
    }
    end_thread(param);
    return nullptr;
}

}  // namespace

extern "C" {

int search_dir(void) {
    thp_key_dump_state& st = state();
    const std::string host = platform::device_path("/dev/input");
    DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
    if (dir == nullptr) return -1;
    close_key_fds();
    while (dirent* entry = readdir(dir)) {
        if (st.fd_count >= kMaxDescriptors - 1) break;  // the last one is the event descriptor's
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        char path[300];
        const int n = std::snprintf(path, sizeof path, "/dev/input/%s", entry->d_name);
        if (n <= 0 || n >= static_cast<int>(sizeof path)) continue;
        devseam::DevUniqueFd fd(devseam::dev_open(path, O_RDWR | O_NONBLOCK));
        if (!fd || !is_volume_device(fd.get())) continue;
        thp_dae_log(THP_LOG_STATE, "%s:vol_event_fd:%d", "search_dir", fd.get());
        st.fds[st.fd_count] = fd.get();
        st.keys[st.fd_count++] = std::move(fd);
    }
    closedir(dir);
    int event_fd = -1;
    {
        thp::MutexGuard guard(&st.mutex);
        event_fd = st.event_fd.get();
    }
    if (event_fd >= 0) {
        st.fds[st.fd_count++] = event_fd;
        thp_dae_log(THP_LOG_STATE, "%s:dump_fd:%d", "search_dir", event_fd);
    }
    return st.fd_count;
}

int thp_get_event_init(struct touch_param* param) {
    thp_key_dump_state& st = state();
    const char* const fn = "thp_get_event_init";
    if (param == nullptr || param->dump_mode.dump_frame_cnt == 0) return 0;
    bool running = false;
    int error = 0;
    {
        thp::MutexGuard guard(&st.mutex);
        running = st.running;
        if (running && !st.stopping && st.stop_requested) {
            // Off and on again before the thread took the stop: it goes on as it is.
            st.stop_requested = false;
            return 0;
        }
        if (!running) {
            st.open_requested = st.stop_requested = st.stopping = false;
            st.event_fd.reset(eventfd(0, EFD_CLOEXEC));
            // The thread is marked before it can reach its end, where it reads the mark.
            error = !st.event_fd ? errno
                                 : pthread_create(&st.thread, nullptr, thp_get_event_thread, param);
            st.running = st.unjoined = error == 0;
            if (error != 0) st.event_fd.reset();
        }
    }
    if (running) {
        thp_dae_log(THP_LOG_STATE, "%s:key dump thread still running", fn);
        return 0;
    }
    if (error != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:create thread for save dump failed, result is %d", fn, error);
        return -1;
    }
    return 0;
}

void thp_get_event_exit(void) {
    thp_key_dump_state& st = state();
    pthread_t thread{};
    bool join = false;
    {
        thp::MutexGuard guard(&st.mutex);
        join = st.unjoined;
        thread = st.thread;
        st.unjoined = false;
        st.joining = join;
        request_locked(st, false);
    }
    if (!join) return;
    pthread_join(thread, nullptr);
    thp::MutexGuard guard(&st.mutex);
    st.joining = false;
}

void thp_send_dump_event(int open) {
    thp_key_dump_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    request_locked(st, open != 0);
}

int thp_key_dump_running(void) {
    thp_key_dump_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    return st.running ? 1 : 0;
}

}  // extern "C"
