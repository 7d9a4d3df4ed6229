// Input reporting: the daemon writes the computed points into the kernel touch driver's own
// evdev node as multi-touch protocol B events, keeps the per-slot tracking ids, releases every
// finger on demand or after a delay, and tells the models library and the driver when the first
// finger goes down and the last goes up.
//
// Every path that changes tracking ids or the active mask (the report step, release-all on
// suspend and by timer, edge filters, the report tick) holds the input-report mutex, taken with
// input_report_lock() or InputReportLock; the primitives take only their innermost lock. The lock
// order and the rule for the notices to the models library: thp_locks.h.
#pragma once

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;
struct hw_project_info;
struct report_point;

#define INPUT_DEVICE_DIR "/dev/input"
#define INPUT_REPORT_SLOTS 12
// The slot of a finger captured on the fingerprint sensor area.
#define INPUT_FOD_SLOT 9
#define INPUT_TRACKING_ID_BASE 1000
#define RELEASE_ALL_DELAY_MS 500

// Finds the touch input node and sets up the release-all timer; returns the descriptor or -1.
int init_input_report(struct touch_param* param, struct hw_project_info* info);
// A descriptor (>= 1) of the first node with the multi-touch axes, 0 when there is none, -1 when
// the folder cannot be read.
int find_abs_property(void);

// The events of one slot (down, move or up); no synchronisation event.
void hal_event_report(struct report_point* point);
// Re-reports a held slot as down, with its synchronisation event.
void palpo_down(struct report_point* point);
// The up events of one slot.
void palpo_up(int id);
// One SYN_REPORT.
void palpo_sync(void);
// Releases every slot; returns 1 when it did, 0 when all were released already and !force.
int release_all(bool force);

// The release-all timer: arming an armed timer and disarming a disarmed one do nothing.
void release_all_timer_arm(int delay_ms);
void release_all_timer_disarm(void);
bool release_all_timer_armed(void);

// Held by every writer of the slot state (see above). Take it with input_report_lock(): the
// unlock delivers the notices raised meanwhile, after the mutex is released.
void input_report_lock(void);
void input_report_unlock(void);
pthread_mutex_t* input_report_mutex(void);
// Guards touch_event_cnt between touch counting and the touch-event query.
pthread_mutex_t* input_event_count_mutex(void);

// Slots down (bit per slot); 0 when no finger is down.
uint32_t input_active_mask(void);
// The tracking id of a slot (-1: none).
int64_t input_tracking_id(int slot);
// The input descriptor (-1 without a node).
int input_report_fd(void);

// Closes the node and forgets all state (tests and tools).
void input_report_reset(void);

#ifdef __cplusplus
}

// The input-report mutex for one scope.
class InputReportLock {
  public:
    InputReportLock() { input_report_lock(); }
    ~InputReportLock() { input_report_unlock(); }
    InputReportLock(const InputReportLock&) = delete;
    InputReportLock& operator=(const InputReportLock&) = delete;
};
#endif
