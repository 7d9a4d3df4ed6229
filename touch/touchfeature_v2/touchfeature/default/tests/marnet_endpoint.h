// For tests that reach marnet's binder endpoint as hostile local clients: the program, a plain
// connection to its endpoint past the binder layer's client side, endpoint names a client can
// make up, and a callback that answers 0.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>

#include <device_root.h>
#include <unix_socket.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace marnet_endpoint {

constexpr const char* kMarnet = "touch/touchfeature_v2/touchfeature/default/marnet";

class QuietCallback : public aidl::vendor::korvan::hw::touchfeature::BnTouchFeatureCallback {
  public:
    ndk::ScopedAStatus callback(int32_t, int32_t, int32_t, const std::vector<int32_t>&,
                                int32_t* result) override {
        *result = 0;
        return ndk::ScopedAStatus::ok();
    }
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A connection of our own to marnet's binder endpoint (-1 when refused, or when non-blocking and
// the backlog is full).
inline int connect_marnet(bool nonblocking) {
    const std::string entry = read_text(platform::device_path(
            "/dev/socket/binder/services/vendor.korvan.hw.touchfeature.ITouchFeature%2Fdefault"));
    const size_t at = entry.find("endpoint=");
    if (at == std::string::npos) return -1;
    const std::string endpoint = entry.substr(at + 9, entry.find('\n', at) - at - 9);
    const int fd =
            socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (platform::unix_socket::connect_path(
                fd, platform::device_path("/dev/socket/binder/" + endpoint)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The i-th made-up endpoint name as long as `mine` (this process's endpoint name), so that a
// callback's bytes can name it in place of this process.
inline std::string name_like(const std::string& mine, int i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", i % 10000);
    return "hx" + mine.substr(2, mine.size() - 6) + digits;
}

}  // namespace marnet_endpoint
