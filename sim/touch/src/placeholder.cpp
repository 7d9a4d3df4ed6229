/*
 * Manages empty host files for registered nodes; an empty path means nothing was created, so
 * removal leaves existing files alone.
 */
#include "placeholder.h"

#include "device_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace touchsim {

std::string create_placeholder(const std::string& system_path) {
    if (platform::device_root().empty()) return {};
    std::string host = platform::device_path(system_path);
    struct stat st;
    if (host.empty() || ::lstat(host.c_str(), &st) == 0) return {};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    // O_EXCL makes this fail if something appeared since the check, so that file is not adopted
    // and later deleted.
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    ::close(fd);
    return host;
}

void remove_placeholder(std::string& host_path) {
    if (!host_path.empty()) ::unlink(host_path.c_str());
    host_path.clear();
}

}  // namespace touchsim
