// getTouchEvent against a touch-event server in this test: packet texts, the end marker, a server
// that goes away, one that stalls and one that never ends its reply.
#include "marnet_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace marnet_test {
namespace {

struct __attribute__((packed)) Packet {
    uint32_t type = 0;
    uint32_t length = 0;
    char text[1024] = {};
};
static_assert(sizeof(Packet) == 1032);

Packet text_packet(const std::string& text, uint32_t length) {
    Packet p;
    std::memcpy(p.text, text.data(), std::min(text.size(), sizeof p.text));
    p.length = length;
    return p;
}

// The abstract name of the touch-event server for this test program: "touchevent" and the device
// root's suffix, so that other programs on the host (other test programs, a fuzz run) never meet
// it.
std::string own_name() {
    const char* suffix = std::getenv("KV_THP_SOCKET_SUFFIX");
    return std::string("touchevent") + (suffix != nullptr ? suffix : "");
}

// A touch-event server at an abstract name, this program's own unless given.
class TouchEventServer {
  public:
    // `answer` serves one accepted connection: it gets the connection and the request.
    explicit TouchEventServer(std::function<void(int, const Packet&)> answer,
                              const std::string& name = own_name())
        : answer_(std::move(answer)) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
        std::memcpy(addr.sun_path + 1, name.data(), length);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) == 0;
        if (!bound_) {
            bind_error_ = errno;
            // This program's own name is free unless the test leaked a server.
            if (name == own_name())
                ADD_FAILURE() << "cannot bind " << name << ": " << std::strerror(bind_error_);
            return;
        }
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~TouchEventServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        const int c = conn_.load();
        if (c >= 0) ::shutdown(c, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int bind_error() const { return bind_error_; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }
    int closed() const { return closed_; }

  private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            conn_ = c;
            if (stop_) ::shutdown(c, SHUT_RDWR);
            ++connections_;
            Packet request;
            while (::recv(c, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
                ++requests_;
                if (request.type != 1 || request.length != 0) break;
                answer_(c, request);
                if (requests_ == close_after_) break;
            }
            conn_ = -1;
            ::close(c);
            ++closed_;
        }
    }

  public:
    std::atomic<int> close_after_{-1};  // the request whose answer ends its connection

  private:
    std::function<void(int, const Packet&)> answer_;
    int fd_ = -1;
    bool bound_ = false;
    int bind_error_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> conn_{-1};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> closed_{0};
};

void send_packet(int c, const Packet& p) {
    ::send(c, &p, sizeof p, MSG_NOSIGNAL);
}

using TouchEventTest = ServiceTest;

void answer_text(int c, const std::string& text) {
    send_packet(c, text_packet(text, static_cast<uint32_t>(text.size())));
    send_packet(c, text_packet("", 0));
}

// The service asks the server of its own device root, never one that holds the bare name
// "touchevent" (as a fuzz run on the same host does).
TEST_F(TouchEventTest, ServerOfTheDeviceRootIsAskedNotOneOfTheBareName) {
    ASSERT_NE(own_name(), "touchevent");
    // Taken already by another program of this host, the bare name is just as foreign.
    TouchEventServer bare([](int c, const Packet&) { answer_text(c, "bare"); }, "touchevent");
    if (!bare.bound()) {
        ASSERT_EQ(bare.bind_error(), EADDRINUSE);
    }
    TouchEventServer own([](int c, const Packet&) { answer_text(c, "own"); });
    ASSERT_TRUE(own.bound());
    std::string text;
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text, "own");
    EXPECT_EQ(bare.requests(), 0);
}

TEST_F(TouchEventTest, TextsAreJoinedUpToTheirLengthAndNul) {
    TouchEventServer server([](int c, const Packet&) {
        send_packet(c, text_packet("down 1 2", 4));                 // only "down"
        send_packet(c, text_packet(" up\0garbage", 40));            // stops at the NUL
        send_packet(c, text_packet(std::string(1024, 'z'), 5000));  // never past the text
        send_packet(c, text_packet("", 0));
        send_packet(c, text_packet("next reply", 10));  // not part of this one
    });
    std::string text;
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text, "down up" + std::string(1024, 'z'));
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(TouchEventTest, ConnectionIsKeptAndRemadeWhenThePeerCloses) {
    TouchEventServer server([](int c, const Packet&) {
        send_packet(c, text_packet("ev", 2));
        send_packet(c, text_packet("", 0));
    });
    server.close_after_ = 3;
    std::string text;
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text, "ev");
    EXPECT_EQ(server.connections(), 1);
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());  // answered, then the server hangs up
    EXPECT_EQ(text, "ev");
    ASSERT_TRUE(testsupport::wait_until([&] { return server.closed() == 1; }, 1000));
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text, "ev");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_GE(log_.count_containing("peer socket closed"), 1);
}

TEST_F(TouchEventTest, StalledServerGivesAnEmptyTextAndAFreshConnection) {
    std::atomic<bool> stall{true};
    TouchEventServer server([&](int c, const Packet&) {
        if (stall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            send_packet(c, text_packet("late", 4));
            send_packet(c, text_packet("", 0));
            return;
        }
        send_packet(c, text_packet("fresh", 5));
        send_packet(c, text_packet("", 0));
    });
    std::string text;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_EQ(text, "");
    stall = false;
    // The late answer of the first request never shows up in the next one.
    ASSERT_TRUE(testsupport::wait_until([&] { return server.closed() == 1; }, 3000));
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text, "fresh");
}

TEST_F(TouchEventTest, EndlessReplyIsCut) {
    TouchEventServer server([](int c, const Packet&) {
        const Packet p = text_packet(std::string(1024, 'a'), 1024);
        for (int i = 0; i < 200; ++i) send_packet(c, p);
        send_packet(c, text_packet("", 0));
    });
    std::string text;
    ASSERT_TRUE(service_->getTouchEvent(&text).isOk());
    EXPECT_EQ(text.size(), 64u * 1024u);
    EXPECT_EQ(log_.count_containing("touch event reply longer than"), 1);
}

}  // namespace
}  // namespace marnet_test
