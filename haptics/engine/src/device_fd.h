// A descriptor of the device seam with an owner: closed through the seam when it goes.
#pragma once

#include <device_seam.h>
#include <utils/unique_fd.h>

namespace quavrel {

struct DeviceClose {
    static void close(int fd) { devseam::dev_close(fd); }
};
using DeviceFd = platform::BasicUniqueFd<DeviceClose>;

}  // namespace quavrel
