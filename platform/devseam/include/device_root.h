// The device root: every absolute system path ("/dev/…", "/sys/…", "/odm/…", …) is looked up
// under the directory named by DEVICE_ROOT (unset or empty: "/").
#pragma once

#include <string>

namespace platform {

// DEVICE_ROOT without a trailing slash ("" for the real root).
std::string device_root();

// Host path of an absolute system path. Returns "" (and sets errno to EINVAL) for a relative
// path, an empty path or one with a ".." component.
std::string device_path(const std::string& system_path);

}  // namespace platform
