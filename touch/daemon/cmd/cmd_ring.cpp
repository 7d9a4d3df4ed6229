// Driver command ring: "touch-cmd-fi" reads the driver's records into eight slots,
// "touch-cmd-fo" takes them one by one.
#include "cmd_channel.h"
#include "touch_hal.h"
#include "thp_locks.h"
#include "thp_log.h"

#include "device_seam.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kRecordSize = sizeof(common_data);

struct CmdRing {
    common_data slots[CMD_RING_SLOTS];
    int write_index;
    int read_index;
    int count;  // records waiting in the ring
    int consumer_waiting;
    int reader_waiting;  // the reader waits for a free slot
    pthread_mutex_t mutex;
    pthread_cond_t cond;        // a record arrived
    pthread_cond_t space_cond;  // a slot became free
    pthread_t thread;
};

CmdRing g_ring;
common_data g_popped;  // the consumer's copy of the record it took last

void init_cond_monotonic(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) == 0) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(cond, &attr);
        pthread_condattr_destroy(&attr);
    } else {
        pthread_cond_init(cond, nullptr);
    }
}

// Waits until the node has a record to read; a node in error is logged once and polled again
// after a pause, so that a real-time thread never spins.
void wait_readable() {
    static bool error_logged = false;
    for (;;) {
        struct pollfd pfd = {hal_touch_fd(), POLLRDNORM, 0};
        int r = devseam::dev_poll(&pfd, 1, -1);
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return;
        if (r < 0 && errno == EINTR) continue;
        if (!error_logged) {
            thp_dae_log(THP_LOG_ERR, "%s:err poll result %d, events 0x%x", "hal_cmd_thread", r,
                        static_cast<unsigned>(pfd.revents));
            error_logged = true;
        }
        usleep(100 * 1000);
    }
}

void* cmd_thread(void*) {
    prctl(PR_SET_NAME, "touch-cmd-fi", 0, 0, 0);
    for (;;) {
        wait_readable();
        bool short_record = false;
        {
            thp::MutexGuard guard(&g_ring.mutex);
            // At most one ring's worth of records per wake; more stay in the driver until next
            // time.
            for (int taken = 0; taken < CMD_RING_SLOTS; ++taken) {
                while (g_ring.count >= CMD_RING_SLOTS - 1) {
                    g_ring.reader_waiting = 1;
                    pthread_cond_wait(&g_ring.space_cond, &g_ring.mutex);
                    g_ring.reader_waiting = 0;
                }
                int r = hal_get_commont_data(&g_ring.slots[g_ring.write_index]);
                if (r <= 0) break;
                if (r != kRecordSize) {
                    thp_dae_log(THP_LOG_ERR, "%s:err short record of %d bytes dropped",
                                "hal_get_commont_data", r);
                    short_record = true;
                    break;
                }
                g_ring.write_index = (g_ring.write_index + 1) % CMD_RING_SLOTS;
                g_ring.count++;
                if (g_ring.consumer_waiting) pthread_cond_signal(&g_ring.cond);
            }
        }
        if (short_record) usleep(100 * 1000);  // without the ring's mutex
    }
    return nullptr;
}

}  // namespace

extern "C" {

int hal_cmd_init(void) {
    thp_dae_log(THP_LOG_TRACE, "%s:Enter", "hal_cmd_init");
    int err = pthread_mutex_init(&g_ring.mutex, nullptr);
    if (err != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err pthread_mutex_init fail", "hal_cmd_init");
        return err;
    }
    init_cond_monotonic(&g_ring.cond);
    init_cond_monotonic(&g_ring.space_cond);
    g_ring.consumer_waiting = g_ring.reader_waiting = 0;
    g_ring.write_index = g_ring.read_index = g_ring.count = 0;
    err = pthread_create(&g_ring.thread, nullptr, cmd_thread, nullptr);
    if (err != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err create a thread of getting frame fail", "hal_cmd_init");
        return err;
    }
    pthread_detach(g_ring.thread);
    return 0;
}

int hal_get_commont_data(struct common_data* dest) {
    if (dest == nullptr) return -1;
    hal_context* ctx = hal_get_context();
    ssize_t r = devseam::dev_pread(hal_touch_fd(), ctx->cmd_read_buf, kRecordSize, 0);
    thp_dae_log(THP_LOG_DETAIL, "%s:read count is %d", "hal_get_commont_data", static_cast<int>(r));
    if (r < 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err error: %s", "hal_get_commont_data", strerror(errno));
        sleep(1);
    } else if (r == kRecordSize) {
        std::memcpy(dest, ctx->cmd_read_buf, kRecordSize);
    }
    return static_cast<int>(r);
}

struct common_data* hal_cmd_pop(void) {
    thp::MutexGuard guard(&g_ring.mutex);
    while (g_ring.count == 0) {
        g_ring.consumer_waiting = 1;
        pthread_cond_wait(&g_ring.cond, &g_ring.mutex);
        g_ring.consumer_waiting = 0;
    }
    std::memcpy(&g_popped, &g_ring.slots[g_ring.read_index], sizeof g_popped);
    g_ring.read_index = (g_ring.read_index + 1) % CMD_RING_SLOTS;
    g_ring.count--;
    if (g_ring.reader_waiting) pthread_cond_signal(&g_ring.space_cond);
    return &g_popped;
}

int hal_cmd_ring_count(void) {
    thp::MutexGuard guard(&g_ring.mutex);
    return g_ring.count;
}

}  // extern "C"
