// An owned descriptor of the device seam: closes through the seam (dev_close), so a simulated
// node's file is released as well. Move-only, as platform::UniqueFd.
#pragma once

#include "device_seam.h"

#include <utils/unique_fd.h>

namespace devseam {

// SeamClose (closes through dev_close) is device_seam.h's.
using UniqueFd = platform::BasicUniqueFd<SeamClose>;

}  // namespace devseam
