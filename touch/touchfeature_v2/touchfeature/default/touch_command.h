// The touch command path of the service: every mode request becomes one common_data record that
// is offered to the daemon library and otherwise exchanged with the touch driver. The same touch
// nodes carry the driver's notices back to a notification thread, which hands suspend and resume
// notices to the resume/suspend callback.
#pragma once

#include "SensorService.h"
#include "common_data_record.h"

#include <cstdint>

namespace aidl::vendor::korvan::hw::touchfeature {

constexpr int kMaxTouchId = 2;  // touch ids are 0 and 1
constexpr const char* kTouchNodePath = "/dev/korvan-touch";
constexpr unsigned long kTouchBindRequest = 0x40005403;      // binds an open file to a touch id
constexpr unsigned long kTouchExchangeRequest = 0xC2085400;  // record in, answer written back

// Builds the record (count values of `values`, at most 128), offers it to the daemon library and
// otherwise sends it to the driver; writes the record's first count values back into `values`.
// Returns the driver's request result, or the daemon's answer when it took the record; -1 for a
// bad touch id or a node that cannot be opened.
int korvan_touch_ioctl(int touchId, common_data_cmd cmd, common_data_mode mode, uint16_t count,
                       int* values);

// Offers the record to the daemon library's command entry. *forward is 1 afterwards unless the
// daemon consumed the record; -1 when the library is not bound.
int send_to_thp(int touchId, common_data* data, int* forward);

// The descriptor of the touch node of touchId (0 or 1), opened and bound on first use; -1 when
// the node cannot be opened (logged).
int touch_node_open(int touchId);

// Body of the notification thread.
void poll_common_data_thread_run();

// Creates the wake descriptor and starts the notification thread.
void notification_thread_start();
// Stops and joins the notification thread, closes the wake descriptor and the touch nodes.
void notification_thread_stop();

// Stores the receiver of suspend and resume notices (nullptr: none); a later call replaces it.
void set_resume_suspend_callback(ResumeSuspendCallbackInterface* callback);

}  // namespace aidl::vendor::korvan::hw::touchfeature
