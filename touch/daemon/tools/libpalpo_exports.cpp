// The entries libpalpo exports; referenced here so that the linker keeps them.
#include "thp_daemon.h"

namespace {
__attribute__((used)) const void* const kExports[] = {
        reinterpret_cast<const void*>(&thp_daemon_main),
        reinterpret_cast<const void*>(&thp_daemon_cmd_process),
};
}  // namespace
