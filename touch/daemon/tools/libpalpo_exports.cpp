// The entries libpalpo exports; referenced here so that the linker keeps them.
#include "thp_daemon.h"
#include "thp_tools.h"

namespace {
__attribute__((used)) const void* const kExports[] = {
        reinterpret_cast<const void*>(&thp_daemon_main),
        reinterpret_cast<const void*>(&thp_daemon_cmd_process),
        reinterpret_cast<const void*>(&raw_main),
        reinterpret_cast<const void*>(&read_dump_main),
        reinterpret_cast<const void*>(&touch_raw_main),
};
}  // namespace
