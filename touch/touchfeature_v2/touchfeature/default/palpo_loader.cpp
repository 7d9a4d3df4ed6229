#include "palpo_loader.h"

#include <atomic>

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

std::atomic<thp_cmd_process_fn> g_thp_cmd_process{nullptr};

}  // namespace

// Not set up yet: the service keeps the scheduling it was started with.
void set_sched_policy() {}

// Not loaded yet: without the library every command goes to the touch driver.
void palpo_init() {}

void palpo_exit() {}

thp_cmd_process_fn thp_cmd_process_entry() {
    return g_thp_cmd_process.load(std::memory_order_acquire);
}

void publish_thp_cmd_process(thp_cmd_process_fn entry) {
    g_thp_cmd_process.store(entry, std::memory_order_release);
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
