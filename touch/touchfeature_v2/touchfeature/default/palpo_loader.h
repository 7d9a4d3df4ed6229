// The daemon library inside the service: scheduling of the service, the loader thread that runs
// the touch daemon, the daemon's command entry, and the telemetry event sent when the daemon
// cannot be started.
#pragma once

#include "common_data_record.h"

namespace aidl::vendor::korvan::hw::touchfeature {

// The daemon library, loaded by its system path (under the device root).
constexpr const char* kPalpoLibraryPath = "/odm/lib64/libpalpo.so";
// Telemetry event sent when the daemon cannot be started, and its error codes besides the
// daemon's own start-up results.
constexpr int kThpInitFailEventId = 912001004;
constexpr int kThpInitFailNoLibrary = -1;
constexpr int kThpInitFailNoEntry = -2;

// Scheduling of the calling (main) thread, before any other thread exists: CPUs 1-3, nice -20,
// SCHED_FIFO at half the maximum priority. Failures are only logged.
void set_sched_policy();

// Starts the loader thread (from the TouchFeatureImpl constructor). One loader per process: while
// an earlier one still runs the daemon, nothing new is started.
void palpo_init();
// Joins a loader thread that has finished (from the destructor). A loader still running the
// daemon is left to the end of the process, and the library is never unloaded once the daemon
// ran: threads it started may still be inside it.
void palpo_exit();
// True once the loader thread ended (load failure, or thp_daemon_main returned).
bool palpo_loader_finished();

// Builds and sends the telemetry event of a daemon that could not be started.
void send_vantevent_message(int errorCode, int unused = 0);

// The daemon's command entry, or nullptr while the library is not bound. Published by the
// loader with release order and read with acquire order from any thread.
thp_cmd_process_fn thp_cmd_process_entry();
void publish_thp_cmd_process(thp_cmd_process_fn entry);

}  // namespace aidl::vendor::korvan::hw::touchfeature
