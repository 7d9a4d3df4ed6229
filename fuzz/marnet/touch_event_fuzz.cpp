// The touch-event server's reply packets as marnet's client reads them. A server in this
// process answers each request with the input cut into packets (two bytes of length, then the
// packet's bytes, at most one packet's size), then hangs up.
#include "TouchFeatureImpl.h"

#include <log_capture.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPacketSize = 1032;

std::mutex g_mutex;
std::vector<std::vector<uint8_t>> g_packets;

void serve(int listener) {
    for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        uint8_t request[kPacketSize];
        if (::recv(c, request, sizeof request, 0) > 0) {
            std::vector<std::vector<uint8_t>> packets;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                packets = g_packets;
            }
            for (const auto& p : packets)
                if (::send(c, p.data(), p.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(c);
    }
}

bool start_server() {
    const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    const socklen_t len = aidl::vendor::korvan::hw::touchfeature::touch_event_address(&addr);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 4) != 0)
        return false;
    std::thread(serve, s).detach();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        log_stderr_set_quiet(1);
        return start_server();
    }();
    if (!started) __builtin_trap();  // another server holds the address
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t n = std::min<size_t>((data[at] | data[at + 1] << 8) % (kPacketSize + 1),
                                          size - at - 2);
        packets.emplace_back(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_packets = std::move(packets);
    }
    const std::string text = aidl::vendor::korvan::hw::touchfeature::request_touch_event();
    if (text.size() > 64 * 1024) __builtin_trap();
    aidl::vendor::korvan::hw::touchfeature::close_touch_event_socket();
    return 0;
}
