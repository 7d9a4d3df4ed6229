// The process-wide actuator table that zel_vibra_init fills, and the performer slots.
#pragma once

#include "performer.h"
#include "tuning_file.h"

#include <utils/RefBase.h>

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

actuator_table_t& actuator_table();
android::sp<VibratorPerformer>& performer_slot(int index);

// Splits a ';'-separated path list (empty tokens skipped). False, with nothing written, when it
// holds more than four paths, a path of 255 characters or more, or a path that is not absolute.
bool split_path_list(const std::string& list, std::vector<std::string>& out);

// Releases every performer (stopping and joining its threads). Used when the process winds down.
void release_performers();

}  // namespace quavrel
