// An owned descriptor of the device seam: closes through the seam (dev_close), so a simulated
// node's file is released as well. Move-only, as platform::UniqueFd.
#pragma once

#include "device_seam.h"

#include <utils/unique_fd.h>

namespace devseam {

// The seam's own owned descriptor (device_seam.h) under the name its users here know.
using UniqueFd = DevUniqueFd;

}  // namespace devseam
