// marnet hosting the touch daemon, at the default descriptor limit, under every kind of hostile
// local client at once for a while (MARNET_SOAK_SECONDS, 20 s unless set): callbacks under many
// endpoint names registered and replaced or unregistered, registrations refused because the
// callback's process takes no connection, empty callbacks, client processes that register and die
// (some killed), connections that hold a descriptor with an unfinished dump request, frames naming
// guessed objects, oversize frames and requests cut off by the client's end. Normal calls and
// dumps go on meanwhile. marnet's resident memory, descriptors and threads are sampled every
// second; once the attack ends they must come back near where they started.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include "binder_internal.h"
#include "child_process.h"
#include "forged_callback.h"
#include "full_backlog.h"
#include "many_names.h"
#include "marnet_endpoint.h"
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <device_root.h>
#include <unix_socket.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using ndk::ScopedAStatus;
using testsupport::build_path;
using testsupport::ChildProcess;
using marnet_endpoint::kMarnet;
const std::string kInstance = std::string(ITouchFeature::descriptor) + "/default";

using marnet_endpoint::QuietCallback;

using marnet_endpoint::read_text;

// One sample of a process: resident memory (kB), descriptors, threads.
struct Sample {
    long rss_kb = 0;
    long fds = 0;
    long threads = 0;
};

Sample sample_of(pid_t pid) {
    Sample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream status(read_text(dir + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++s.fds;
    return s;
}

struct Figures {
    Sample start, peak, end;
    void add(const Sample& s) {
        peak.rss_kb = std::max(peak.rss_kb, s.rss_kb);
        peak.fds = std::max(peak.fds, s.fds);
        peak.threads = std::max(peak.threads, s.threads);
    }
};

int connect_marnet() {
    return marnet_endpoint::connect_marnet(true);
}

std::vector<uint8_t> frame(uint32_t kind, uint64_t object, uint64_t token, uint32_t declared) {
    const binder_wire::FrameHeader h{binder_wire::kMagic, kind, declared, 0};
    binder_wire::TransactHeader th{};
    th.object_id = object;
    th.code = FIRST_CALL_TRANSACTION;
    th.token = token;
    std::vector<uint8_t> bytes(sizeof h + sizeof th);
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, &th, sizeof th);
    return bytes;
}

bool run_tool(const std::vector<std::string>& argv, int timeout_ms, std::string* out = nullptr) {
    ChildProcess child;
    if (!child.start(argv)) return false;
    const int rc = child.wait(timeout_ms);
    if (out != nullptr) *out = child.stdout_text();
    return rc == 0;
}

size_t size_of(const std::string& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// When the file was last written (the dump files start again empty at their size limit, so that
// their size does not tell).
std::filesystem::file_time_type written_at(const std::string& p) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(p, ec);
    return ec ? std::filesystem::file_time_type::min() : t;
}

// The most frequent kinds of log line (digits masked, cut at 72 characters), most first.
std::vector<std::pair<size_t, std::string>> frequent_lines(const std::string& log, size_t n) {
    std::map<std::string, size_t> count;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (char& c : line)
            if (c >= '0' && c <= '9') c = '#';
        ++count[line.substr(0, 72)];
    }
    std::vector<std::pair<size_t, std::string>> top;
    for (auto& [line, k] : count) top.emplace_back(k, line);
    std::sort(top.rbegin(), top.rend());
    if (top.size() > n) top.resize(n);
    return top;
}

// Under a sanitizer marnet's heap keeps freed memory for a while and adds its own: its resident
// memory tells nothing about what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int soak_seconds() {
    const char* v = std::getenv("MARNET_SOAK_SECONDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
}

TEST(MarnetSoak, EveryAttackAtOnceLeavesNothingBehind) {
    const int seconds = soak_seconds();
    testsupport::TempDeviceRoot root;
    ChildProcess sim;
    ASSERT_TRUE(sim.start({build_path("sim/touch/touchsim"), "--root", root.path(), "--rate", "120",
                           "--gesture", "tap", "--loop", "--wait-bind"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 10000)) << sim.stderr_text();
    ChildProcess marnet;
    ASSERT_TRUE(marnet.start({build_path(kMarnet)}, {"KV_LOG_QUIET=0"}));
    const std::string log_path = "/proc/" + std::to_string(marnet.pid()) + "/fd/2";
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                const std::string log = marnet.stderr_text();
                return log.find("socket accept thread started") != std::string::npos &&
                       log.find("init ready") != std::string::npos;
            },
            20000))
            << marnet.stderr_text();
    ndk::SpAIBinder service(AServiceManager_getService(kInstance.c_str()));
    ASSERT_NE(service.get(), nullptr);
    std::shared_ptr<ITouchFeature> feature = ITouchFeature::fromBinder(service);
    const std::string palpo = build_path("touch/daemon/tools/palpo");
    const std::string client_tool = build_path("tools/touchfeature_client/touchfeature_client");
    const std::string raw = root.host("/data/vendor/touch/raw.dat");

    // The work marnet does for its own: a call and a dump, before the attack.
    int32_t result = -1;
    ASSERT_TRUE(feature->setModeValue(0, 0, 1, &result).isOk());
    std::string said;
    ASSERT_TRUE(run_tool({palpo, "socket", "0", "start-dump"}, 10000, &said)) << said;
    ASSERT_TRUE(testsupport::wait_until([&] { return size_of(raw) > 0; }, 10000));
    ASSERT_TRUE(run_tool({palpo, "socket", "0", "stop-dump"}, 10000, &said)) << said;
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Figures fig;
    fig.start = fig.peak = sample_of(marnet.pid());
    std::printf("start: rss %ld kB, %ld descriptors, %ld threads\n", fig.start.rss_kb,
                fig.start.fds, fig.start.threads);
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::atomic<long> attacks{0};
    std::vector<std::thread> threads;

    // Callbacks under many endpoint names (links to this process's endpoint), replaced under one
    // client name and now and then unregistered.
    static std::shared_ptr<QuietCallback> local = ndk::SharedRefBase::make<QuietCallback>();
    std::string mine;
    testsupport::binder_bytes_naming(local->asBinder().get(), "", &mine);
    auto name_of = [&](int i) { return marnet_endpoint::name_like(mine, i); };
    testsupport::ManyNames names("hl" + mine.substr(2));
    ASSERT_TRUE(names.ok());
    constexpr int kNames = 500;
    for (int i = 0; i < kNames; ++i) ASSERT_TRUE(names.add(name_of(i)));
    threads.emplace_back([&] {
        std::shared_ptr<QuietCallback> any = ndk::SharedRefBase::make<QuietCallback>();
        for (int i = 0; !stop.load(); ++i) {
            std::string m;
            const auto bytes =
                    testsupport::binder_bytes_naming(local->asBinder().get(), name_of(i % kNames), &m);
            const std::string client = "names-" + std::to_string(i % 4);
            testsupport::register_callback_bytes(service.get(), bytes, client);
            int32_t r = 0;
            if (i % 3 == 0) feature->unregisterCallback(0, any, client, &r);
            attacks.fetch_add(1);
        }
    });

    // Registrations refused at once: the callback's process takes no connection.
    const std::string busy_name = "hy" + mine.substr(2);
    testsupport::FullBacklog full;
    const std::string busy_path = platform::device_path("/dev/socket/binder/" + busy_name);
    ASSERT_TRUE(full.open(busy_path));
    std::string same;  // `mine` again: the names thread reads `mine` meanwhile
    const std::vector<uint8_t> busy_callback =
            testsupport::binder_bytes_naming(local->asBinder().get(), busy_name, &same);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                testsupport::register_callback_bytes(service.get(), busy_callback,
                                                     "refused-" + std::to_string(t));
                attacks.fetch_add(1);
            }
        });
    }

    // Empty callbacks under ever new names.
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            int32_t r = 0;
            feature->registerCallback(0, nullptr, "null-" + std::to_string(i), &r);
            attacks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Client processes that register and end, every third one killed while it holds.
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            ChildProcess child;
            const bool killed = i % 3 == 0;
            if (!child.start({client_tool, "registerCallback", "0", "dying-" + std::to_string(i),
                              killed ? "5000" : "10"}))
                continue;
            if (killed) {
                testsupport::wait_until([&] { return !child.stdout_text().empty(); }, 2000);
                child.signal(SIGKILL);
            }
            child.wait(5000);
            attacks.fetch_add(1);
        }
    });

    // Connections holding a descriptor with an unfinished dump request (closed ones come back).
    threads.emplace_back([&] {
        const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> part = frame(binder_wire::kDump, 1, 1, 64);
        part.resize(20);
        std::vector<int> conns(200, -1);
        while (!stop.load()) {
            for (int& fd : conns) {
                if (fd >= 0) {
                    pollfd p{fd, POLLRDHUP, 0};
                    if (poll(&p, 1, 0) == 0) continue;
                    close(fd);
                }
                fd = connect_marnet();
                if (fd < 0) continue;
                const iovec iov{part.data(), part.size()};
                platform::unix_socket::send_all(fd, &iov, 1, passed);
                attacks.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int fd : conns)
            if (fd >= 0) close(fd);
        close(passed);
    });

    // Guessed objects, oversize frames, and requests cut off by the client's end.
    threads.emplace_back([&] {
        std::mt19937_64 rng(42);
        for (int i = 0; !stop.load(); ++i) {
            const int fd = connect_marnet();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::vector<uint8_t> bytes;
            switch (i % 3) {
                case 0:
                    bytes = frame(binder_wire::kTransact, rng() % 16, rng(), 24);
                    break;
                case 1:
                    bytes = frame(binder_wire::kTransact, 1, 1, binder_wire::kMaxPayload + 1);
                    break;
                default:
                    bytes = frame(binder_wire::kTransact, 1, 1, 4096);
                    break;
            }
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (i % 3 != 2) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 1000);
            }
            close(fd);
            attacks.fetch_add(1);
        }
    });

    // Normal calls throughout, and the sampler.
    std::atomic<long> failed_calls{0};
    std::atomic<long> calls{0};
    std::atomic<long> slowest_us{0};
    auto normal_calls = std::thread([&] {
        while (!stop.load()) {
            const auto t0 = std::chrono::steady_clock::now();
            int32_t r = -1;
            const bool ok = feature->setModeValue(0, 0, 1, &r).isOk() && r == 0;
            const long us = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                            .count());
            if (!ok) failed_calls.fetch_add(1);
            calls.fetch_add(1);
            long prev = slowest_us.load();
            while (us > prev && !slowest_us.compare_exchange_weak(prev, us)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto attack_end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int dumps = 0;
    for (int s = 1; std::chrono::steady_clock::now() < attack_end; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Sample now = sample_of(marnet.pid());
        fig.add(now);
        if (s % 60 == 0 || s == 10) {
            std::printf("t=%ds: rss %ld kB, %ld descriptors, %ld threads; %ld attacks, %ld calls\n",
                        s, now.rss_kb, now.fds, now.threads, attacks.load(), calls.load());
            std::fflush(stdout);
        }
        if (s % 30 == 15) {
            // A dump during the attack writes its file.
            const auto before = written_at(raw);
            EXPECT_TRUE(run_tool({palpo, "socket", "0", "start-dump"}, 10000, &said)) << said;
            EXPECT_TRUE(testsupport::wait_until([&] { return written_at(raw) > before; }, 10000));
            EXPECT_TRUE(run_tool({palpo, "socket", "0", "stop-dump"}, 10000, &said)) << said;
            ++dumps;
        }
    }
    stop = true;
    full.release();  // lets registrations still connecting there go on
    for (auto& t : threads) t.join();
    normal_calls.join();
    unlink(busy_path.c_str());
    std::printf("attack over after %d s: %ld attacks, %ld normal calls (%ld failed), slowest "
                "%.1f ms, %d dumps during it\n",
                seconds, attacks.load(), calls.load(), failed_calls.load(),
                slowest_us.load() / 1000.0, dumps);

    // The quiet after: marnet gives back what the attack made it hold. This process's own
    // pooled connections to it go with its last reference to the service.
    feature.reset();
    service = ndk::SpAIBinder();
    Sample end;
    for (int s = 0; s < 20; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        end = sample_of(marnet.pid());
        fig.add(end);
    }
    fig.end = end;
    std::printf("rss kB: start %ld, peak %ld, end %ld\n", fig.start.rss_kb, fig.peak.rss_kb,
                fig.end.rss_kb);
    std::printf("descriptors: start %ld, peak %ld, end %ld\n", fig.start.fds, fig.peak.fds,
                fig.end.fds);
    std::printf("threads: start %ld, peak %ld, end %ld\n", fig.start.threads, fig.peak.threads,
                fig.end.threads);
    std::printf("log: %zu bytes; most frequent lines:\n", size_of(log_path));
    for (const auto& [k, line] : frequent_lines(marnet.stderr_text(), 8))
        std::printf("%8zu %s\n", k, line.c_str());
    service = ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str()));
    feature = ITouchFeature::fromBinder(service);
    ASSERT_NE(feature, nullptr);

    EXPECT_EQ(failed_calls.load(), 0);
    EXPECT_LE(fig.end.fds, fig.start.fds + 8);
    // The binder pool may have grown to its cap meanwhile (15 threads at most).
    EXPECT_LE(fig.end.threads, fig.start.threads + 15);
    if (!kSanitized) {
        EXPECT_LE(fig.end.rss_kb, fig.start.rss_kb + 16 * 1024);
    }
    int32_t r = -1;
    EXPECT_TRUE(feature->setModeValue(0, 0, 1, &r).isOk());
    const auto before = written_at(raw);
    EXPECT_TRUE(run_tool({palpo, "socket", "0", "start-dump"}, 10000, &said)) << said;
    EXPECT_TRUE(testsupport::wait_until([&] { return written_at(raw) > before; }, 10000));
    EXPECT_TRUE(run_tool({palpo, "socket", "0", "stop-dump"}, 10000, &said)) << said;
    EXPECT_TRUE(marnet.running());
    marnet.signal(SIGTERM);
    marnet.wait(5000);
    sim.signal(SIGTERM);
    sim.wait(10000);
}

}  // namespace
