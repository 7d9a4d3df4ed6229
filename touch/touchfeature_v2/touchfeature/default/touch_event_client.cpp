// The client side of the touch-event server: one request packet, answered by a sequence of text
// packets that ends with a packet of length 0.
#define LOG_TAG "[AIDL] TouchFeatureImpl"

#include "TouchFeatureImpl.h"
#include "marnet_log.h"

#include <unix_socket.h>
#include <utils/unique_fd.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

struct touch_event_packet {
    uint32_t type;    // 1 in a request
    uint32_t length;  // text bytes in a reply; 0 ends the reply sequence
    char text[1024];
};
static_assert(sizeof(touch_event_packet) == 1032);
static_assert(offsetof(touch_event_packet, length) == 4);
static_assert(offsetof(touch_event_packet, text) == 8);

constexpr char kTouchEventAddress[] = "touchevent";
// Host setting shared with the touch daemon's command socket: a suffix added to the abstract
// name, so that services and test servers running side by side on one host do not meet.
constexpr char kSocketSuffixEnv[] = "KV_THP_SOCKET_SUFFIX";
constexpr uint32_t kRequestType = 1;
// A server that stalls or never ends its reply must not hold the binder thread for ever.
constexpr int kReceiveTimeoutMs = 1000;
constexpr size_t kMaxReplyText = 64 * 1024;

std::mutex g_socket_mutex;
platform::UniqueFd g_socket;

void close_socket_locked() {
    g_socket.reset();
}

// The server's abstract name: kTouchEventAddress and the host suffix.
std::string touch_event_name() {
    std::string name = kTouchEventAddress;
    if (const char* suffix = std::getenv(kSocketSuffixEnv); suffix != nullptr) name += suffix;
    return name;
}

// A kept socket whose peer went away is closed so that the next request reconnects.
void check_peer_locked() {
    if (!g_socket) return;
    pollfd p{g_socket.get(), POLLHUP, 0};
    const int r = ::poll(&p, 1, 0);
    if (r <= 0) MARNET_LOGI("get socket state poll error, error code: %d\n", r);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        MARNET_LOGI("peer socket closed\n");
        close_socket_locked();
    }
}

void connect_locked() {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        MARNET_LOGE("socket error:%s\n", std::strerror(errno));
        return;
    }
    if (platform::unix_socket::connect_abstract(fd.get(), touch_event_name()) != 0) {
        MARNET_LOGE("connect failed, socket:%d, error:%s\n", fd.get(), std::strerror(errno));
        return;
    }
    timeval tv{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    MARNET_LOGD("connect success, socket:%d\n", fd.get());
    g_socket = std::move(fd);
}

}  // namespace

socklen_t touch_event_address(sockaddr_un* addr) {
    return platform::unix_socket::abstract_address(touch_event_name(), addr);
}

std::string request_touch_event() {
    std::string result;
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    check_peer_locked();
    if (!g_socket) connect_locked();
    if (!g_socket) return result;

    touch_event_packet packet{};
    packet.type = kRequestType;
    if (::send(g_socket.get(), &packet, sizeof packet, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof packet)) {
        MARNET_LOGE("send socket %d failed, error: %s", g_socket.get(), std::strerror(errno));
        return result;
    }
    for (;;) {
        std::memset(&packet, 0, sizeof packet);
        const ssize_t n = ::recv(g_socket.get(), &packet, sizeof packet, 0);
        if (n <= 0) {
            MARNET_LOGE("read socket %d failed, error: %s", g_socket.get(),
                        n == 0 ? "closed" : std::strerror(errno));
            // The rest of this reply may still come: a fresh connection keeps replies apart.
            close_socket_locked();
            break;
        }
        if (packet.length == 0) break;
        const size_t text =
                strnlen(packet.text, std::min<size_t>(packet.length, sizeof packet.text));
        if (result.size() + text > kMaxReplyText) {
            MARNET_LOGE("touch event reply longer than %zu bytes, cut", kMaxReplyText);
            close_socket_locked();
            break;
        }
        result.append(packet.text, text);
    }
    return result;
}

void close_touch_event_socket() {
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    check_peer_locked();
    close_socket_locked();
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
