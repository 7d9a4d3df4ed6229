// Frame ring and the frame reader thread "touch-frame-fi". The reader copies every ready frame
// buffer (with its check) into the slot at the write index; the frame loop pops the oldest slot.
// A popped slot is swapped for a spare one, so the reader never rewrites a frame that the loop
// is still decoding. The reader runs for the life of the process, unless a start-up that fails
// after setting it up stops it again (hal_frame_exit): a stop event wakes its waits.
#include "frame_ring.h"
#include "node_reader.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touch_hal.h"

#include "device_seam.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct FrameRing {
    thp::NodeReader reader;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int waiting = 0;
    uint32_t write = 0;
    uint32_t read = 0;
    uint32_t overflow = 0;
    tp_frame* slots[FRAME_RING_SLOTS + 1] = {};  // the last one is the spare
};

FrameRing g_ring;

// Reader counters.
uint32_t g_in_wake = 0;
uint32_t g_poll_wakes = 0;
uint32_t g_total = 0;
uint32_t g_total2 = 0;
uint32_t g_lost = 0;

enum class Ready { None, Skipped, Frame };

// A driver that keeps naming a buffer it does not have is logged once, not at every request,
// until a frame is taken again. Reader thread only.
bool g_bad_index_logged = false;

Ready next_ready(uint8_t** frame) {
    hal_context* ctx = hal_get_context();
    *frame = nullptr;
    if (hal_touch_fd() < 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err open %s first", "korvan_touch_ioctl", KORVAN_TOUCH_NODE);
        ctx->frames_per_wake = 0;
        return Ready::None;
    }
    const int index = korvan_touch_ioctl(TOUCH_IOC_NR_FRAME_INDEX, 0, nullptr, TOUCH_IOC_DIR_READ);
    if (index < 0) {
        ctx->frames_per_wake = 0;
        return Ready::None;
    }
    if (static_cast<uint32_t>(index) >= ctx->frame_buf_num) {
        if (!g_bad_index_logged)
            thp_hal_log(THP_LOG_ERR, "%s:err frame index %d not below buffer count %u",
                        "hal_mmap_get_frame", index, ctx->frame_buf_num);
        g_bad_index_logged = true;
        return Ready::Skipped;
    }
    *frame = ctx->frame_buf[index];
    const uint32_t before = ctx->frames_per_wake++;
    if (before >= 1)
        thp_hal_log(THP_LOG_ERR, "%s:err frame data block, num is %d", "hal_mmap_get_frame",
                    static_cast<int>(ctx->frames_per_wake));
    thp_hal_log(THP_LOG_DETAIL, "%s:get frame data index %d base %p", "hal_mmap_get_frame", index,
                static_cast<void*>(*frame));
    return Ready::Frame;
}

constexpr int kErrorPauseMs = 100;

// Waits for frames; false when the reader is to stop.
bool wait_frame_ready() {
    return g_ring.reader.wait_node(POLLPRI, thp_hal_log, "hal_get_frame", kErrorPauseMs);
}

// Takes every ready buffer of one wake (at most the buffer count); the number of buffers taken.
// The ring's lock is held while a buffer is copied into its slot, not while the driver is asked
// for the next one: the frame loop takes the frame just copied meanwhile.
uint32_t hal_get_frame() {
    hal_context* ctx = hal_get_context();
    const uint32_t limit = ctx->frame_buf_num;
    uint32_t taken = 0;
    // A wake counts its own frames, also after the previous one stopped at the buffer count.
    ctx->frames_per_wake = 0;
    for (uint32_t n = 0; n < limit; ++n) {
        uint8_t* frame = nullptr;
        Ready r = next_ready(&frame);
        if (r == Ready::None) break;
        if (r == Ready::Skipped) continue;
        ++taken;
        bool wake = false;
        {
            thp::MutexGuard lock(&g_ring.mutex);
            tp_frame* slot = g_ring.slots[g_ring.write];
            const uint32_t head = (g_ring.write + 1) % FRAME_RING_SLOTS;
            ++g_in_wake;
            ++g_total;
            ++g_total2;
            if (head == g_ring.read) ++g_lost;
            const int64_t dist = static_cast<int64_t>(g_ring.write + 1) - g_ring.read;
            slot->fill_distance = static_cast<uint32_t>(dist < 0 ? -dist : dist);
            slot->head = head;
            slot->tail = g_ring.read;
            slot->lost_cnt = g_lost;
            slot->taken_total = g_total;
            slot->poll_wakes = g_poll_wakes;
            slot->taken_total2 = g_total2;
            slot->taken_in_wake = g_in_wake;
            if (copy_frame_data_from_mmap(slot, frame) != 0) continue;  // the slot is reused
            g_ring.write = head;
            if (g_ring.write == g_ring.read) {
                thp_hal_log(THP_LOG_WARN, "%s:warning frame list is full", "hal_get_frame");
                g_ring.read = (g_ring.read + 1) % FRAME_RING_SLOTS;
                ++g_ring.overflow;
            }
            wake = g_ring.waiting != 0;
        }
        // The loop is woken once the lock is free: woken under it, it would wait for it again.
        // It set `waiting` under the lock before it began to wait, so the signal is not lost.
        if (wake) pthread_cond_signal(&g_ring.cond);
    }
    return taken;
}

// A wake that yields no buffer (the ready-index request fails or names no buffer) would wake
// again at once while the driver still signals: from the second such wake in a row, log once
// (again only after a frame was taken) and pause as for a poll error. A single one passes:
// readiness seen just before the previous wake took the last frame.
constexpr int kEmptyWakesBeforePause = 2;

// False when the reader is to stop.
bool after_wake(uint32_t taken) {
    static int empty_in_a_row = 0;
    static bool empty_logged = false;
    if (taken > 0) {
        empty_in_a_row = 0;
        empty_logged = false;
        g_bad_index_logged = false;
        return true;
    }
    if (++empty_in_a_row < kEmptyWakesBeforePause) return true;
    if (!empty_logged) {
        thp_hal_log(THP_LOG_ERR, "%s:err no ready frame after a wake", "hal_get_frame");
        empty_logged = true;
    }
    return g_ring.reader.pause(kErrorPauseMs);
}

void* frame_thread(void*) {
    prctl(PR_SET_NAME, "touch-frame-fi", 0, 0, 0);
    thp_hal_log(THP_LOG_DETAIL, "%s:frame thread enter", "hal_frame_thread");
    while (wait_frame_ready()) {
        g_in_wake = 0;
        ++g_poll_wakes;
        thp_hal_log(THP_LOG_TRACE, "%s:Enter", "hal_get_frame");
        const uint32_t taken = hal_get_frame();
        thp_hal_log(THP_LOG_TRACE, "%s:Exit", "hal_get_frame");
        if (!after_wake(taken)) break;
    }
    thp_hal_log(THP_LOG_STATE, "%s:frame thread exit", "hal_frame_thread");
    return nullptr;
}

}  // namespace

extern "C" {

int hal_frame_init(struct hw_project_info* info) {
    thp_hal_log(THP_LOG_TRACE, "%s:Enter", "hal_frame_init");
    int err = pthread_mutex_init(&g_ring.mutex, nullptr);
    if (err != 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err pthread_mutex_init fail", "hal_frame_init");
        return -err;
    }
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) == 0) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&g_ring.cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    g_ring.waiting = 0;
    g_ring.write = g_ring.read = 0;
    g_ring.overflow = 0;
    for (auto& s : g_ring.slots) s = nullptr;
    err = init_frame_data_memory(g_ring.slots, info, FRAME_RING_SLOTS + 1);
    if (err != 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err frame data memory init has error!", "hal_frame_init");
        return err < 0 ? err : -err;
    }
    err = g_ring.reader.start(frame_thread);
    if (err != 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err create a thread of getting frame fail", "hal_frame_init");
        hal_frame_exit();
        return -err;
    }
    thp_hal_log(THP_LOG_TRACE, "%s:Exit", "hal_frame_init");
    return 0;
}

void hal_frame_exit(void) {
    g_ring.reader.stop();
    thp::MutexGuard guard(&g_ring.mutex);
    release_frame_data_memory(g_ring.slots, FRAME_RING_SLOTS + 1);
    g_ring.write = g_ring.read = 0;
}

tp_frame* hal_frame_fetch(void) {
    tp_frame* slot = nullptr;
    thp::MutexGuard guard(&g_ring.mutex);
    if (g_ring.write == g_ring.read) {
        g_ring.waiting = 1;
        int err = pthread_cond_wait(&g_ring.cond, &g_ring.mutex);
        g_ring.waiting = 0;
        if (err != 0) return nullptr;
    }
    if (g_ring.write != g_ring.read) {
        slot = g_ring.slots[g_ring.read];
        g_ring.slots[g_ring.read] = g_ring.slots[FRAME_RING_SLOTS];
        g_ring.slots[FRAME_RING_SLOTS] = slot;
        g_ring.read = (g_ring.read + 1) % FRAME_RING_SLOTS;
    }
    return slot;
}

int vendor_get_frame_data(struct FRAME_DATA* out, struct hw_project_info* info) {
    tp_frame* slot = hal_frame_fetch();
    if (slot == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err fetch a frame fail", "vendor_get_frame_data");
        return 4;
    }
    if (decode_frame_data(slot, out, info) != 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err fetch a frame fail", "vendor_get_frame_data");
        return 3;
    }
    return 0;
}

struct FRAME_DATA* hal_get_frame_data(struct hw_project_info* info) {
    hal_context* ctx = hal_get_context();
    const int r = vendor_get_frame_data(&ctx->frame_data, info);
    if (r == 4) {
        thp_hal_log(THP_LOG_ERR, "%s:err get frame data timeout", "hal_get_frame_data");
        return nullptr;
    }
    if (r != 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err get frame data fail", "hal_get_frame_data");
        return nullptr;
    }
    return &ctx->frame_data;
}

uint8_t* hal_mmap_get_frame(void) {
    uint8_t* frame = nullptr;
    for (uint32_t n = 0; n <= hal_get_context()->frame_buf_num; ++n)
        if (next_ready(&frame) != Ready::Skipped) break;
    return frame;
}

uint32_t hal_frame_overflow_count(void) {
    thp::MutexGuard guard(&g_ring.mutex);
    return g_ring.overflow;
}

int hal_frame_ring_count(void) {
    thp::MutexGuard guard(&g_ring.mutex);
    return static_cast<int>((g_ring.write + FRAME_RING_SLOTS - g_ring.read) % FRAME_RING_SLOTS);
}

}  // extern "C"
