// The daemon's feature state: one record per feature, all in one context that lives for the whole
// process (core/daemon_context.cpp). The context is constant-initialised, so it is ready before any
// code of the process runs, whatever the order in which the features start. Each feature reaches
// its own record through thp_daemon_context() and touches no other; the locks a record holds and
// their order are written in thp_locks.h and in the feature's own file.
//
// What stays outside: the parameter block and panel description (core/thp_daemon.cpp), which the
// algorithm and every feature share by pointer; the process-wide locks (the command lock, the
// input-report mutex, the daemon's instance lock); the frame and command rings, each one record
// with its own lock and threads; the report filters' state (filters/edge_state.h), one record set
// up by its own reset; and the configuration tables the loader fills.
#pragma once

#include "device_seam.h"
#include "input_report.h"
#include "thp_socket.h"
#include "thp_timer.h"
#include "touch_hal.h"

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

#include <atomic>

struct touch_param;
struct point_report;
struct hw_project_info;
struct FRAME_DATA;
namespace thpdump {
struct FrameHistory;
}

// A one-shot timer and its armed mark.
struct thp_one_shot_timer {
    thp_timer timer{};
    bool created = false;
    std::atomic<uint8_t> marked{0};
};

// Mode checks (core/mode_check.cpp): the doze and idle-baseline timers and the flags of the doze,
// water and pocket checks. The marks are written by the frame loop only; the flag and counter by
// the frame loop and the doze handler, both under the command lock.
struct thp_mode_state {
    thp_one_shot_timer doze;
    thp_one_shot_timer idle_baseline;
    std::atomic<uint8_t> doze_active{0};  // the doze command was sent
    int32_t resend_count = 0;
    uint8_t always_send = 0;  // the water always-send command was sent
    uint8_t last_pocket_value = 0;
};

// Input reporting (input/input_report.cpp): the input device, the slot state and the release-all
// timer. The write lock guards the descriptor's writes and the slot state; the event-count mutex
// comes inside it (thp_locks.h, lock 5).
struct thp_input_state {
    pthread_mutex_t write_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t event_count_mutex = PTHREAD_MUTEX_INITIALIZER;
    devseam::DevUniqueFd fd;
    int64_t tracking_id[INPUT_REPORT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int64_t tracking_counter = 0;
    uint32_t active_mask = 0;
    uint8_t all_released = 0;
    timeval first_down_time{};
    timeval release_time{};
    touch_param* param = nullptr;
    thp_one_shot_timer release;  // the release-all timer
};
static_assert(INPUT_REPORT_SLOTS == 12, "one -1 per slot above");

// The disconnection dump thread (dump/disconnect_dump.cpp). The mutex guards the thread's state
// and the request count; it comes after the command lock (thp_locks.h, lock 2).
enum class thp_dump_thread : uint8_t {
    absent,   // not started, or ended because detection was off when it ran
    running,  // started, or writing a dump
    waiting,  // waiting for a request
};
struct thp_disconnect_dump_state {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;  // set up again on the monotonic clock
    bool cond_ready = false;
    thp_dump_thread thread = thp_dump_thread::absent;
    unsigned requests = 0;
};

// The volume-key dump (dump/key_dump.cpp). The mutex guards the event descriptor, the running
// flag, the requests and the thread still to be joined, and comes after the command lock; the key
// descriptors belong to the key-dump thread once it runs.
struct thp_key_dump_state {
    static constexpr int kMaxDescriptors = 10;  // key devices, then the event descriptor
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    platform::UniqueFd event_fd;
    bool running = false;
    pthread_t thread{};
    bool unjoined = false;  // the thread runs and is joinable (it detaches itself at its end)
    bool joining = false;   // a stop waits to join the thread: it stays joinable
    // What the words on the event descriptor ask for, kept here because words that the thread has
    // not read yet arrive added together; stopping once the thread has taken a stop.
    bool open_requested = false;
    bool stop_requested = false;
    bool stopping = false;
    // Descriptors found by the device search: the key devices, then the event descriptor. The key
    // devices are held in keys at the same index.
    int fds[kMaxDescriptors] = {};
    devseam::DevUniqueFd keys[kMaxDescriptors - 1];
    int fd_count = 0;
};

// The frame history behind the break-line and key-triggered dumps (dump/dump_history.cpp); its
// locks and their use are written there.
struct thp_history_state {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // savers take turns
    thpdump::FrameHistory* history = nullptr;        // the one being recorded into
    thpdump::FrameHistory* saving = nullptr;         // the one a saver reads
    bool free_after_save = false;
    bool refused_panel = false;
    // The newest frame handed to the recorder (also without a history).
    hw_project_info* last_info = nullptr;
    FRAME_DATA* last_frame = nullptr;
    int64_t last_time = 0;
    bool any_frame = false;
};

// The continuous dump (dump/dump_writer.cpp; frame-loop thread only).
struct thp_dump_writer_state {
    bool refused_panel = false;  // the panel beyond the dump was reported once
};

// The command socket's server and client table (socket/thp_socket.cpp). The mutex is a leaf lock
// (thp_locks.h) guarding the entries, their dropped marks and the client threads' joinable marks.
// The server's thread handle, its wake event and the started mark belong to whoever starts and
// stops the server (start-up).
struct thp_socket_state {
    pthread_mutex_t clients_mutex = PTHREAD_MUTEX_INITIALIZER;
    client_thread_param clients[THP_SOCKET_CLIENTS] = {
            {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}},
            {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}}, {0, -1, 0, {}}};
    bool dropped[THP_SOCKET_CLIENTS] = {};   // shut down after a failed send
    bool unjoined[THP_SOCKET_CLIENTS] = {};  // the entry's client thread runs and is joinable
    std::atomic<int64_t> test_uid{-1};       // the one peer allowed (tests), or -1
    // Written whenever an entry is freed and when the server is to stop: the server waits on it.
    platform::UniqueFd wake_fd;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> accept_attempts{0};  // accepts tried (tests and diagnostics)
    std::atomic<int> fd_reserve{-1};        // descriptors kept free (tests), or -1: the default
    pthread_t server{};
    bool server_started = false;
};
static_assert(THP_SOCKET_CLIENTS == 10, "one entry per client above");

// The touch node and the driver's event files (hal/touch_node.cpp), and the HAL context whose
// address the algorithm keeps (hal_get_context). The node's number is published to the request
// paths (hal_touch_fd) with release and acquire; the descriptor is held in touch_node.
struct thp_node_state {
    int touch_fd = -1;
    devseam::DevUniqueFd touch_node;
    devseam::DevUniqueFd abnormal_fd;
    devseam::DevUniqueFd finger_fd;
    hal_context hal{};
    int32_t copy_counter = 0;  // raw copies made for the models library (hal/copy_raw.cpp)
};

// The command path (cmd/): the parameter block the command thread works on, registered before the
// thread starts, the controller commands sent, and the models' calibration status.
struct thp_cmd_state {
    touch_param* param = nullptr;  // release and acquire
    std::atomic<uint32_t> ic_command_count{0};
    std::atomic<uint32_t> calibration_status{0};
};

// The frame loop (core/thp_daemon.cpp; its thread only).
struct thp_frame_loop_state {
    point_report* last_report = nullptr;  // the newest report, for the frames only dumped
};

// The fingerprint-on-display check (filters/fod_check.cpp; frame-loop thread only).
struct thp_fod_state {
    // Set by the down that was last evaluated near the centre of the sensor area; shared by all
    // slots.
    uint8_t centred = 0;
};

struct thp_daemon_ctx {
    thp_frame_loop_state frame_loop;
    thp_mode_state mode;
    thp_input_state input;
    thp_disconnect_dump_state disconnect_dump;
    thp_key_dump_state key_dump;
    thp_history_state history;
    thp_dump_writer_state dump_writer;
    thp_socket_state socket;
    thp_node_state node;
    thp_cmd_state cmd;
    thp_fod_state fod;
};

// The one context of the process.
thp_daemon_ctx& thp_daemon_context();
