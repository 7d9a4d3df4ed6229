// Reads of the daemon's state in tests while frames flow.
#pragma once

#include "thp_cmd.h"

// What `read` returns, read under the command lock (the frame loop writes the parameter block
// under it).
template <typename Read>
auto under_cmd_lock(Read read) {
    thp_cmd_lock();
    const auto value = read();
    thp_cmd_unlock();
    return value;
}
