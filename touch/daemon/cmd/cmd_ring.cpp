// Driver command ring: "touch-cmd-fi" reads the driver's records into eight slots,
// "touch-cmd-fo" takes them one by one. The reader runs for the life of the process, unless a
// start-up that fails after setting it up stops it again (hal_cmd_exit): a stop event wakes its
// wait for the node, the stop mark its wait for room.
#include "cmd_channel.h"
#include "node_reader.h"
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
    thp::NodeReader reader;
    bool stopping = false;  // under the mutex: the reader is to stop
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

constexpr int kErrorPauseMs = 100;

// Waits until the node has a record to read (true) or the reader is to stop (false).
bool wait_readable() {
    return g_ring.reader.wait_node(POLLRDNORM, thp_dae_log, "hal_cmd_thread", kErrorPauseMs);
}

void* cmd_thread(void*) {
    prctl(PR_SET_NAME, "touch-cmd-fi", 0, 0, 0);
    while (wait_readable()) {
        bool short_record = false;
        {
            thp::MutexGuard guard(&g_ring.mutex);
            // At most one ring's worth of records per wake; more stay in the driver until next
            // time.
            for (int taken = 0; taken < CMD_RING_SLOTS; ++taken) {
                while (g_ring.count >= CMD_RING_SLOTS - 1 && !g_ring.stopping) {
                    g_ring.reader_waiting = 1;
                    pthread_cond_wait(&g_ring.space_cond, &g_ring.mutex);
                    g_ring.reader_waiting = 0;
                }
                if (g_ring.stopping) return nullptr;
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
        if (short_record && !g_ring.reader.pause(kErrorPauseMs)) break;  // without the mutex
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
    g_ring.stopping = false;
    err = g_ring.reader.start(cmd_thread);
    if (err != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err create a thread of getting frame fail", "hal_cmd_init");
        return err;
    }
    return 0;
}

void hal_cmd_exit(void) {
    {
        thp::MutexGuard guard(&g_ring.mutex);
        g_ring.stopping = true;
        pthread_cond_signal(&g_ring.space_cond);
    }
    g_ring.reader.stop();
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
