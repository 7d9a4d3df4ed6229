#include "device_seam.h"

#include <cerrno>

namespace devseam {

// Placeholder transport: no simulator program serves nodes yet.
std::shared_ptr<File> open_remote(const std::string&, int) {
    errno = ENXIO;
    return nullptr;
}

}  // namespace devseam
