// Input reporting to the kernel's touch input device (multi-touch protocol B).
#include "input_report.h"

#include "cmd_channel.h"
#include "device_root.h"
#include "device_seam.h"
#include "kinora_seam.h"
#include "utils/unique_fd.h"
#include "thp_alg.h"
#include "thp_context.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_timer.h"
#include "touch_hal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kSlots = INPUT_REPORT_SLOTS;
// add() does no bounds check, so a batch must stay within this size. The longest sequence here, in
// palpo_down, has 9 events.
constexpr int kMaxEvents = 12;
constexpr int kWatchWaits = 12;

// Locks in the daemon's order (thp_locks.h): the input-report mutex, then the write lock (the slot
// state and the descriptor's writes), then the event-count mutex; the last two live in the input
// record of the daemon's context (thp_context.h) with the state they guard.
pthread_mutex_t* report_mutex() {
    static thp::PiMutex mutex(false);
    return mutex.get();
}
using thp::MutexGuard;

thp_input_state& state() {
    return thp_daemon_context().input;
}

// One batch of events, written at once.
struct EventBatch {
    input_event events[kMaxEvents];
    int count = 0;
    // The memset leaves the event's time at zero, which is enough because the kernel stamps
    // injected events itself.
    void add(uint16_t type, uint16_t code, int32_t value) {
        input_event& ev = events[count++];
        std::memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.code = code;
        ev.value = value;
    }
};

// Writes the batch; false when there is no node or the write fails.
bool write_batch(const EventBatch& batch) {
    thp_input_state& st = state();
    if (!st.fd) return false;
    const size_t bytes = static_cast<size_t>(batch.count) * sizeof(input_event);
    // A short write counts as a failure too. Callers log it and keep their slot state as already
    // updated.
    return devseam::dev_write(st.fd.get(), batch.events, bytes) == static_cast<ssize_t>(bytes);
}

// Gives a free slot (-1) the next id and returns the stored id otherwise, so a move keeps the id
// of its down. With a base of 1000, two fingers get 1000 and 1001, and a new touch after a lift
// gets 1002. The caller holds the write lock.
int64_t tracking_id_for(int slot) {
    thp_input_state& st = state();
    if (st.tracking_id[slot] == -1)
        st.tracking_id[slot] = INPUT_TRACKING_ID_BASE + st.tracking_counter++;
    return st.tracking_id[slot];
}

void finger_status(bool down) {
    kinora_update_finger_status(down);  // the models library's finger notice
    hal_write_finger_status(down);
}

enum class Notice : uint8_t { Down, Boost, Up };

// The microsecond difference may be negative and the sum still holds: from 5 s 900000 to 6 s
// 100000 is 1000000 - 800000 = 200000.
int64_t elapsed_us(const timeval& since) {
    timeval now;
    gettimeofday(&now, nullptr);
    return (static_cast<int64_t>(now.tv_sec) - since.tv_sec) * 1000000 +
           (now.tv_usec - since.tv_usec);
}

// Notices in the order they were raised: at most one per slot event, a release of all slots
// raises one up per slot.
struct Notices {
    static constexpr int kMax = 64;
    Notice list[kMax];
    int count = 0;
    void add(Notice n) {
        // Notices beyond the capacity are dropped.
        if (count < kMax) list[count++] = n;
    }
    void append(const Notices& more) {
        for (int i = 0; i < more.count; ++i) add(more.list[i]);
    }
    void send() const {
        for (int i = 0; i < count; ++i) {
            if (list[i] == Notice::Boost)
                hal_send_ic_cmd(IC_CMD_TOUCH_BOOST, 1);
            else
                finger_status(list[i] == Notice::Down);
        }
    }
};

// Notices gathered under the write lock are delivered after it is released; while the calling
// thread holds the input-report mutex they wait until that is released too (thp_locks.h).
thread_local int t_report_lock_depth = 0;
// Being thread-local, this list needs no lock, and a thread sends just the notices it raised
// itself.
thread_local Notices t_deferred;

// Call this after the write lock is released. The depth is raised only by input_report_lock, so a
// thread that locks input_report_mutex() directly gets its notices sent at once.
void deliver(const Notices& notices) {
    if (t_report_lock_depth > 0)
        t_deferred.append(notices);
    else
        notices.send();
}

// First finger down: the models library, the driver and touch counting hear of it. Its callers
// hold the input-report mutex, under which commands write touch_static and touch_boost.
void first_down(Notices& notices) {
    thp_input_state& st = state();
    notices.add(Notice::Down);
    // The down notice above goes out regardless of touch counting. The start time and the boost
    // below depend on touch_static, so a pending boost stays armed while counting is off.
    if (st.param == nullptr || !st.param->touch_static) return;
    gettimeofday(&st.first_down_time, nullptr);
    if (st.param->touch_boost) {
        thp_hal_log(THP_LOG_STATE, "%s:wait 10s first touch down!", "hal_event_report");
        // Cleared before the command is queued, so one arming yields one boost command.
        st.param->touch_boost = 0;
        notices.add(Notice::Boost);
    }
}

// The up sequence of one slot; the caller holds the write lock.
bool up_locked(int id, Notices& notices) {
    thp_input_state& st = state();
    EventBatch batch;
    // The bit goes first so that the test below sees the remaining fingers. With slots 3 and 5
    // down, lifting 5 writes two events, then lifting 3 leaves the mask at 0 and writes four.
    st.active_mask &= ~(1u << id);
    batch.add(EV_ABS, ABS_MT_SLOT, id);
    batch.add(EV_ABS, ABS_MT_TRACKING_ID, -1);
    st.tracking_id[id] = -1;
    // This also holds for a slot that was already up while no finger is down: the keys are written
    // and the notice raised again. No SYN_REPORT is added, so the caller has to follow with a
    // sync.
    if (st.active_mask == 0) {
        notices.add(Notice::Up);
        batch.add(EV_KEY, BTN_TOUCH, 0);
        batch.add(EV_KEY, BTN_TOOL_FINGER, 0);
    }
    return write_batch(batch);
}

// Readers of the node treat the events before a SYN_REPORT as one frame, so the slot changes take
// effect together here.
bool sync_locked() {
    EventBatch batch;
    batch.add(EV_SYN, SYN_REPORT, 0);
    return write_batch(batch);
}

// Runs on a thread of its own without the command lock: the notices of the release go out after
// the input-report mutex is released.
void release_timer_handler(union sigval) {
    InputReportLock lock;
    // The mark is read after the lock is taken: if the timer was disarmed while this thread
    // waited, nothing is released. The mark is not cleared here, so the timer counts as armed
    // until it is disarmed.
    if (state().release.marked.load(std::memory_order_acquire)) release_all(true);
}

// If creation fails, created stays false, and arming and disarming then do nothing.
void create_release_timer() {
    thp_input_state& st = state();
    if (st.release.created) return;
    if (thp_timer_create(&st.release.timer, CLOCK_REALTIME, release_timer_handler, sigval{}) == 0)
        st.release.created = true;
}

// The kernel fills these bitmaps as arrays of unsigned long. ABS_MT_POSITION_X is bit 53: word 0,
// bit 53 with 64-bit longs, or word 1, bit 21 with 32-bit ones.
bool has_bit(const unsigned long* bits, int bit) {
    constexpr int kBitsPerLong = static_cast<int>(sizeof(unsigned long) * 8);
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1ul;
}

// The node qualifies when it reports the multi-touch position axes with their ranges and a name.
bool is_touch_node(int fd, char* name, size_t name_size) {
    unsigned long ev_bits[(EV_MAX + 1 + 63) / 64] = {};
    unsigned long abs_bits[(ABS_MAX + 1 + 63) / 64] = {};
    if (devseam::dev_ioctl(fd, EVIOCGBIT(0, sizeof ev_bits), ev_bits) < 0 ||
        !has_bit(ev_bits, EV_ABS))
        return false;
    if (devseam::dev_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits) < 0) return false;
    if (!has_bit(abs_bits, ABS_MT_POSITION_X) || !has_bit(abs_bits, ABS_MT_POSITION_Y))
        return false;
    // Zeroing the buffer and passing one byte less than its size keep the name terminated even
    // when it is cut short.
    std::memset(name, 0, name_size);
    if (devseam::dev_ioctl(fd, EVIOCGNAME(name_size - 1), name) < 1 || name[0] == '\0')
        return false;
    // The ranges read here are discarded. What counts is that the node answers for both axes.
    input_absinfo info{};
    if (devseam::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &info) < 0) return false;
    if (devseam::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info) < 0) return false;
    return true;
}

struct WatchResult {
    int fd = -1;
    bool gave_up = false;  // the watch failed or never woke: no release-all timer
};

// Waits for "/dev/input" to change, then searches once more.
WatchResult wait_for_input_dir() {
    // Reached when the folder could not be opened, not when it merely lacks a touch node. The
    // caller blocks here until something changes.
    const std::string host = platform::device_path(INPUT_DEVICE_DIR);
    const platform::UniqueFd watch(inotify_init1(IN_CLOEXEC));
    if (!watch || host.empty() ||
        inotify_add_watch(watch.get(), host.c_str(), IN_CREATE | IN_DELETE) < 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err could not add watch for %s", "init_input_report",
                    INPUT_DEVICE_DIR);
        return {-1, true};
    }
    bool readable = false;
    // Each poll waits without a time limit, so the count bounds wake-ups without data, such as
    // interrupting signals, and not the time spent. The queued inotify event is not read, since
    // its arrival is all that matters. Removal of the watched path wakes the poll as well, because
    // inotify then reports the watch as gone.
    for (int i = 0; i < kWatchWaits && !readable; ++i) {
        pollfd p{watch.get(), POLLIN, 0};
        readable = poll(&p, 1, -1) > 0 && (p.revents & POLLIN);
    }
    if (!readable) {
        thp_hal_log(THP_LOG_ERR, "%s:err can't get touch device", "init_input_report");
        return {-1, true};
    }
    const int fd = find_abs_property();
    // Both an unreadable folder (-1) and a folder without a touch node (0) end as -1, but the
    // watch did wake, so the release-all timer is still created.
    if (fd <= 0) return {-1, false};
    thp_hal_log(THP_LOG_ERR, "%s:err touch_fd:%d", "init_input_report", fd);
    return {fd, false};
}

}  // namespace

extern "C" {

pthread_mutex_t* input_report_mutex(void) {
    return report_mutex();
}

void input_report_lock(void) {
    pthread_mutex_lock(report_mutex());
    // Changed while the mutex is held. From here on, deliver() on this thread stores notices
    // instead of sending them.
    ++t_report_lock_depth;
}

void input_report_unlock(void) {
    Notices pending;
    if (--t_report_lock_depth == 0) {
        // The list is copied and emptied before anything is sent, so notices raised during the
        // sending start with an empty list.
        pending = t_deferred;
        t_deferred.count = 0;
    }
    pthread_mutex_unlock(report_mutex());
    // Sending must follow the unlock. A finger notice can lead back into code that takes the
    // command lock, while the frame loop holds that lock and waits for this mutex; sending earlier
    // could leave both threads waiting for each other.
    pending.send();
}
pthread_mutex_t* input_event_count_mutex(void) {
    return &state().event_count_mutex;
}

// Bit n stands for slot n, so a single finger in slot 3 gives 8.
uint32_t input_active_mask(void) {
    thp_input_state& st = state();
    MutexGuard lock(&st.write_mutex);
    return st.active_mask;
}

// Returns -1 for a slot out of range as well as for one without a tracking id.
int64_t input_tracking_id(int slot) {
    thp_input_state& st = state();
    if (slot < 0 || slot >= kSlots) return -1;
    MutexGuard lock(&st.write_mutex);
    return st.tracking_id[slot];
}

// The descriptor stays owned by the input state and is closed by input_report_reset, so callers
// must not close it.
int input_report_fd(void) {
    return state().fd.get();
}

// Returns -1 when the folder cannot be opened, 0 when it holds no touch node, and otherwise an
// open descriptor that the caller must close. Entries come in directory order, which is not
// sorted, and the first match wins.
int find_abs_property(void) {
    const std::string host = platform::device_path(INPUT_DEVICE_DIR);
    DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
    if (dir == nullptr) return -1;
    int found = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = std::string(INPUT_DEVICE_DIR) + "/" + entry->d_name;
        devseam::DevUniqueFd fd(devseam::dev_open(path.c_str(), O_RDWR | O_NONBLOCK));
        if (!fd) continue;
        char name[80];
        if (!is_touch_node(fd.get(), name, sizeof name)) continue;
        // Events read through this descriptor then carry monotonic times. The result is not
        // checked, so a node that refuses the clock is still used.
        int clock = CLOCK_MONOTONIC;
        devseam::dev_ioctl(fd.get(), EVIOCSCLOCKID, &clock);
        thp_hal_log(THP_LOG_STATE, "%s:find touch name:%s", "find_abs_property", name);
        // Ownership passes to the caller here. Rejected nodes are closed when fd goes out of
        // scope.
        found = fd.release();
        break;
    }
    closedir(dir);
    return found;
}

int init_input_report(touch_param* param, hw_project_info*) {
    thp_input_state& st = state();
    // The first parameter block is kept until input_report_reset; a later call with another one
    // does not replace it.
    if (st.param == nullptr) st.param = param;
    thp_hal_log(THP_LOG_TRACE, "%s:Enter", "init_input_report");
    int fd = find_abs_property();
    thp_hal_log(THP_LOG_ALWAYS, "%s:touch_fd:%d", "find_touch_device", fd);
    bool search_failed = false;
    if (fd < 0) {
        const WatchResult watched = wait_for_input_dir();
        fd = watched.fd;
        search_failed = watched.gave_up;
    } else if (fd == 0) {
        // The folder is readable but holds no touch node: run without one (no descriptor 0).
        thp_hal_log(THP_LOG_ERR, "%s:err can't get touch device", "init_input_report");
        fd = -1;
    }
    {
        MutexGuard lock(&st.write_mutex);
        st.fd.reset(fd);
    }
    if (!search_failed) create_release_timer();
    int version = 0;
    if (fd >= 0 && devseam::dev_ioctl(fd, EVIOCGVERSION, &version) >= 0)
        thp_hal_log(THP_LOG_STATE, "%s:input version:%d", "init_input_report", version);
    if (fd >= 0) {
        {
            MutexGuard lock(&st.write_mutex);
            for (int64_t& id : st.tracking_id) id = -1;
        }
        // Forced, so the release goes out whatever all_released holds, and contacts the kernel
        // still has on this node are lifted. The block above has ended because release_all takes
        // the write lock itself.
        release_all(true);
    }
    MutexGuard lock(&st.write_mutex);
    st.active_mask = 0;
    return fd;
}

void hal_event_report(report_point* point) {
    thp_input_state& st = state();
    const int id = point->id;
    if (id < 0 || id >= kSlots) return;
    Notices notices;
    {
        MutexGuard lock(&st.write_mutex);
        EventBatch batch;
        // Down (1) and move (2) write the same full sequence, and any other status counts as up.
        // No SYN_REPORT is written here; a sync has to follow once the frame's points are in.
        if (point->touch_status == 1 || point->touch_status == 2) {
            batch.add(EV_ABS, ABS_MT_SLOT, id);
            int64_t tracking = st.tracking_id[id];
            // For this slot the tracking id is neither sent nor assigned, so it stays -1 and the
            // batch has seven events instead of eight. The slot still counts as active in the
            // mask.
            if (id == INPUT_FOD_SLOT && point->flags[REPORT_FLAG_POWERON_FOD]) {
                thp_hal_log(THP_LOG_STATE, "%s:poweron_fod true, skip tracking id",
                            "hal_event_report");
            } else {
                tracking = tracking_id_for(id);
                batch.add(EV_ABS, ABS_MT_TRACKING_ID, static_cast<int32_t>(tracking));
            }
            thp_hal_log(THP_LOG_DETAIL, "%s:Touch Down id:%d, tracking id:%d", "hal_event_report",
                        id, static_cast<int>(tracking));
            batch.add(EV_ABS, ABS_MT_TOOL_TYPE, MT_TOOL_FINGER);
            batch.add(EV_KEY, BTN_TOUCH, 1);
            batch.add(EV_KEY, BTN_TOOL_FINGER, 1);
            batch.add(EV_ABS, ABS_MT_POSITION_X, point->abs_x);
            batch.add(EV_ABS, ABS_MT_POSITION_Y, point->abs_y);
            batch.add(EV_ABS, ABS_MT_WIDTH_MINOR,
                      point->flags[REPORT_FLAG_WIDTH] ? point->edge_row_num : 0);
            // Tested before the slot's bit is set, since an empty mask is what marks the first
            // finger. A move with other fingers down therefore raises no notice.
            if (st.active_mask == 0) first_down(notices);
            // The state is updated before the write and follows the report even if the write
            // fails, so a later up or release still covers this slot.
            st.active_mask |= 1u << id;
            st.all_released = 0;
            if (!write_batch(batch))
                thp_hal_log(THP_LOG_ERR, "%s:err up error", "hal_event_report");
        } else {
            thp_hal_log(THP_LOG_DETAIL, "%s:Touch Up id:%d", "hal_event_report", id);
            if (!up_locked(id, notices))
                thp_hal_log(THP_LOG_ERR, "%s:err up error", "hal_event_report");
            // Cleared in the caller's point, so a later touch reported through it gets a tracking
            // id again unless the flag is set anew.
            if (id == INPUT_FOD_SLOT) point->flags[REPORT_FLAG_POWERON_FOD] = 0;
        }
    }
    deliver(notices);
}

// Unlike hal_event_report, this closes its frame with its own SYN_REPORT, sends a width of 0, and
// raises just the down notice: it neither starts the touch-count time nor sends the boost.
void palpo_down(report_point* point) {
    thp_input_state& st = state();
    const int id = point->id;
    if (id < 0 || id >= kSlots) return;
    thp_hal_log(THP_LOG_STATE, "%s:edge point: %d remedy down", "palpo_down", id);
    Notices notices;
    {
        MutexGuard lock(&st.write_mutex);
        EventBatch batch;
        batch.add(EV_ABS, ABS_MT_SLOT, id);
        batch.add(EV_ABS, ABS_MT_TRACKING_ID, static_cast<int32_t>(tracking_id_for(id)));
        batch.add(EV_ABS, ABS_MT_TOOL_TYPE, MT_TOOL_FINGER);
        batch.add(EV_KEY, BTN_TOUCH, 1);
        batch.add(EV_KEY, BTN_TOOL_FINGER, 1);
        batch.add(EV_ABS, ABS_MT_POSITION_X, point->abs_x);
        batch.add(EV_ABS, ABS_MT_POSITION_Y, point->abs_y);
        batch.add(EV_ABS, ABS_MT_WIDTH_MINOR, 0);
        batch.add(EV_SYN, SYN_REPORT, 0);
        if (!write_batch(batch)) thp_hal_log(THP_LOG_ERR, "%s:err move error", "palpo_down");
        if (st.active_mask == 0) notices.add(Notice::Down);
        st.active_mask |= 1u << id;
        st.all_released = 0;  // a finger is down again: the next release must not be skipped
    }
    deliver(notices);
}

// Writes no SYN_REPORT, so palpo_sync must follow. Calling it for a slot that is already up writes
// the sequence again.
void palpo_up(int id) {
    if (id < 0 || id >= kSlots) return;
    Notices notices;
    {
        MutexGuard lock(&state().write_mutex);
        if (!up_locked(id, notices)) thp_hal_log(THP_LOG_ERR, "%s:err up error", "palpo_up");
    }
    deliver(notices);
}

void palpo_sync(void) {
    MutexGuard lock(&state().write_mutex);
    if (!sync_locked()) thp_hal_log(THP_LOG_STATE, "%s:palpo_up error", "palpo_sync");
}

// Returns 0 when everything was already released and force is off, otherwise 1. A failed write is
// logged and does not stop the remaining slots.
int release_all(bool force) {
    thp_input_state& st = state();
    Notices notices;
    {
        MutexGuard lock(&st.write_mutex);
        if (st.all_released && !force) return 0;
        thp_hal_log(THP_LOG_STATE, "%s:force:%d", "release_all", force ? 1 : 0);
        // Free slots are lifted too. With 12 slots and just slot 2 down, slots 0 and 1 write two
        // events each, slots 2 to 11 four each, and the sync one: 45 in all.
        for (int id = 0; id < kSlots; ++id)
            if (!up_locked(id, notices)) thp_hal_log(THP_LOG_ERR, "%s:err up error", "palpo_up");
        if (!sync_locked()) thp_hal_log(THP_LOG_STATE, "%s:palpo_up error", "release_all");
        gettimeofday(&st.release_time, nullptr);
        // Adds one count per release, however many fingers were down, when more than 20 ms have
        // passed since the first down. The event-count mutex is taken inside the write lock, in
        // the order given at the top.
        if (st.param != nullptr && st.param->touch_static &&
            elapsed_us(st.first_down_time) > 20000) {
            MutexGuard count_lock(&st.event_count_mutex);
            st.param->touch_event_cnt += 1;
        }
        // Later unforced calls return early until hal_event_report or palpo_down clears this.
        st.all_released = 1;
    }
    deliver(notices);
    return 1;
}

void release_all_timer_arm(int delay_ms) {
    thp_input_state& st = state();
    // An armed timer keeps its first deadline. The mark outlives expiry, so arming again has an
    // effect only after a disarm.
    if (!st.release.created || st.release.marked.load(std::memory_order_acquire))
        return;
    itimerspec timeout{};
    // Split into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. The interval stays
    // zero, so the timer fires once.
    timeout.it_value.tv_sec = delay_ms / 1000;
    timeout.it_value.tv_nsec = static_cast<long>(delay_ms % 1000) * 1000000L;
    if (thp_timer_settime(&st.release.timer, &timeout) == 0)
        st.release.marked.store(1, std::memory_order_release);
}

void release_all_timer_disarm(void) {
    thp_input_state& st = state();
    if (!st.release.created || !st.release.marked.load(std::memory_order_acquire))
        return;
    // An all-zero timeout stops the timer. Clearing the mark afterwards also makes a handler that
    // is still waiting for the input-report mutex return without releasing.
    itimerspec timeout{};
    thp_timer_settime(&st.release.timer, &timeout);
    st.release.marked.store(0, std::memory_order_release);
}

// True from arming until disarming, even after the timer has fired.
bool release_all_timer_armed(void) {
    return state().release.marked.load(std::memory_order_acquire) != 0;
}

void input_report_reset(void) {
    thp_input_state& st = state();
    // The timer is stopped and deleted before the descriptor and slot state go.
    release_all_timer_disarm();
    if (st.release.created) {
        thp_timer_delete(&st.release.timer);
        st.release.created = false;
    }
    MutexGuard lock(&st.write_mutex);
    st.fd.reset();
    for (int64_t& id : st.tracking_id) id = -1;
    // Tracking ids start again at the base value after a reset.
    st.tracking_counter = 0;
    st.active_mask = 0;
    st.all_released = 0;
    st.first_down_time = timeval{};
    // Lets the next init_input_report take a new parameter block.
    st.param = nullptr;
}

}  // extern "C"
