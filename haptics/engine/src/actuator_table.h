// The process-wide actuator table that zel_vibra_init fills, and the performer slots.
#pragma once

#include "performer.h"
#include "tuning_file.h"

#include <utils/RefBase.h>
#include <utils/unique_fd.h>

#include <memory>
#include <string>
#include <vector>

namespace quavrel {

inline constexpr int kMaxActuators = 4;
inline constexpr size_t kMaxPathLength = 255;  // a path (and the device list) is shorter

struct actuator_table_t {
    int32_t count = 0;
    char device_path[kMaxActuators][kMaxPathLength] = {};
    int32_t device_type[kMaxActuators] = {};
    // The four blocks of each actuator; empty when its file was not read successfully.
    std::shared_ptr<tuning_blocks> tuning[kMaxActuators];
};

// The table and the slots are changed by zel_vibra_init, zel_vibra_setting_f0 and
// zel_vibra_getF0 under the engine's table mutex (zel_vibra.cpp).
actuator_table_t& actuator_table();
android::sp<VibratorPerformer>& performer_slot(int index);
// The actuator count as the last zel_vibra_init left it: for the render threads, which never
// read the table itself.
int actuator_count();

// A copy of the count, the performers and the tuning blocks, taken under the table mutex: what
// a call needs from the table while an initialisation or f0 call may run on another thread.
struct table_view {
    int32_t count = 0;
    android::sp<VibratorPerformer> performers[kMaxActuators];
    std::shared_ptr<tuning_blocks> tuning[kMaxActuators];
};
table_view view_table();

// Splits a ';'-separated path list (empty tokens skipped). False, with nothing written, when it
// holds more than four paths, a path of 255 characters or more, or a path that is not absolute.
bool split_path_list(const std::string& list, std::vector<std::string>& out);

// zel_vibra_performRtp with the act file handed over: when a performer queues it, the file is
// the performers' (they close it) and fd is left empty; otherwise fd still holds it.
int perform_rtp(platform::UniqueFd& fd, int* duration_ms);

// Releases every performer (stopping and joining its threads). Used when the process winds down.
void release_performers();

}  // namespace quavrel
