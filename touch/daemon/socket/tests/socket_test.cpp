// The command socket of the daemon running in this process: replies, the client table, broken
// connections, broadcasts, the peer check and clients that stop reading. The `palpo socket`
// client runs as a real process against it.
#include "child_process.h"
#include "daemon_env.h"
#include "log_sink.h"
#include "mode_check.h"
#include "temp_device_root.h"
#include "thp_socket.h"
#include "touchsim/frame_stream.h"
#include "under_cmd_lock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cmdtest;

// How long a test waits for the server thread to take a connection in: a generous bound, for a
// loaded host; the wait ends as soon as the connection is in the table.
constexpr int kAcceptWaitMs = 30000;

class SocketTest : public DaemonTest {
  protected:
    // The daemon's environment installs its own log sink when it starts: ours comes after it.
    void SetUp() override {
        DaemonTest::SetUp();
        sink_ = std::make_unique<LogSink>();
    }
    void TearDown() override {
        for (int fd : clients_) close(fd);
        // Every client thread has seen its connection end.
        EXPECT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000));
        thp_socket_set_allowed_uid_for_test(-1);
    }
    // A client the server has taken into its table.
    int connect_client() {
        const int before = thp_socket_client_count();
        // The server thread may still be on its way to listening when start-up is complete.
        int fd = -1;
        EXPECT_TRUE(testsupport::wait_until([&] { return (fd = thp_socket_connect()) >= 0; },
                                            kAcceptWaitMs))
                << std::strerror(errno);
        clients_.push_back(fd);
        EXPECT_TRUE(testsupport::wait_until([&] { return thp_socket_client_count() == before + 1; },
                                            kAcceptWaitMs));
        return fd;
    }
    // Returns once the server listens.
    void wait_listening() { drop_client(connect_client()); }
    void drop_client(int fd) {
        close(fd);
        clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
    }
    const LogSink& log() const { return *sink_; }
    std::vector<int> clients_;
    std::unique_ptr<LogSink> sink_;
};

bool readable(int fd, int timeout_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

common_data exchange(int fd, const common_data& request) {
    common_data reply;
    std::memset(&reply, 0x5A, sizeof reply);
    EXPECT_EQ(thp_socket_send_record(fd, &request, 0), 0);
    EXPECT_EQ(thp_socket_recv_record(fd, &reply, nullptr), 0);
    return reply;
}

// The name is the family, a NUL byte and the 10 bytes of the name, without terminator; a host
// suffix follows the name.
TEST(SocketAddress, AbstractNameWithHostSuffix) {
    struct sockaddr_un addr;
    const char* old = std::getenv(THP_SOCKET_SUFFIX_ENV);
    const std::string saved = old != nullptr ? old : "";
    unsetenv(THP_SOCKET_SUFFIX_ENV);
    EXPECT_EQ(thp_socket_address(&addr), 13u);
    EXPECT_EQ(addr.sun_family, AF_UNIX);
    EXPECT_EQ(addr.sun_path[0], '\0');
    EXPECT_EQ(std::string(addr.sun_path + 1, 10), "thp_socket");
    setenv(THP_SOCKET_SUFFIX_ENV, ".t1", 1);
    EXPECT_EQ(thp_socket_address(&addr), 16u);
    EXPECT_EQ(std::string(addr.sun_path + 1, 13), "thp_socket.t1");
    setenv(THP_SOCKET_SUFFIX_ENV, std::string(200, 'x').c_str(), 1);
    EXPECT_EQ(thp_socket_address(&addr), sizeof addr);  // cut to the address's room
    if (old != nullptr)
        setenv(THP_SOCKET_SUFFIX_ENV, saved.c_str(), 1);
    else
        unsetenv(THP_SOCKET_SUFFIX_ENV);
}

TEST_F(SocketTest, RepliesCarryTheAnswerSizeOrZero) {
    struct Case {
        const char* name;
        common_data request;
        uint16_t size;
        std::string text;  // the answer text at value, when any
    };
    touch_param* p = param();
    thp_cmd_lock();
    p->game_mode = 1;
    // A working touch-up threshold above its maximum gives a negative GET result.
    p->touch_up_threshold_cur = p->threshold3.touch_up_threshold_max + 50;
    thp_cmd_unlock();
    const Case cases[] = {
            {"GET of game mode", record(COMMON_DATA_CMD_GET_CUR, 0), 2, "1\n"},
            {"SET of the pocket mode", record(COMMON_DATA_CMD_SET, 26, 1), 0, ""},
            {"GET with a negative result", record(COMMON_DATA_CMD_GET_CUR, 2), 0xFFFF, ""},
            {"reset", record(COMMON_DATA_CMD_RESET, 0), 0, ""},
            {"GET of an unlisted mode", record(COMMON_DATA_CMD_GET_CUR, 999), 1, ""},
    };
    const int fd = connect_client();
    for (const Case& c : cases) {
        const common_data reply = exchange(fd, c.request);
        EXPECT_EQ(reply.size, c.size) << c.name;
        EXPECT_EQ(reply.mode, c.request.mode) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(answer_text(reply), c.text) << c.name;
        }
    }
    EXPECT_EQ(+p->pocket_mode_enable, 1);
}

TEST_F(SocketTest, EleventhClientWaitsUntilOneLeaves) {
    std::vector<int> ten;
    for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) ten.push_back(connect_client());
    const int eleventh = thp_socket_connect();  // queued by the kernel, not yet accepted
    ASSERT_GE(eleventh, 0);
    clients_.push_back(eleventh);
    const common_data get = record(COMMON_DATA_CMD_GET_CUR, 0);
    ASSERT_EQ(thp_socket_send_record(eleventh, &get, 0), 0);
    EXPECT_FALSE(readable(eleventh, 1500));
    EXPECT_GE(log().count_containing("socket_thread_run_function:err client thread param is NULL"),
              1);
    drop_client(ten[3]);
    ASSERT_TRUE(readable(eleventh, 5000));
    common_data reply;
    ASSERT_EQ(thp_socket_recv_record(eleventh, &reply, nullptr), 0);
    EXPECT_EQ(reply.size, 2);
    EXPECT_EQ(log().count_containing("get_client_thread_param:use client thread param id 3"), 2);
}

TEST_F(SocketTest, ShortRecordIsABrokenConnection) {
    const int fd = connect_client();
    const std::vector<char> part(300, 1);
    ASSERT_EQ(send(fd, part.data(), part.size(), MSG_NOSIGNAL), 300);
    drop_client(fd);
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return log().count_containing(
                               "client_data_operation:err connection broken, size 300, restart") ==
                       1;
            },
            5000));
    EXPECT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000));
    EXPECT_EQ(log().count_containing("type:1, mode:257"), 0);  // nothing was processed
}

// Clients that stall: each sends GET records for ever and never reads (until the server drops it),
// or sends all but the last byte of one record and waits. The senders are stopped and joined also
// when a check gives up on a case.
struct StalledClients {
    std::vector<int> fds;
    std::vector<std::thread> senders;
    void stall(bool reads_nothing) {
        const common_data get = record(COMMON_DATA_CMD_GET_CUR, 0);
        for (int fd : fds) {
            if (reads_nothing) {
                senders.emplace_back([fd, get] {
                    while (thp_socket_send_record(fd, &get, 0) == 0) {
                    }
                });
            } else {
                ASSERT_EQ(send(fd, &get, sizeof get - 1, MSG_NOSIGNAL),
                          static_cast<ssize_t>(sizeof get - 1));
            }
        }
    }
    void stop() {
        for (int fd : fds) shutdown(fd, SHUT_RDWR);
        for (auto& t : senders) t.join();
        senders.clear();
    }
    ~StalledClients() { stop(); }
};

// Ten clients that stall, each holding a part of a record or sending requests without ever reading
// the replies, lose their entries after the deadline: a normal client is then served while they
// are still connected.
TEST_F(SocketTest, StalledClientsDoNotKeepTheTableFull) {
    struct Case {
        const char* name;
        bool reads_nothing;   // sends GET records for ever, never reads; else 519 bytes and waits
        const char* dropped;  // the log line of each dropped client
    };
    const Case cases[] = {
            {"part of a record", false,
             "client_data_operation:err connection broken, size 519, restart"},
            {"replies never read", true, "does not take its reply, dropped"},
    };
    const common_data get = record(COMMON_DATA_CMD_GET_CUR, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int dropped_before = log().count_containing(c.dropped);
        int normal = -1;
        {
            StalledClients stalled;
            // All ten are in the table before any of them stalls: a deadline counts from a
            // client's first byte, and one that ran out while the others connect would leave the
            // table early.
            for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) stalled.fds.push_back(connect_client());
            ASSERT_NO_FATAL_FAILURE(stalled.stall(c.reads_nothing));
            normal = thp_socket_connect();
            ASSERT_GE(normal, 0);
            clients_.push_back(normal);
            ASSERT_EQ(thp_socket_send_record(normal, &get, 0), 0);
            // The deadline, the server's one-second wait for a free entry, and room for a loaded
            // host.
            ASSERT_TRUE(readable(normal, THP_SOCKET_DEADLINE_MS + 15000));
            common_data reply;
            ASSERT_EQ(thp_socket_recv_record(normal, &reply, nullptr), 0);
            EXPECT_EQ(reply.size, 2);
            // The others follow, each once its own deadline has run out.
            EXPECT_TRUE(testsupport::wait_until(
                    [&] {
                        return log().count_containing(c.dropped) - dropped_before ==
                               THP_SOCKET_CLIENTS;
                    },
                    THP_SOCKET_DEADLINE_MS + 15000));
            stalled.stop();
            for (int fd : stalled.fds) drop_client(fd);
            stalled.fds.clear();
        }
        drop_client(normal);
        ASSERT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000));
    }
}

// A client waiting in the queue while ten stalled clients fill the table is served as soon as the
// server drops one of them: the freed entry wakes the server, which would otherwise look at the
// table again only at its next one-second step. The time is measured from the moment the first
// stalled client sees its connection end (its entry is freed with that close) to the moment the
// queued client's answer is readable. The stalls begin half a second into the server's wait, so
// that the drops fall between two of its steps.
TEST_F(SocketTest, QueuedClientIsServedAsSoonAsAnEntryFrees) {
    // The answer must come within a small part of the server's one-second step; three times the
    // wanted 100 ms leaves room for a loaded host.
    constexpr auto kServeBound = std::chrono::milliseconds(300);
    struct Case {
        const char* name;
        bool reads_nothing;  // sends GET records for ever, never reads; else 519 bytes and waits
    };
    const Case cases[] = {{"part of a record", false}, {"replies never read", true}};
    const common_data get = record(COMMON_DATA_CMD_GET_CUR, 0);
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledClients stalled;
        for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) stalled.fds.push_back(connect_client());
        // The server has just found the table full and waits for an entry.
        const int queued = thp_socket_connect();
        ASSERT_GE(queued, 0);
        clients_.push_back(queued);
        ASSERT_EQ(thp_socket_send_record(queued, &get, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_NO_FATAL_FAILURE(stalled.stall(c.reads_nothing));
        // Watch the stalled clients for the end of their connections and the queued one for its
        // answer.
        std::vector<struct pollfd> watch;
        for (int fd : stalled.fds) watch.push_back({fd, POLLRDHUP, 0});
        watch.push_back({queued, POLLIN, 0});
        std::optional<Clock::time_point> freed, answered;
        const auto give_up = Clock::now() + std::chrono::milliseconds(THP_SOCKET_DEADLINE_MS) +
                             std::chrono::seconds(15);
        while (!answered && Clock::now() < give_up) {
            if (poll(watch.data(), watch.size(), 100) <= 0) continue;
            const auto now = Clock::now();
            for (size_t i = 0; i + 1 < watch.size(); ++i) {
                if (watch[i].revents == 0) continue;
                watch[i].events = 0;  // seen once
                watch[i].fd = -1;
                if (!freed) freed = now;
            }
            if (watch.back().revents & POLLIN) answered = now;
        }
        ASSERT_TRUE(freed.has_value());
        ASSERT_TRUE(answered.has_value());
        const double served_ms =
                std::chrono::duration<double, std::milli>(*answered - *freed).count();
        std::printf("%s: answered %.1f ms after the first entry was freed\n", c.name, served_ms);
        EXPECT_LT(*answered - *freed, kServeBound) << served_ms << " ms";
        common_data reply;
        ASSERT_EQ(thp_socket_recv_record(queued, &reply, nullptr), 0);
        EXPECT_EQ(reply.size, 2);
        stalled.stop();
        for (int fd : stalled.fds) drop_client(fd);
        stalled.fds.clear();
        drop_client(queued);
        ASSERT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000));
    }
}

// The water-check request reaches every client: on resume with water mode on, and from the frame
// loop's water control.
TEST_F(SocketTest, WaterCheckRequestIsBroadcastToEveryClient) {
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) fds.push_back(connect_client());
    touch_param* p = param();
    thp_cmd_lock();
    p->water_mode = 1;
    thp_cmd_unlock();
    const common_data resume = record(COMMON_DATA_CMD_SET, 27, 0);
    ASSERT_EQ(thp_socket_send_record(fds[0], &resume, 0), 0);
    // The broadcast goes out while the command runs, before the sender's reply.
    common_data heard;
    ASSERT_EQ(thp_socket_recv_record(fds[0], &heard, nullptr), 0);
    EXPECT_EQ(heard.mode, 1072);
    ASSERT_EQ(thp_socket_recv_record(fds[0], &heard, nullptr), 0);
    EXPECT_EQ(heard.mode, 27);
    EXPECT_EQ(heard.size, 0);
    thp_cmd_lock();
    p->water_check_state = 3;
    p->water_flag = 0;
    thp_water_sensor_control(p);
    EXPECT_EQ(+p->water_check_state, 5);
    thp_cmd_unlock();
    for (size_t i = 0; i < fds.size(); ++i) {
        for (int n = i == 0 ? 1 : 0; n < 2; ++n) {
            ASSERT_EQ(thp_socket_recv_record(fds[i], &heard, nullptr), 0) << i;
            EXPECT_EQ(heard.cmd, 0);
            EXPECT_EQ(heard.mode, 1072);
            EXPECT_EQ(heard.size, 1);
            EXPECT_EQ(heard.value[0], 1);
        }
    }
    EXPECT_FALSE(readable(fds[1], 100));
}

TEST_F(SocketTest, ClientOfAnotherUserIsRefused) {
    thp_socket_set_allowed_uid_for_test(static_cast<int64_t>(geteuid()) + 1);
    // A peer that keeps coming back is logged once.
    for (int i = 0; i < 5; ++i) {
        int fd = -1;
        ASSERT_TRUE(
                testsupport::wait_until([&] { return (fd = thp_socket_connect()) >= 0; }, 5000));
        clients_.push_back(fd);
        // The server closes the connection without a reply.
        char byte;
        ASSERT_TRUE(readable(fd, 5000));
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    }
    EXPECT_EQ(log().count_containing("socket_thread_run_function:err refuse client of uid " +
                                     std::to_string(geteuid())),
              1);
    EXPECT_EQ(thp_socket_client_count(), 0);
}

// A lasting accept failure with clients waiting: out of descriptors (accept itself fails), or
// down to the reserve kept for the daemon's own work. The server tries again only after a pause
// that doubles (a few tries over the period, not one per wake of its own), logs the streak once,
// and takes the waiting clients in once descriptors are back. Each row is an episode of its own.
TEST_F(SocketTest, LastingAcceptFailureBacksOffAndIsLoggedOncePerStreak) {
    struct Case {
        const char* name;
        int reserve;     // the server's reserve of descriptors
        int limit_room;  // the limit set: the descriptors open now and this many more
    };
    const Case cases[] = {
            {"accept fails: no descriptor left", 0, 0},
            {"down to the reserve", -1, 4},
    };
    const std::string failed = "socket_thread_run_function:err accept fail";
    constexpr int kPeriodMs = 600;
    // Pauses of 10, 20, 40 ... ms: at most this many tries within the period (plus the first).
    constexpr uint64_t kMostTries = 8;
    wait_listening();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int episodes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The connections of before are closed on the server's side too.
        ASSERT_TRUE(testsupport::wait_until([] { return thp_socket_client_count() == 0; }, 5000));
        thp_socket_set_fd_reserve_for_test(c.reserve);
        struct sockaddr_un addr;
        const socklen_t length = thp_socket_address(&addr);
        std::vector<int> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_GE(waiting.back(), 0);
            clients_.push_back(waiting.back());
        }
        // The lowest free descriptor: with the limit there, none can be opened.
        const int lowest = dup(0);
        ASSERT_GE(lowest, 0);
        close(lowest);
        struct rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(lowest + c.limit_room);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd : waiting)
            ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), length), 0);
        const bool logged = testsupport::wait_until(
                [&] { return log().count_containing(failed) == episodes + 1; }, kAcceptWaitMs);
        const uint64_t before = thp_socket_accept_attempts();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
        const uint64_t tries = thp_socket_accept_attempts() - before;
        const int lines = log().count_containing(failed);
        const int served = thp_socket_client_count();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        ++episodes;
        EXPECT_TRUE(logged) << log().text();
        EXPECT_LE(tries, kMostTries);
        EXPECT_EQ(lines, episodes);
        EXPECT_EQ(served, 0);
        // Descriptors are back: every waiting client is served.
        const common_data get = record(COMMON_DATA_CMD_GET_CUR, 0);
        for (int fd : waiting) {
            ASSERT_EQ(thp_socket_send_record(fd, &get, 0), 0);
            ASSERT_TRUE(readable(fd, kAcceptWaitMs));
            common_data reply;
            ASSERT_EQ(thp_socket_recv_record(fd, &reply, nullptr), 0);
            EXPECT_EQ(reply.size, 2);
        }
        EXPECT_EQ(log().count_containing(failed), episodes);
        for (int fd : waiting) drop_client(fd);
    }
    thp_socket_set_fd_reserve_for_test(-1);
}

// A client that stops reading is dropped once its socket is full; frames keep flowing and the
// other clients keep hearing every broadcast.
TEST_F(SocketTest, ClientThatStopsReadingDoesNotStallTheFrameLoop) {
    const int stuck = connect_client();
    const int reader = connect_client();
    touchsim::FrameStream stream;
    touch_param* p = param();
    auto push = [&] { driver().push_frame(stream.next_frame({})); };
    for (int i = 0; i < 12; ++i) push();  // past the frames skipped after start-up
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return under_cmd_lock([&] { return p->threshold1.skip_boot_on_frame_num == 0; });
            },
            5000));
    std::atomic<int> heard{0};
    std::thread listen([&] {
        common_data r;
        while (thp_socket_recv_record(reader, &r, nullptr) == 0) heard.fetch_add(1);
    });
    const int kFrames = 500;
    int processed = 0;
    for (int i = 0; i < kFrames; ++i) {
        thp_cmd_lock();
        p->water_check_state = 3;
        thp_cmd_unlock();
        push();
        // The reader takes each broadcast before the next frame: however slowly it is scheduled,
        // it never falls a socket's worth behind, while the stuck client's socket fills up.
        const bool done = testsupport::wait_until(
                [&] {
                    return under_cmd_lock([&] { return p->water_check_state != 3; }) &&
                           heard.load() == processed + 1;
                },
                10000);
        if (!done) break;
        ++processed;
    }
    EXPECT_EQ(processed, kFrames);
    EXPECT_EQ(heard.load(), kFrames);
    // The stuck client alone (its id is the entry the server had taken while it waited).
    EXPECT_EQ(log().count_containing("send_socket_data_to_client:err client id"), 1);
    EXPECT_EQ(log().count_containing("not reading, dropped"), 1);
    shutdown(reader, SHUT_RDWR);
    listen.join();
    (void)stuck;
}

// How long a palpo process may take to end: a generous bound for starting a process on a loaded
// host; a tool that hangs still fails the test.
constexpr int kToolWaitMs = 30000;

// The client word as a real process.
std::string palpo() {
    return testsupport::build_path("touch/daemon/tools/palpo");
}

TEST_F(SocketTest, ClientWordArgumentsAndTheDumpSwitch) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    wait_listening();
    const Case cases[] = {
            {{"socket"}, "参数错误!!\n请使用 -h 查看帮助信息\n"},
            {{"socket", "0", "start-dump", "x"}, "参数错误!!\n请使用 -h 查看帮助信息\n"},
            {{"socket", "zero"}, "error touch id\n请使用 -h 查看帮助信息\n"},
            {{"socket", " 0"}, "error touch id\n请使用 -h 查看帮助信息\n"},
            {{"socket", "0x1"}, "error touch id\n请使用 -h 查看帮助信息\n"},
            {{"socket", "0", "dump"}, "未识别的命令: dump\n请使用 -h 查看帮助信息\n"},
            {{"socket", "0", "start-dump"}, "start-dump  0 1076  1 1 \n"},
            {{"socket", "0", "stop-dump"}, "stop-dump  0 1076  1 0 \n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {palpo()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ChildProcess tool;
        ASSERT_TRUE(tool.start(argv));
        ASSERT_EQ(tool.wait(kToolWaitMs), 0);
        EXPECT_EQ(tool.stdout_text(), c.out) << c.args.back();
    }
    EXPECT_EQ(
            log().count_containing("thp_daemon_cmd_process:type:0, mode:1076, size:1, value[0]:1"),
            1);
    EXPECT_EQ(
            log().count_containing("thp_daemon_cmd_process:type:0, mode:1076, size:1, value[0]:0"),
            1);
    EXPECT_EQ(under_cmd_lock([] { return +param()->mode_1076_value; }), 0);

    testsupport::ChildProcess help;
    ASSERT_TRUE(help.start({palpo(), "socket", "-h"}));
    ASSERT_EQ(help.wait(kToolWaitMs), 0);
    const std::string text = help.stdout_text();
    EXPECT_EQ(text.rfind("-------------------------------------------\n", 0), 0u);
    EXPECT_NE(text.find("\n\n除了上面常用命令外"), std::string::npos);
    const std::string last = "\n退出: exist\n";
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// Without a daemon to talk to, every client word says so and exits with 1: the dump switch, the
// interactive client and the live raw view.
TEST_F(SocketTest, ClientWordsWithoutADaemonFail) {
    struct Case {
        const char* name;
        std::string command;  // run by the shell, palpo at its start
        std::string out;
    };
    const std::string connect_failed = "connect server failed, please retry again!\n";
    const Case cases[] = {
            {"dump switch", " socket 0 start-dump", "start-dump  0 1076  1 1 \n" + connect_failed},
            {"interactive", " socket 0 < /dev/null", connect_failed},
            {"live raw view", " touch_raw 0 -pm",
             "touch_raw 2023.09.12 V51 argc 3\ntouch_id is 0\n" + connect_failed +
                     "open copy raw data failed, please retry!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ChildProcess tool;
        ASSERT_TRUE(tool.start({"/bin/sh", "-c", palpo() + c.command},
                               {std::string(THP_SOCKET_SUFFIX_ENV) + "=.nobody-listens"}));
        EXPECT_EQ(tool.wait(kToolWaitMs), 1);
        EXPECT_EQ(tool.stdout_text(), c.out);
    }
}

// A dump switch that the daemon does not answer is reported as not done, with a non-zero exit.
TEST_F(SocketTest, ClientWordReportsARefusedSwitch) {
    wait_listening();
    thp_socket_set_allowed_uid_for_test(static_cast<int64_t>(geteuid()) + 1);
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start({palpo(), "socket", "0", "start-dump"}));
    EXPECT_EQ(tool.wait(kToolWaitMs), 1);
    // The refusal may come before or after the record is sent.
    const std::string out = tool.stdout_text();
    const std::string switched = "start-dump  0 1076  1 1 \n";
    EXPECT_TRUE(out == switched + "palpo refused the connection or did not answer!\n" ||
                out == switched + "send data has error occur!\n")
            << out;
    EXPECT_EQ(log().count_containing("mode:1076"), 0);
}

// A typed line longer than 1023 characters is refused whole: cut into pieces it would send two
// records, here a GET and a dump switch.
TEST_F(SocketTest, InteractiveLineOverTheLimitIsRefused) {
    wait_listening();
    const std::string longest = "1 0 0" + std::string(1018, ' ');  // 1023 characters
    // The daemon's log tells what was sent.
    const std::string script = "printf '%s\\n' '" + longest + "0 1076 1 1' '" + longest + "'";
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start({"/bin/sh", "-c", script + " | " + palpo() + " socket 0"}));
    ASSERT_EQ(tool.wait(kToolWaitMs), 0);
    const std::string out = tool.stdout_text();
    EXPECT_NE(out.find("input line too long, max length is 1023, please check it!\n"),
              std::string::npos)
            << out;
    // The 1023 characters are sent, after the refused line.
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return log().count_containing("thp_daemon_cmd_process:type:1, mode:0, size:0") == 1;
            },
            5000));
    EXPECT_EQ(log().count_containing("mode:1076"), 0);
    EXPECT_EQ(under_cmd_lock([] { return +param()->mode_1076_value; }), 0);
}

TEST_F(SocketTest, InteractiveClientSendsTypedRecordsAndPrintsAnswers) {
    wait_listening();
    thp_cmd_lock();
    param()->game_mode = 1;
    thp_cmd_unlock();
    // The whole input, "exit" included, is there at once: the client still prints the answers of
    // the records it sent before it ends.
    const std::string lines[] = {
            "1 0 0",       // GET of game mode: "1\n"
            "0 10 1",      // one value needed, none given: nothing sent
            "1 0 0 x",     // a word that is not a number ends the line: 3 words, sent
            "9 1039 0",    // GET from the controller side: column count as text bytes
            "0 26 1 1 2",  // two values for size 1: nothing sent
            "   ",         // ignored
            "exit now",
    };
    std::string script = "printf '%s\\n'";
    for (const auto& l : lines) script += " '" + l + "'";
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start({"/bin/sh", "-c", script + " | " + palpo() + " socket 0"}));
    ASSERT_EQ(tool.wait(kToolWaitMs), 0);
    // The answers are printed by the reply thread, the rest by the main thread: each in order.
    const std::string out = tool.stdout_text();
    std::string answers, rest;
    std::istringstream lines_out(out);
    for (std::string line; std::getline(lines_out, line);) {
        if (line.rfind("==>", 0) == 0) {
            answers += line + "\n";
            std::getline(lines_out, line);  // the answer text's own newline
            if (!line.empty()) rest += line + "\n";
        } else {
            rest += line + "\n";
        }
    }
    EXPECT_EQ(answers,
              "==>1\n"
              "==>1\n"
              "==> 0x62  0x65  0x67  0x69  0x6E  0x31  0x20  0x31  0x30  0x33  0x39  0x20  0x34 "
              " 0x30  0x20  0x65  0x6E  0x64  0x31 \n")
            << out;
    EXPECT_EQ(rest,
              "touch id is 0, connect palpo socket!\n"
              "-> NOTE: input \"cmd mode length value...\" to send message; input \"exit\" to "
              "exit\n"
              "data length not compare, need 1, actually 0\n"
              "error input value cmd in param 3, value is x\n"
              "data length not compare, need 1, actually 2\n"
              "close palpo socket!\n")
            << out;
    EXPECT_EQ(log().count_containing("thp_daemon_cmd_process:type:1, mode:0, size:0"), 2);
    EXPECT_EQ(log().count_containing("mode:10, size:1"), 0);
    EXPECT_EQ(under_cmd_lock([] { return +param()->pocket_mode_enable; }), 0);
}

}  // namespace
