// The daemon library inside the service: scheduling of the service, the loader thread and the
// daemon's command entry. Until the loader is in place nothing is loaded, the entry stays
// empty, and every command goes to the touch driver.
#pragma once

#include "common_data_record.h"

namespace aidl::vendor::korvan::hw::touchfeature {

// Scheduling of the calling (main) thread, before any other thread exists.
void set_sched_policy();

// Starts the loader thread (from the TouchFeatureImpl constructor).
void palpo_init();
// Joins the loader thread and unloads the library when it is loaded (from the destructor).
void palpo_exit();

// The daemon's command entry, or nullptr while the library is not bound. Published by the
// loader with release order and read with acquire order from any thread.
thp_cmd_process_fn thp_cmd_process_entry();
void publish_thp_cmd_process(thp_cmd_process_fn entry);

}  // namespace aidl::vendor::korvan::hw::touchfeature
