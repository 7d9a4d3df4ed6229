/*
 * Maps absolute system paths to host paths by prefixing the directory in DEVICE_ROOT, read anew on
 * each call; when it is unset, a path comes back unchanged.
 */
#include "device_root.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string device_root() {
    const char* root = std::getenv("DEVICE_ROOT");
    std::string r = root != nullptr ? root : "";
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

std::string device_path(const std::string& system_path) {
    if (system_path.empty() || system_path[0] != '/') {
        errno = EINVAL;
        return {};
    }
    // Refuse any ".." component: a mapped path must stay under the device root.
    size_t start = 0;
    while (start <= system_path.size()) {
        size_t end = system_path.find('/', start);
        if (end == std::string::npos) end = system_path.size();
        // Only a whole component counts: "/a/../b" is refused with EINVAL, while "/a/..b" passes.
        if (system_path.compare(start, end - start, "..") == 0 && end - start == 2) {
            errno = EINVAL;
            return {};
        }
        start = end + 1;
    }
    return device_root() + system_path;
}

}  // namespace platform
