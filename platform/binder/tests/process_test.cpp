// Two real processes: this test and binder_test_server, talking over the host binder.
#include "echo_protocol.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host.h>
#include <client_log_budget.h>

#include "../binder_internal.h"
#include "child_process.h"
#include "full_backlog.h"
#include "many_names.h"
#include "shared_device_root.h"
#include "temp_device_root.h"
#include "text_count.h"

#include <device_root.h>
#include <unix_socket.h>

#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::ChildProcess;

// One device root for the whole program: this process's endpoint lives under it.
[[maybe_unused]] ::testing::Environment* const g_root =
        ::testing::AddGlobalTestEnvironment(new testsupport::SharedDeviceRoot);

bool contains_text(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}
binder_status_t on_echo_transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}
// The client-side callback: code 1 answers its int32 argument times 3.
binder_status_t on_callback_transact(AIBinder*, transaction_code_t code, const AParcel* in,
                                     AParcel* out) {
    if (code != 1) return STATUS_UNKNOWN_TRANSACTION;
    int32_t v = 0;
    binder_status_t st = AParcel_readInt32(in, &v);
    return st == STATUS_OK ? AParcel_writeInt32(out, v * 3) : st;
}

const AIBinder_Class* echo_class() {
    static AIBinder_Class* c =
            AIBinder_Class_define(echo::kDescriptor, on_create, on_destroy, on_echo_transact);
    return c;
}
const AIBinder_Class* callback_class() {
    static AIBinder_Class* c = AIBinder_Class_define(echo::kCallbackDescriptor, on_create,
                                                     on_destroy, on_callback_transact);
    return c;
}

class TwoProcesses : public ::testing::Test {
  protected:
    // Variables added to the server's environment.
    virtual std::vector<std::string> server_env() const { return {}; }

    void SetUp() override {
        static int counter = 0;
        name_ = "test.echo." + std::to_string(getpid()) + "." + std::to_string(counter++);
        ASSERT_TRUE(server_.start(
                {testsupport::build_path("platform/binder/binder_test_server"), name_},
                server_env()));
        service_ = ndk::SpAIBinder(AServiceManager_getService(name_.c_str()));
        ASSERT_NE(service_.get(), nullptr) << server_.stderr_text();
        ASSERT_TRUE(AIBinder_associateClass(service_.get(), echo_class()));
    }

    // Sends code with the request built by fill; returns the transport status.
    template <typename Fill>
    binder_status_t call(transaction_code_t code, Fill fill, ndk::ScopedAParcel* reply,
                         binder_flags_t flags = 0) {
        ndk::ScopedAParcel in;
        binder_status_t st = AIBinder_prepareTransaction(service_.get(), in.getR());
        if (st != STATUS_OK) return st;
        fill(in.get());
        AParcel* raw_in = in.release();
        AParcel* raw_out = nullptr;
        binder_status_t r = AIBinder_transact(service_.get(), code, &raw_in, &raw_out, flags);
        reply->set(raw_out);
        return r;
    }

    // The int32 answer of a code without inputs (-1 when the call fails).
    int32_t ask_int(transaction_code_t code) {
        ndk::ScopedAParcel reply;
        ndk::ScopedAStatus status;
        int32_t v = -1;
        if (call(
                    code, [](AParcel*) {}, &reply) != STATUS_OK ||
            AParcel_readStatusHeader(reply.get(), status.getR()) != STATUS_OK || !status.isOk())
            return -1;
        AParcel_readInt32(reply.get(), &v);
        return v;
    }

    // A field of the service's registry entry ("" when missing).
    std::string entry_field(const std::string& key) {
        const std::string entry =
                "\n" + read_text(platform::device_path("/dev/socket/binder/services/" + name_));
        const size_t at = entry.find("\n" + key + "=");
        EXPECT_NE(at, std::string::npos) << entry;
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2;
        return entry.substr(from, entry.find('\n', from) - from);
    }
    uint64_t object_id() { return std::stoull(entry_field("object")); }
    uint64_t object_token() { return std::stoull(entry_field("token"), nullptr, 16); }

    // A connection of our own to the server's endpoint, past this layer's client side (-1 when
    // the connection is refused or, non-blocking, would wait).
    int connect_raw(bool nonblocking = false) {
        const std::string endpoint = entry_field("endpoint");
        if (endpoint.empty()) return -1;
        const int fd =
                socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = platform::device_path("/dev/socket/binder/" + endpoint);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    ChildProcess server_;
    std::string name_;
    ndk::SpAIBinder service_;
};

// The values of a kEchoAll request before its binder: 1, 2, 3, false, "s", a null array.
void write_echo_values(AParcel* p) {
    AParcel_writeInt32(p, 1);
    AParcel_writeInt64(p, 2);
    AParcel_writeFloat(p, 3);
    AParcel_writeBool(p, false);
    AParcel_writeString(p, "s", 1);
    AParcel_writeInt32Array(p, nullptr, -1);
}

// A two-way kSum(40, 2) request frame naming object `id` with `token`.
std::vector<uint8_t> sum_frame(uint64_t id, uint64_t token) {
    ndk::ScopedAParcel p(AParcel_create());
    AParcel_writeString(p.get(), echo::kDescriptor,
                        static_cast<int32_t>(strlen(echo::kDescriptor)));
    AParcel_writeInt32(p.get(), 40);
    AParcel_writeInt32(p.get(), 2);
    std::vector<uint8_t> body(static_cast<size_t>(AParcel_getDataSize(p.get())));
    AParcel_marshal(p.get(), body.data(), 0, body.size());
    const binder_wire::FrameHeader h{
            binder_wire::kMagic, binder_wire::kTransact,
            static_cast<uint32_t>(sizeof(binder_wire::TransactHeader) + body.size()), 0};
    const binder_wire::TransactHeader th{id, echo::kSum, 0, token};
    std::vector<uint8_t> f(sizeof h + sizeof th + body.size());
    std::memcpy(f.data(), &h, sizeof h);
    std::memcpy(f.data() + sizeof h, &th, sizeof th);
    std::copy(body.begin(), body.end(), f.begin() + sizeof h + sizeof th);
    return f;
}

// Reads one reply frame from a blocking socket: its status (INT32_MIN when none came whole).
int32_t reply_status(int fd) {
    binder_wire::FrameHeader h{};
    if (recv(fd, &h, sizeof h, MSG_WAITALL) != static_cast<ssize_t>(sizeof h) ||
        h.kind != binder_wire::kReply || h.size < sizeof(binder_wire::ReplyHeader))
        return INT32_MIN;
    std::vector<uint8_t> payload(h.size);
    if (recv(fd, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(h.size))
        return INT32_MIN;
    binder_wire::ReplyHeader rh{};
    std::memcpy(&rh, payload.data(), sizeof rh);
    return rh.status;
}

TEST_F(TwoProcesses, EveryParcelTypeCrossesIntact) {
    ndk::SpAIBinder local(AIBinder_new(callback_class(), nullptr));
    struct Case {
        const char* string;
        int32_t string_len;
        std::vector<int32_t> array;
        bool null_array;
        bool with_binder;
    };
    const Case cases[] = {
            {"hello, binder", 13, {1, -2, 2147483647, -2147483647 - 1}, false, true},
            {nullptr, -1, {}, true, false},
            {"", 0, {}, false, false},
    };
    for (const Case& c : cases) {
        ndk::ScopedAParcel reply;
        ASSERT_EQ(call(
                          echo::kEchoAll,
                          [&](AParcel* p) {
                              AParcel_writeInt32(p, -123456);
                              AParcel_writeInt64(p, -0x123456789abcLL);
                              AParcel_writeFloat(p, 3.25f);
                              AParcel_writeBool(p, true);
                              AParcel_writeString(p, c.string, c.string_len);
                              AParcel_writeInt32Array(
                                      p, c.null_array ? nullptr : c.array.data(),
                                      c.null_array ? -1 : static_cast<int32_t>(c.array.size()));
                              AParcel_writeStrongBinder(p, c.with_binder ? local.get() : nullptr);
                          },
                          &reply),
                  STATUS_OK);
        ndk::ScopedAStatus status;
        ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
        ASSERT_TRUE(status.isOk());
        int32_t i32 = 0;
        int64_t i64 = 0;
        float f = 0;
        bool b = false;
        echo::NullableString s;
        echo::NullableArray a;
        AIBinder* back = nullptr;
        ASSERT_EQ(AParcel_readInt32(reply.get(), &i32), STATUS_OK);
        ASSERT_EQ(AParcel_readInt64(reply.get(), &i64), STATUS_OK);
        ASSERT_EQ(AParcel_readFloat(reply.get(), &f), STATUS_OK);
        ASSERT_EQ(AParcel_readBool(reply.get(), &b), STATUS_OK);
        ASSERT_EQ(AParcel_readString(reply.get(), &s, echo::nullable_string_alloc), STATUS_OK);
        ASSERT_EQ(AParcel_readInt32Array(reply.get(), &a, echo::nullable_array_alloc), STATUS_OK);
        ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
        EXPECT_EQ(i32, -123456);
        EXPECT_EQ(i64, -0x123456789abcLL);
        EXPECT_EQ(f, 3.25f);
        EXPECT_TRUE(b);
        EXPECT_EQ(s.is_null, c.string == nullptr);
        if (c.string != nullptr) {
            EXPECT_STREQ(s.value.c_str(), c.string);
        }
        EXPECT_EQ(a.is_null, c.null_array);
        EXPECT_EQ(a.value, c.array);
        // A local object that went out and came back is the same object again.
        EXPECT_EQ(back, c.with_binder ? local.get() : nullptr);
        AIBinder_decStrong(back);
        EXPECT_EQ(AParcel_getDataPosition(reply.get()), AParcel_getDataSize(reply.get()));
    }
}

TEST_F(TwoProcesses, OneWayCallIsDelivered) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                      echo::kStore, [](AParcel* p) { AParcel_writeInt32(p, 4242); }, &reply,
                      FLAG_ONEWAY),
              STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(reply.get()), 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return ask_int(echo::kGetStored) == 4242; }, 2000));
}

TEST_F(TwoProcesses, ExceptionsAndErrorsArriveIntact) {
    struct Case {
        int32_t kind;
        binder_exception_t exception;
        int32_t service_specific;
        const char* message;
    };
    for (const Case& c : {Case{0, -38, 0, "too long"}, Case{1, EX_SERVICE_SPECIFIC, -1, ""}}) {
        ndk::ScopedAParcel reply;
        ASSERT_EQ(call(
                          echo::kRaise, [&](AParcel* p) { AParcel_writeInt32(p, c.kind); }, &reply),
                  STATUS_OK);
        ndk::ScopedAStatus status;
        ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(status.getExceptionCode(), c.exception);
        EXPECT_EQ(status.getServiceSpecificError(), c.service_specific);
        EXPECT_STREQ(status.getMessage(), c.message);
        EXPECT_EQ(status.getStatus(), STATUS_OK);
    }
    // A transport status raised by the service is the transaction's result.
    ndk::ScopedAParcel reply;
    EXPECT_EQ(call(
                      echo::kRaise, [](AParcel* p) { AParcel_writeInt32(p, 2); }, &reply),
              STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(reply.get(), nullptr);
    EXPECT_EQ(call(
                      99, [](AParcel*) {}, &reply),
              STATUS_UNKNOWN_TRANSACTION);
}

TEST_F(TwoProcesses, CallingIdentityIsTheClients) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                      echo::kCaller, [](AParcel*) {}, &reply),
              STATUS_OK);
    ndk::ScopedAStatus status;
    int32_t pid = 0, uid = -1;
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &pid), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &uid), STATUS_OK);
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(uid, static_cast<int32_t>(getuid()));
    EXPECT_NE(pid, server_.pid());
    // Outside a transaction the caller is this process.
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
}

TEST_F(TwoProcesses, MalformedRequestsAreRefused) {
    ndk::ScopedAParcel reply;
    // Second int32 missing.
    EXPECT_EQ(call(
                      echo::kSum, [](AParcel* p) { AParcel_writeInt32(p, 1); }, &reply),
              STATUS_BAD_VALUE);
    // A wrong interface token.
    {
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(service_.get(), &in), STATUS_OK);
        const char wrong[] = "test.binder.IOther";
        ASSERT_EQ(AParcel_unmarshal(in, nullptr, 0), STATUS_OK);
        AParcel_writeString(in, wrong, sizeof wrong - 1);
        AParcel_writeInt32(in, 1);
        AParcel_writeInt32(in, 2);
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(service_.get(), echo::kSum, &in, &out, 0), STATUS_BAD_TYPE);
        EXPECT_EQ(out, nullptr);
    }
    // A binder entry naming an impossible endpoint.
    EXPECT_EQ(call(
                      echo::kEchoAll,
                      [](AParcel* p) {
                          write_echo_values(p);
                          AParcel_writeInt32(p, 1);
                          AParcel_writeString(p, "../../x", 7);
                          AParcel_writeUint64(p, 1);
                          AParcel_writeString(p, "d", 1);
                      },
                      &reply),
              STATUS_BAD_VALUE);
    // The connection is still good afterwards.
    ASSERT_EQ(call(
                      echo::kSum,
                      [](AParcel* p) { AParcel_writeInt32(p, 40), AParcel_writeInt32(p, 2); },
                      &reply),
              STATUS_OK);
    ndk::ScopedAStatus status;
    int32_t sum = 0;
    AParcel_readStatusHeader(reply.get(), status.getR());
    AParcel_readInt32(reply.get(), &sum);
    EXPECT_EQ(sum, 42);
}

TEST_F(TwoProcesses, ServerCallsBackIntoTheClient) {
    ndk::SpAIBinder local(AIBinder_new(callback_class(), nullptr));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                      echo::kCallBack,
                      [&](AParcel* p) {
                          AParcel_writeStrongBinder(p, local.get());
                          AParcel_writeInt32(p, 14);
                      },
                      &reply),
              STATUS_OK);
    ndk::ScopedAStatus status;
    int32_t result = 0;
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &result), STATUS_OK);
    EXPECT_EQ(result, 42);
}

TEST_F(TwoProcesses, DumpReachesTheServer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"-a", "--all"};
    EXPECT_EQ(AIBinder_dump(service_.get(), fds[1], args, 2), STATUS_OK);
    close(fds[1]);
    char buf[64] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_STREQ(n > 0 ? buf : "", "echo dump -a --all\n");
}

std::atomic<int> g_deaths{0};
void on_died(void* cookie) {
    g_deaths.fetch_add(*static_cast<int*>(cookie));
}

TEST_F(TwoProcesses, DeadServerGivesDeadObjectAndFiresTheRecipient) {
    g_deaths = 0;
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_died));
    ndk::ScopedAIBinder_DeathRecipient unlinked(AIBinder_DeathRecipient_new(on_died));
    int one = 1, hundred = 100;
    ASSERT_EQ(AIBinder_linkToDeath(service_.get(), recipient.get(), &one), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(service_.get(), unlinked.get(), &hundred), STATUS_OK);
    ASSERT_EQ(AIBinder_unlinkToDeath(service_.get(), unlinked.get(), &hundred), STATUS_OK);
    EXPECT_TRUE(AIBinder_isAlive(service_.get()));
    EXPECT_EQ(AIBinder_ping(service_.get()), STATUS_OK);

    ndk::ScopedAParcel reply;
    EXPECT_EQ(call(
                      echo::kExit, [](AParcel*) {}, &reply),
              STATUS_DEAD_OBJECT);
    EXPECT_EQ(server_.wait(5000), 0);
    EXPECT_TRUE(testsupport::wait_until([] { return g_deaths.load() != 0; }, 5000));
    EXPECT_EQ(g_deaths.load(), 1);
    EXPECT_FALSE(AIBinder_isAlive(service_.get()));
    EXPECT_EQ(call(
                      echo::kSum, [](AParcel*) {}, &reply),
              STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(service_.get(), recipient.get(), &one), STATUS_DEAD_OBJECT);
    // The registry no longer hands out a service whose process died.
    EXPECT_EQ(AServiceManager_checkService(name_.c_str()), nullptr);
}

TEST_F(TwoProcesses, ServerLearnsOfAClientsDeath) {
    ChildProcess client;
    ASSERT_TRUE(client.start(
            {testsupport::build_path("platform/binder/binder_test_server"), "client", name_}));
    ASSERT_EQ(client.wait(5000), 0) << client.stdout_text() << client.stderr_text();
    EXPECT_EQ(client.stdout_text(), "watched 0\n");
    EXPECT_TRUE(testsupport::wait_until([&] { return ask_int(echo::kDeaths) == 1; }, 5000));
}

// Frames that no client of this layer sends: too large, or not ours at all.
TEST_F(TwoProcesses, ServerRefusesOversizedAndForeignFrames) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    binder_wire::FrameHeader big{binder_wire::kMagic, binder_wire::kTransact, 2u << 20, 0};
    ASSERT_EQ(send(fd, &big, sizeof big, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof big));
    binder_wire::FrameHeader h{};
    binder_wire::ReplyHeader rh{};
    ASSERT_EQ(recv(fd, &h, sizeof h, MSG_WAITALL), static_cast<ssize_t>(sizeof h));
    EXPECT_EQ(h.kind, binder_wire::kReply);
    ASSERT_EQ(recv(fd, &rh, sizeof rh, MSG_WAITALL), static_cast<ssize_t>(sizeof rh));
    EXPECT_EQ(rh.status, STATUS_BAD_VALUE);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // and the connection is closed
    close(fd);

    fd = connect_raw();
    ASSERT_GE(fd, 0);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, junk, sizeof junk, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk));
    EXPECT_LE(recv(fd, &c, 1, 0), 0);  // closed (or reset) without a reply
    close(fd);

    // The server serves on.
    EXPECT_EQ(AIBinder_ping(service_.get()), STATUS_OK);
}

// A request that trickles in one byte at a time holds a server worker for one frame's deadline
// (10 s from its first byte), not for ever; other callers are served meanwhile.
TEST_F(TwoProcesses, TricklingRequestIsDroppedAtTheFrameDeadline) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);

    uint8_t frame[sizeof(binder_wire::FrameHeader) + 64] = {};
    const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kTransact, 64, 0};
    std::memcpy(frame, &h, sizeof h);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < sizeof frame && !closed; ++i) {
        if (send(fd, frame + i, 1, MSG_NOSIGNAL) != 1) break;  // reset by the server
        pollfd p{fd, POLLIN, 0};
        char c;
        closed = poll(&p, 1, 400) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
        if (i == 3) {
            EXPECT_EQ(ask_int(echo::kGetStored), 0);  // served meanwhile
        }
    }
    const auto held = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_GE(held, std::chrono::seconds(9));
    EXPECT_LE(held, std::chrono::seconds(13));
    EXPECT_EQ(AIBinder_ping(service_.get()), STATUS_OK);
}

// ---- Hostile local clients: none of them may keep the server from answering others ----

// A two-way ping of no object: the server answers every one with a reply frame.
std::vector<uint8_t> ping_frame() {
    std::vector<uint8_t> f(sizeof(binder_wire::FrameHeader) + sizeof(binder_wire::TransactHeader));
    const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kTransact,
                                     sizeof(binder_wire::TransactHeader), 0};
    const binder_wire::TransactHeader th{0, binder_host::kPingTransaction, 0, 0};
    std::memcpy(f.data(), &h, sizeof h);
    std::memcpy(f.data() + sizeof h, &th, sizeof th);
    return f;
}

// A client that shuts down its sending side after part of a request, or after a whole one, is
// closed at once (its whole requests answered first), not held until the request's deadline:
// the end of the stream may come together with the last bytes.
TEST_F(TwoProcesses, ClientThatShutsItsSideIsClosedAtOnce) {
    const std::vector<uint8_t> ping = ping_frame();
    struct Case {
        const char* name;
        size_t bytes;  // of the ping frame sent before the shutdown
        bool answered;
    };
    const Case cases[] = {
            {"part of the header", sizeof(binder_wire::FrameHeader) / 2, false},
            {"the header and part of the payload", ping.size() - 2, false},
            {"a whole request", ping.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, ping.data(), c.bytes, MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes));
        ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
        // Everything the server sends until it closes; at most 5 s, half the request deadline.
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> got;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.insert(got.end(), buf, buf + n);
            closed = n == 0 || (n < 0 && errno != EAGAIN);
        }
        close(fd);
        EXPECT_TRUE(closed) << "still open after 5 s";
        if (c.answered) {
            ASSERT_EQ(got.size(),
                      sizeof(binder_wire::FrameHeader) + sizeof(binder_wire::ReplyHeader));
            binder_wire::FrameHeader h{};
            std::memcpy(&h, got.data(), sizeof h);
            EXPECT_EQ(h.kind, binder_wire::kReply);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    EXPECT_EQ(AIBinder_ping(service_.get()), STATUS_OK);
}

// CPU time (user and system) a process used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

class HostileClients : public TwoProcesses {
  protected:
    std::vector<std::string> server_env() const override { return {"KV_LOG_QUIET=0"}; }

    // One kSum call, given at most 5 s: a call stuck for good behind a pinned pool ends the
    // server so that the test fails instead of hanging. Returns how long the call took.
    std::chrono::milliseconds timed_sum() {
        const auto start = std::chrono::steady_clock::now();
        auto sum = std::async(std::launch::async, [this] {
            ndk::ScopedAParcel reply;
            ndk::ScopedAStatus status;
            int32_t v = -1;
            if (call(
                        echo::kSum,
                        [](AParcel* p) { AParcel_writeInt32(p, 40), AParcel_writeInt32(p, 2); },
                        &reply) != STATUS_OK ||
                AParcel_readStatusHeader(reply.get(), status.getR()) != STATUS_OK)
                return -1;
            AParcel_readInt32(reply.get(), &v);
            return v;
        });
        if (sum.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            server_.signal(SIGKILL);
            ADD_FAILURE() << "a call was not answered within 5 s";
        }
        EXPECT_EQ(sum.get(), 42);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
    }

    // A new client process makes one call on a new connection, and is answered.
    void fresh_client_is_served() {
        ChildProcess fresh;
        ASSERT_TRUE(fresh.start(
                {testsupport::build_path("platform/binder/binder_test_server"), "call", name_}));
        const int code = fresh.wait(10000);
        if (code < 0) fresh.signal(SIGKILL);
        EXPECT_EQ(code, 0) << fresh.stderr_text();
        EXPECT_EQ(fresh.stdout_text(), "sum 42\n");
    }

    // Connections that fill the server's way back with replies they never read.
    std::vector<int> open_non_readers(int count) {
        std::vector<int> fds;
        // Requests go in batches, replies one by one: the way back fills first.
        std::vector<uint8_t> batch;
        const std::vector<uint8_t> ping = ping_frame();
        for (int k = 0; k < 128; ++k) batch.insert(batch.end(), ping.begin(), ping.end());
        for (int i = 0; i < count; ++i) {
            const int fd = connect_raw(true);
            if (fd < 0) break;
            fds.push_back(fd);
            // Requests until this end's buffer is full: the server stopped reading them.
            for (int k = 0; k < 100000; ++k) {
                if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
            }
        }
        return fds;
    }
};

// Clients that send requests and never read the replies, and clients that trickle a request a
// byte at a time, are 60 against a pool of five workers: calls are still answered at once, and
// the server closes each such connection at its deadline, with one log line for it within the
// process's share of log lines (then one line says that the rest are left out).
TEST_F(HostileClients, NonReadersAndTricklersHoldNoWorker) {
    constexpr int kEach = 30;
    const std::vector<int> non_readers = open_non_readers(kEach);
    ASSERT_EQ(non_readers.size(), static_cast<size_t>(kEach));
    std::vector<int> tricklers;
    for (int i = 0; i < kEach; ++i) tricklers.push_back(connect_raw(true));
    ASSERT_EQ(std::count(tricklers.begin(), tricklers.end(), -1), 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        std::vector<uint8_t> frame(sizeof(binder_wire::FrameHeader) + 64);
        const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kTransact, 64, 0};
        std::memcpy(frame.data(), &h, sizeof h);
        for (size_t at = 0; at < frame.size() && !stop.load(); ++at) {
            for (int fd : tricklers) send(fd, &frame[at], 1, MSG_NOSIGNAL);
            for (int k = 0; k < 20 && !stop.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every worker could be held

    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 10 && !HasFailure(); ++i) slowest = std::max(slowest, timed_sum());
    // Generous for a loaded machine; a held worker would hold the call for seconds.
    EXPECT_LT(slowest, std::chrono::milliseconds(2000));

    // Every hostile connection is closed at its deadline (the peer sees its end hang up).
    auto all_closed = [](const std::vector<int>& fds) {
        for (int fd : fds) {
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) != 1 || (p.revents & (POLLHUP | POLLRDHUP)) == 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return all_closed(non_readers); }, 20000));
    EXPECT_TRUE(testsupport::wait_until([&] { return all_closed(tricklers); }, 20000));
    stop = true;
    trickle.join();
    EXPECT_LT(timed_sum(), std::chrono::milliseconds(2000));
    for (int fd : non_readers) close(fd);
    for (int fd : tricklers) close(fd);
    const std::string log = server_.stderr_text();
    static_assert(2 * kEach > platform::ClientLogBudget::kPerClient);
    EXPECT_EQ(testsupport::count_of(log, "reply not taken in time") +
                      testsupport::count_of(log, "request not complete in time"),
              platform::ClientLogBudget::kPerClient)
            << log;
    EXPECT_EQ(testsupport::count_of(log, "further lines for it left out"), 1) << log;
}

class IdleFlood : public HostileClients {
  protected:
    std::vector<std::string> server_env() const override {
        return {"KV_LOG_QUIET=0", "ECHO_NOFILE=64"};
    }
};

// Idle connections far beyond the server's descriptor limit, all from this process: the server
// keeps them within this process's share of its connections, closing its longest idle ones; a new
// client is served, a client whose pooled connection was closed is served on a new one, and a
// death watch does not take the closing for a death.
TEST_F(IdleFlood, NewAndPooledClientsAreServed) {
    g_deaths = 0;
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_died));
    int one = 1;
    ASSERT_EQ(AIBinder_linkToDeath(service_.get(), recipient.get(), &one), STATUS_OK);
    timed_sum();  // a pooled connection
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_raw(true);  // does not wait on a full backlog
        if (fd >= 0) idle.push_back(fd);
    }
    const auto cpu_before = cpu_time(server_.pid());
    const auto wall_before = std::chrono::steady_clock::now();

    fresh_client_is_served();
    EXPECT_LT(timed_sum(), std::chrono::milliseconds(2000));  // on a new pooled connection

    // The server does not spin on its full table.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000) -
                                (std::chrono::steady_clock::now() - wall_before));
    EXPECT_LT(cpu_time(server_.pid()) - cpu_before, std::chrono::milliseconds(100));
    EXPECT_TRUE(AIBinder_isAlive(service_.get()));
    EXPECT_EQ(g_deaths.load(), 0);
    for (int fd : idle) close(fd);
    EXPECT_EQ(testsupport::count_of(server_.stderr_text(), "its share: closing its longest idle"),
              1)
            << server_.stderr_text();
}

// Another process opens far more connections than the server's descriptors allow: they are held
// within that process's share, and neither this process's connection (idle after its call) nor a
// new client's is closed for them.
TEST_F(IdleFlood, OneProcessKeepsToItsShareOfConnections) {
    const int mine = connect_raw();
    ASSERT_GE(mine, 0);
    const std::vector<uint8_t> f = sum_frame(object_id(), object_token());
    ASSERT_EQ(send(mine, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
    ASSERT_EQ(reply_status(mine), STATUS_OK);

    ChildProcess flood;
    ASSERT_TRUE(flood.start({testsupport::build_path("platform/binder/binder_test_server"), "flood",
                             platform::device_path("/dev/socket/binder/" + entry_field("endpoint")),
                             "100"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return !flood.stdout_text().empty(); }, 10000));
    size_t made = 0, open = 0;
    ASSERT_EQ(std::sscanf(flood.stdout_text().c_str(), "flooded %zu open %zu", &made, &open), 2);
    EXPECT_EQ(made, 100u);
    EXPECT_LE(open, 4u);  // its share: a quarter of about ten

    // This process's idle connection is still there, and answers.
    ASSERT_EQ(send(mine, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
    EXPECT_EQ(reply_status(mine), STATUS_OK);
    fresh_client_is_served();
    close(mine);
    EXPECT_FALSE(contains_text(server_.stderr_text(), "closing the longest idle"))
            << server_.stderr_text();
}

class NoDescriptorLeft : public HostileClients {
  protected:
    std::vector<std::string> server_env() const override {
        return {"KV_LOG_QUIET=0", "ECHO_EXHAUST_FDS=1"};
    }
};

// A server with no descriptor left cannot accept: it backs off and says so once, instead of
// retrying at once for as long as connections wait.
TEST_F(NoDescriptorLeft, AcceptFailureBacksOff) {
    ASSERT_TRUE(testsupport::wait_until([&] { return server_.stdout_text() == "ready\n"; }, 5000));
    std::vector<int> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(connect_raw(true));
    // Measured from the first failed accept, so that the pool's own start-up is not counted.
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return testsupport::count_of(server_.stderr_text(),
                                             "accept failed (Too many open files)") == 1;
            },
            5000))
            << server_.stderr_text();
    const auto cpu_before = cpu_time(server_.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_LT(cpu_time(server_.pid()) - cpu_before, std::chrono::milliseconds(100));
    for (int fd : waiting) close(fd);
    EXPECT_EQ(testsupport::count_of(server_.stderr_text(), "accept failed (Too many open files)"),
              1)
            << server_.stderr_text();
}

// ---- References: an object is reached only with the token handed out with a reference ----

// The registry's reference reaches the service; a request naming it with another token, or
// naming an id the server does not have, is refused, and logged once for its connection, within
// the client process's share of log lines: one line says that the rest are left out.
TEST_F(HostileClients, RequestsWithoutTheObjectsTokenAreRefused) {
    const uint64_t id = object_id();
    const uint64_t token = object_token();
    ASSERT_NE(token, 0u);
    struct Case {
        const char* name;
        uint64_t id;
        uint64_t token;
        int32_t status;
    };
    const Case cases[] = {
            {"the registry's reference", id, token, STATUS_OK},
            {"no token", id, 0, STATUS_PERMISSION_DENIED},
            {"a token one bit off", id, token ^ 1, STATUS_PERMISSION_DENIED},
            {"an id the server does not have", id + 1, token, STATUS_DEAD_OBJECT},
    };
    constexpr size_t kShare = platform::ClientLogBudget::kPerClient;
    for (size_t connection = 0; connection < kShare + 10; ++connection) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<uint8_t> f = sum_frame(c.id, c.token);
            ASSERT_EQ(send(fd, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
            EXPECT_EQ(reply_status(fd), c.status);
        }
        close(fd);
    }
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return contains_text(server_.stderr_text(), "further lines for it left out");
            },
            5000));
    const std::string log = server_.stderr_text();
    EXPECT_EQ(testsupport::count_of(log, "without a reference to it"), kShare) << log;
    EXPECT_EQ(testsupport::count_of(log, "further lines for it left out"), 1) << log;
}

// A binder in a parcel naming an object of the receiving process is that object only with the
// object's token: the server takes back its own service with the registry's token, and refuses
// the parcel otherwise.
TEST_F(TwoProcesses, OwnObjectComesBackOnlyWithItsToken) {
    const std::string endpoint = entry_field("endpoint");
    const uint64_t id = object_id();
    const uint64_t token = object_token();
    for (const auto& [t, expected] : {std::pair<uint64_t, binder_status_t>{token, STATUS_OK},
                                      {token ^ 0x100, STATUS_BAD_VALUE},
                                      {0, STATUS_BAD_VALUE}}) {
        ndk::ScopedAParcel reply;
        ASSERT_EQ(call(
                          echo::kEchoAll,
                          [&, t = t](AParcel* p) {
                              write_echo_values(p);
                              // The binder: kind 1, endpoint, object id, token, descriptor.
                              AParcel_writeInt32(p, 1);
                              AParcel_writeString(p, endpoint.c_str(),
                                                  static_cast<int32_t>(endpoint.size()));
                              AParcel_writeUint64(p, id);
                              AParcel_writeUint64(p, t);
                              AParcel_writeString(p, echo::kDescriptor,
                                                  static_cast<int32_t>(strlen(echo::kDescriptor)));
                          },
                          &reply),
                  expected);
        if (expected != STATUS_OK) continue;
        // The values come back as they went: the binder follows them.
        ndk::ScopedAParcel values(AParcel_create());
        write_echo_values(values.get());
        ndk::ScopedAStatus status;
        ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
        AParcel_setDataPosition(reply.get(), AParcel_getDataPosition(reply.get()) +
                                                     AParcel_getDataSize(values.get()));
        AIBinder* back = nullptr;
        ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
        EXPECT_EQ(back, service_.get());  // our reference to the service, the same one again
        AIBinder_decStrong(back);
    }
}

// A proxy to an object at `endpoint`, made from a parcel as a reference arriving would be.
AIBinder* proxy_at(const std::string& endpoint) {
    ndk::ScopedAParcel p(AParcel_create());
    AParcel_writeInt32(p.get(), 1);
    AParcel_writeString(p.get(), endpoint.c_str(), static_cast<int32_t>(endpoint.size()));
    AParcel_writeUint64(p.get(), 1);
    AParcel_writeUint64(p.get(), 1);
    AParcel_writeString(p.get(), echo::kCallbackDescriptor,
                        static_cast<int32_t>(strlen(echo::kCallbackDescriptor)));
    AParcel_setDataPosition(p.get(), 0);
    AIBinder* b = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(p.get(), &b), STATUS_OK);
    return b;
}

// A death watch never waits on the watched process: at an endpoint whose backlog is full it
// gives up at once (the link fails with TIMED_OUT, the endpoint still counts as alive); where
// nobody listens the object is dead.
TEST(DeathWatch, EndpointThatTakesNoConnectionIsNotWaitedOn) {
    const std::string full = "watch-" + std::to_string(getpid()) + "-full";
    const std::string path = platform::device_path("/dev/socket/binder/" + full);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::FullBacklog backlog;
    ASSERT_TRUE(backlog.open(path));
    ndk::SpAIBinder busy(proxy_at(full));
    ndk::SpAIBinder gone(proxy_at("watch-" + std::to_string(getpid()) + "-gone"));
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_died));
    int one = 1;
    auto link = std::async(std::launch::async,
                           [&] { return AIBinder_linkToDeath(busy.get(), recipient.get(), &one); });
    if (link.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the link waited on the endpoint";
        backlog.release();  // ends the wait
    }
    EXPECT_EQ(link.get(), STATUS_TIMED_OUT);
    EXPECT_TRUE(AIBinder_isAlive(busy.get()));
    EXPECT_EQ(AIBinder_linkToDeath(gone.get(), recipient.get(), &one), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(gone.get()));
    backlog.release();
    unlink(path.c_str());
}

// An endpoint that takes every connection and closes it at once (its process lives, and listens)
// is watched without a spin: the watch is renewed after a growing back-off, the object stays
// alive, and its death comes when it no longer listens.
TEST(DeathWatch, EndpointThatClosesEveryConnectionIsRenewedWithBackOff) {
    const std::string name = "watch-" + std::to_string(getpid()) + "-closer";
    const std::string path = platform::device_path("/dev/socket/binder/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_EQ(platform::unix_socket::bind_path(listener, path), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread closer([&] {
        while (!stop.load()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 10) != 1) continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted.fetch_add(1);
            close(fd);
        }
    });
    g_deaths = 0;
    ndk::SpAIBinder proxy(proxy_at(name));
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_died));
    int one = 1;
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &one), STATUS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // Doubling from 5 ms to 1 s: about ten tries in two seconds (a spin makes thousands).
    EXPECT_LE(accepted.load(), 16);
    EXPECT_GE(accepted.load(), 2);
    EXPECT_TRUE(AIBinder_isAlive(proxy.get()));
    EXPECT_EQ(g_deaths.load(), 0);
    EXPECT_EQ(binder_host_watch_count(), 1u);

    stop = true;
    closer.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_TRUE(testsupport::wait_until([] { return g_deaths.load() == 1; }, 5000));
    EXPECT_FALSE(AIBinder_isAlive(proxy.get()));
    EXPECT_EQ(binder_host_watch_count(), 0u);
}

size_t open_fds() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A death watch is held for its links only: it goes with the last one (unlinked, or gone with its
// proxy), whatever the number of endpoint names; a new watch is refused (NO_MEMORY, the link not
// made) when its connection would take a descriptor kept for the process's own work.
TEST(DeathWatch, WatchGoesWithItsLastLinkAndComesOutOfTheBudget) {
    const std::string prefix = "watch-" + std::to_string(getpid());
    testsupport::ManyNames names(prefix + "-l");
    ASSERT_TRUE(names.ok());
    auto name = [&](int i) {
        const std::string n = prefix + "-n" + std::to_string(i);
        EXPECT_TRUE(names.add(n));
        return n;
    };
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_died));
    int one = 1, two = 2;
    {
        // The first watch starts the watcher, which keeps a descriptor of its own.
        ndk::SpAIBinder proxy(proxy_at(name(0)));
        ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &one), STATUS_OK);
    }
    const size_t start = open_fds();
    for (int i = 1; i < 150; ++i) {
        ndk::SpAIBinder proxy(proxy_at(name(i)));
        ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &one), STATUS_OK) << i;
        ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &two), STATUS_OK) << i;
        EXPECT_EQ(binder_host_watch_count(), 1u);
        ASSERT_EQ(AIBinder_unlinkToDeath(proxy.get(), recipient.get(), &one), STATUS_OK);
        EXPECT_EQ(binder_host_watch_count(), 1u);  // the other link still needs it
        // Odd ones: the proxy goes with its link still made.
        if (i % 2 == 0) {
            ASSERT_EQ(AIBinder_unlinkToDeath(proxy.get(), recipient.get(), &two), STATUS_OK);
        }
    }
    EXPECT_EQ(binder_host_watch_count(), 0u);
    EXPECT_TRUE(testsupport::wait_until([&] { return open_fds() <= start; }, 5000))
            << open_fds() << " descriptors open, " << start << " before";

    // Under a limit that leaves room for a few: the rest are refused and hold nothing.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const size_t base = open_fds();
    rlimit low = saved;
    low.rlim_cur = base + 32 + 2 * 4 + 6;  // the reserve, kMinConns connections, then 6 to spare
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<ndk::SpAIBinder> linked;
    binder_status_t refused = STATUS_OK;
    for (int i = 150; i < 200 && refused == STATUS_OK; ++i) {
        ndk::SpAIBinder proxy(proxy_at(name(i)));
        refused = AIBinder_linkToDeath(proxy.get(), recipient.get(), &one);
        if (refused == STATUS_OK) linked.push_back(std::move(proxy));
    }
    // The first always fits. How many follow depends on the pace of this process's own server,
    // which takes in each watch connection (to this process's endpoint) on its accepting thread:
    // one not taken in yet is counted as a plain descriptor, one taken in as a connection of the
    // share, so a loaded machine may fit fewer; never more than the room left.
    EXPECT_EQ(refused, STATUS_NO_MEMORY);
    EXPECT_GE(linked.size(), 1u);
    EXPECT_LE(linked.size(), 7u);
    EXPECT_EQ(binder_host_watch_count(), linked.size());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    linked.clear();
    EXPECT_EQ(binder_host_watch_count(), 0u);
    EXPECT_TRUE(testsupport::wait_until([&] { return open_fds() <= base; }, 5000));
}

// A descriptor that comes with a request belongs to that request: once the connection's
// requests are served the server holds it no more, though the connection stays (here it came
// with a call that takes none).
TEST_F(TwoProcesses, PassedDescriptorIsNotKeptPastItsRequest) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> f = sum_frame(object_id(), object_token());
    const iovec iov{const_cast<uint8_t*>(f.data()), f.size()};
    ASSERT_EQ(platform::unix_socket::send_all(fd, &iov, 1, pair[0]), 0);
    close(pair[0]);
    EXPECT_EQ(reply_status(fd), STATUS_OK);
    // The server's copy is the last of that end: the other end hangs up once it is closed.
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                pollfd p{pair[1], POLLIN, 0};
                return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
            },
            5000));
    close(fd);
    close(pair[1]);
}

class DescriptorFlood : public HostileClients {
  protected:
    std::vector<std::string> server_env() const override {
        return {"KV_LOG_QUIET=0", "ECHO_NOFILE=128", "ECHO_HOLD_FDS=40"};
    }
};

// Far more connections than the server's descriptors allow, each holding a descriptor passed
// with an unfinished request, against a server that holds many descriptors of its own: the
// connections are capped by the descriptors free, two counted for each, so that the server
// still opens files of its own, and a new client is served.
TEST_F(DescriptorFlood, ServerKeepsDescriptorsForItself) {
    std::vector<uint8_t> part(20);
    const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kDump, 64, 0};
    std::memcpy(part.data(), &h, sizeof h);
    const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
    std::vector<int> conns;
    for (int i = 0; i < 200; ++i) {
        int fd = -1;
        // A full backlog empties as the server accepts.
        for (int tries = 0; tries < 200 && fd < 0; ++tries) {
            fd = connect_raw(true);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) break;
        conns.push_back(fd);
        const iovec iov{part.data(), part.size()};
        platform::unix_socket::send_all(fd, &iov, 1, passed);
    }
    EXPECT_EQ(conns.size(), 200u);

    ndk::ScopedAParcel reply;
    ndk::ScopedAStatus status;
    int32_t opened = -1;
    ASSERT_EQ(call(
                      echo::kOpenFiles, [](AParcel* p) { AParcel_writeInt32(p, 16); }, &reply),
              STATUS_OK);
    ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &opened), STATUS_OK);
    EXPECT_EQ(opened, 16);

    fresh_client_is_served();
    for (int fd : conns) close(fd);
    close(passed);
    EXPECT_FALSE(contains_text(server_.stderr_text(), "Too many open files"))
            << server_.stderr_text();
}

TEST(ServiceRegistry, AddCheckAndInjectedFailure) {
    ndk::SpAIBinder local(AIBinder_new(callback_class(), nullptr));
    EXPECT_EQ(AServiceManager_checkService("test.missing/default"), nullptr);

    binder_host_set_add_service_result(EX_ILLEGAL_STATE);
    EXPECT_EQ(AServiceManager_addService(local.get(), "test.local/default"), EX_ILLEGAL_STATE);
    EXPECT_EQ(AServiceManager_checkService("test.local/default"), nullptr);
    binder_host_set_add_service_result(EX_NONE);

    EXPECT_EQ(AServiceManager_addService(local.get(), "test.local/default"), EX_NONE);
    ndk::SpAIBinder found(AServiceManager_checkService("test.local/default"));
    EXPECT_EQ(found.get(), local.get());  // in-process: the object itself
    // Names cannot leave the registry folder.
    EXPECT_EQ(AServiceManager_addService(local.get(), ".."), EX_ILLEGAL_ARGUMENT);

    // Removed, the name is gone and the registry holds the object no more.
    found = ndk::SpAIBinder();
    EXPECT_EQ(AIBinder_debugGetRefCount(local.get()), 2);
    EXPECT_EQ(binder_host_remove_service("test.local/default"), EX_NONE);
    EXPECT_EQ(AServiceManager_checkService("test.local/default"), nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(local.get()), 1);
    EXPECT_EQ(binder_host_remove_service("test.local/default"), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(binder_host_remove_service("test.missing/default"), EX_ILLEGAL_ARGUMENT);
    // Added again, it is found again.
    EXPECT_EQ(AServiceManager_addService(local.get(), "test.local/default"), EX_NONE);
    found = ndk::SpAIBinder(AServiceManager_checkService("test.local/default"));
    EXPECT_EQ(found.get(), local.get());
    found = ndk::SpAIBinder();
    EXPECT_EQ(binder_host_remove_service("test.local/default"), EX_NONE);
}

TEST(ServiceRegistry, InjectedFailureReachesAnotherProcess) {
    ChildProcess server;
    ASSERT_TRUE(server.start(
            {testsupport::build_path("platform/binder/binder_test_server"), "test.fail"},
            {"KV_BINDER_ADD_SERVICE_RESULT=-5"}));
    EXPECT_EQ(server.wait(5000), 3);
    EXPECT_EQ(server.stdout_text(), "add failed -5\n");
    EXPECT_EQ(AServiceManager_checkService("test.fail"), nullptr);
}

}  // namespace
