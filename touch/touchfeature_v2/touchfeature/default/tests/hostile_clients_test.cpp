// marnet as a process against local clients that attack its binder endpoint: a callback whose
// process takes no connection, frames that name objects by guessed ids, and a flood of
// connections that each hold a descriptor passed with an unfinished request. Each attack runs
// while this test makes normal calls, which must still be answered.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>
#include <android/frameworks/sensorservice/1.0/IEventQueueCallback.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>

#include "binder_internal.h"
#include "child_process.h"
#include "full_backlog.h"
#include "many_names.h"
#include "marnet_endpoint.h"
#include "device_server.h"
#include "forged_callback.h"
#include "palpo_rig.h"
#include "temp_device_root.h"
#include "text_count.h"
#include "touchsim/touch_driver.h"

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;
using testsupport::build_path;
using testsupport::ChildProcess;
using Clock = std::chrono::steady_clock;

using marnet_endpoint::kMarnet;
const std::string kInstance = std::string(ITouchFeature::descriptor) + "/default";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using marnet_endpoint::connect_marnet;

using NullCallback = marnet_endpoint::QuietCallback;

// marnet, with the touch driver served from this process (so that commands are answered), the
// service reached through this process's binder client side.
class MarnetUnderAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove(root_.host("/odm/lib64/libpalpo.so"));  // commands to the driver
        driver_ = touchsim::TouchDriver::create();
        for (auto& [path, node] : driver_->nodes()) ASSERT_TRUE(server_.serve(path, node)) << path;
    }
    void TearDown() override {
        if (marnet_.pid() > 0) {
            marnet_.signal(SIGTERM);
            marnet_.wait(5000);
        }
        server_.stop();
    }

    void start_marnet() {
        ASSERT_TRUE(marnet_.start({build_path(kMarnet)}, {"KV_LOG_QUIET=0"}));
        service_ = ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str()));
        ASSERT_NE(service_.get(), nullptr) << marnet_.stderr_text();
        feature_ = ITouchFeature::fromBinder(service_);
        ASSERT_NE(feature_, nullptr);
    }

    // One setModeValue (game mode on), given at most 5 s: a call stuck for good behind a pinned
    // pool ends marnet so that the test fails instead of hanging. Returns how long it took.
    std::chrono::milliseconds timed_call() {
        const auto start = Clock::now();
        std::shared_ptr<ITouchFeature> feature = feature_;
        auto call = std::async(std::launch::async, [feature] {
            int32_t result = -1;
            return feature->setModeValue(0, 0, 1, &result).isOk() ? result : -1;
        });
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            marnet_.signal(SIGKILL);
            ADD_FAILURE() << "a call was not answered within 5 s";
        }
        EXPECT_EQ(call.get(), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    // The slowest of ten normal calls, printed for the record.
    std::chrono::milliseconds slowest_of_ten(const char* during) {
        std::chrono::milliseconds slowest{0};
        for (int i = 0; i < 10 && !HasFailure(); ++i) slowest = std::max(slowest, timed_call());
        std::printf("slowest of 10 setModeValue calls during %s: %lld ms\n", during,
                    static_cast<long long>(slowest.count()));
        return slowest;
    }

    testsupport::TempDeviceRoot root_;
    std::shared_ptr<touchsim::TouchDriver> driver_;
    devseam::DeviceServer server_;
    ChildProcess marnet_;
    ndk::SpAIBinder service_;
    std::shared_ptr<ITouchFeature> feature_;
};

// The bytes of a callback binder of this process as a parcel carries it, naming a process at
// `endpoint` (a name as long as this process's endpoint name, which it replaces).
std::vector<uint8_t> callback_binder_naming(const std::string& endpoint, std::string* mine) {
    static std::shared_ptr<NullCallback> local = ndk::SharedRefBase::make<NullCallback>();
    return testsupport::binder_bytes_naming(local->asBinder().get(), endpoint, mine);
}

ScopedAStatus register_raw(AIBinder* service, const std::vector<uint8_t>& callback,
                           const std::string& name) {
    return testsupport::register_callback_bytes(service, callback, name);
}

// Clients that hand over callbacks of a process that listens and takes no connection: its
// backlog is full. However many such calls come, each gives up on the link soon and none holds
// the pool: normal calls are answered meanwhile, and the attacking calls fail with their status.
TEST_F(MarnetUnderAttack, CallbackWhoseProcessTakesNoConnectionHoldsNoPoolThread) {
    start_marnet();
    std::string mine;
    callback_binder_naming("", &mine);
    ASSERT_GT(mine.size(), 2u);
    const std::string endpoint = "hx" + mine.substr(2);
    const std::vector<uint8_t> hostile = callback_binder_naming(endpoint, &mine);
    const std::string path = platform::device_path("/dev/socket/binder/" + endpoint);
    testsupport::FullBacklog full;
    ASSERT_TRUE(full.open(path));
    ASSERT_EQ(full.full_errno(), EAGAIN);

    // Twelve clients, more than marnet's ten binder threads, call again as soon as answered.
    constexpr int kClients = 12;
    std::atomic<bool> stop{false};
    // Each client's last status (kNoAnswer until its first call is answered).
    constexpr binder_status_t kNoAnswer = 1;
    std::vector<std::atomic<binder_status_t>> statuses(kClients);
    for (auto& st : statuses) st = kNoAnswer;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            while (!stop.load()) {
                ScopedAStatus st =
                        register_raw(service_.get(), hostile, "hostile-" + std::to_string(i));
                statuses[i] = st.getStatus();
            }
        });
    }
    // Every binder thread could be taken by now.
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return testsupport::count_of(marnet_.stderr_text(), "Client hostile-") >= 10; },
            10000))
            << marnet_.stderr_text();
    const auto slowest = slowest_of_ten("the callback attack");
    EXPECT_LT(slowest, std::chrono::milliseconds(2000));  // a held pool holds it for good
    // Every client has been answered at least once, whatever the machine's load.
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return std::none_of(statuses.begin(), statuses.end(),
                                    [&](const auto& st) { return st.load() == kNoAnswer; });
            },
            5000));
    stop = true;
    if (HasFailure()) {
        full.release();  // lets blocked connects go on, so the clients end
        unlink(path.c_str());
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i].load(), STATUS_TIMED_OUT) << i;
    // Logged within this client process's share of log lines.
    EXPECT_TRUE(contains(marnet_.stderr_text(), "refused: its callback cannot be watched (status -110)"))
            << marnet_.stderr_text();
    EXPECT_TRUE(contains(marnet_.stderr_text(), "further lines for it left out"))
            << marnet_.stderr_text();

    // A client whose process takes connections registers as before.
    ChildProcess client;
    ASSERT_TRUE(client.start({build_path("tools/touchfeature_client/touchfeature_client"),
                              "registerCallback", "0", "friendly"}));
    EXPECT_EQ(client.wait(10000), 0) << client.stderr_text();
    full.release();
    unlink(path.c_str());
}

// A plain socket names objects by guessed ids, among them the sensor event-queue callback, and
// sends each a hand-sensor event: every one is refused, the relay sends nothing, and the refusal
// is logged once for the connection.
TEST_F(MarnetUnderAttack, GuessedObjectIdsAreRefused) {
    // The event-queue callback exists once the relay is set up with a sensor service.
    ChildProcess sensors;
    ASSERT_TRUE(sensors.start({build_path("sim/sensors/sensorsim"), "--root", root_.path()}));
    ASSERT_TRUE(testsupport::wait_until([&] { return sensors.stdout_text() == "ready\n"; }, 10000))
            << sensors.stderr_text();
    start_marnet();
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return contains(marnet_.stderr_text(),
                                "TouchFeatureSensor: SensorService: SensorService init complete");
            },
            10000))
            << marnet_.stderr_text();

    using android::frameworks::sensorservice::V1_0::IEventQueueCallback;
    ndk::ScopedAParcel event(AParcel_create());
    AParcel_writeString(event.get(), IEventQueueCallback::descriptor,
                        static_cast<int32_t>(std::strlen(IEventQueueCallback::descriptor)));
    AParcel_writeInt64(event.get(), 1);           // timestamp
    AParcel_writeInt32(event.get(), 0);           // sensor handle
    AParcel_writeInt32(event.get(), 0x01FA26B0);  // hand sensor
    for (int i = 0; i < 16; ++i) AParcel_writeFloat(event.get(), i == 0 ? 77.0f : 1.0f);
    std::vector<uint8_t> body(static_cast<size_t>(AParcel_getDataSize(event.get())));
    AParcel_marshal(event.get(), body.data(), 0, body.size());

    const int fd = connect_marnet(false);
    ASSERT_GE(fd, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (uint64_t id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        binder_wire::TransactHeader th{};
        th.object_id = id;
        th.code = FIRST_CALL_TRANSACTION;  // onEvent, asked two-way to see the answer
        const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kTransact,
                                         static_cast<uint32_t>(sizeof th + body.size()), 0};
        std::vector<uint8_t> frame(sizeof h + sizeof th);
        std::memcpy(frame.data(), &h, sizeof h);
        std::memcpy(frame.data() + sizeof h, &th, sizeof th);
        frame.insert(frame.end(), body.begin(), body.end());
        ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
        binder_wire::FrameHeader rh{};
        binder_wire::ReplyHeader reply{};
        ASSERT_EQ(recv(fd, &rh, sizeof rh, MSG_WAITALL), static_cast<ssize_t>(sizeof rh));
        ASSERT_EQ(rh.kind, binder_wire::kReply);
        ASSERT_EQ(rh.size, sizeof reply);
        ASSERT_EQ(recv(fd, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
        EXPECT_TRUE(reply.status == STATUS_PERMISSION_DENIED || reply.status == STATUS_DEAD_OBJECT)
                << reply.status;
    }
    close(fd);
    timed_call();  // the service serves on
    const std::string log = marnet_.stderr_text();
    EXPECT_FALSE(contains(log, "send hand detect result 77")) << log;
    EXPECT_EQ(testsupport::count_of(log, "without a reference to it"), 1) << log;
    sensors.signal(SIGTERM);
    sensors.wait(5000);
}

// Descriptors a process has open.
size_t open_fds(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

size_t file_size_or_0(const std::string& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// marnet hosting the touch daemon (touchsim serving the panel) under a limit of 256 descriptors,
// reached through this process's binder client side.
class HostedMarnetAtLowLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start({build_path("sim/touch/touchsim"), "--root", root_.path(), "--rate",
                                "120", "--gesture", "tap", "--loop", "--wait-bind"}));
        ASSERT_TRUE(touchrig::wait_serving(sim_, 10000)) << sim_.stderr_text();
        ASSERT_TRUE(marnet_.start(
                {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\"", build_path(kMarnet)},
                {"KV_LOG_QUIET=0"}));
        ASSERT_TRUE(testsupport::wait_until(
                [&] {
                    const std::string log = marnet_.stderr_text();
                    return contains(log, "socket accept thread started") &&
                           contains(log, "init ready");
                },
                20000))
                << marnet_.stderr_text();
        service_ = ndk::SpAIBinder(AServiceManager_getService(kInstance.c_str()));
        ASSERT_NE(service_.get(), nullptr);
        feature_ = ITouchFeature::fromBinder(service_);
    }
    void TearDown() override {
        EXPECT_TRUE(marnet_.running());
        marnet_.signal(SIGTERM);
        marnet_.wait(5000);
        sim_.signal(SIGTERM);
        sim_.wait(10000);
    }

    // Ten setModeValue calls (each given at most 5 s), all answered 0; the slowest is printed.
    std::chrono::milliseconds ten_calls(const char* during) {
        std::chrono::milliseconds slowest{0};
        std::shared_ptr<ITouchFeature> feature = feature_;
        for (int i = 0; i < 10 && !HasFailure(); ++i) {
            const auto start = Clock::now();
            auto call = std::async(std::launch::async, [feature] {
                int32_t result = -1;
                ScopedAStatus st = feature->setModeValue(0, 0, 1, &result);
                EXPECT_TRUE(st.isOk()) << st.getDescription();
                return st.isOk() ? result : -1;
            });
            if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                marnet_.signal(SIGKILL);
                ADD_FAILURE() << "a call was not answered within 5 s";
            }
            EXPECT_EQ(call.get(), 0);
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::now() - start));
        }
        std::printf("slowest of 10 setModeValue calls during %s: %lld ms\n", during,
                    static_cast<long long>(slowest.count()));
        return slowest;
    }

    // A dump switched on and off through the daemon's command socket writes its files.
    void dump_writes_its_files() {
        ChildProcess start;
        ASSERT_TRUE(
                start.start({build_path("touch/daemon/tools/palpo"), "socket", "0", "start-dump"}));
        EXPECT_EQ(start.wait(10000), 0);
        EXPECT_EQ(start.stdout_text(), "start-dump  0 1076  1 1 \n");
        const std::string raw = root_.host("/data/vendor/touch/raw.dat");
        const std::string diff = root_.host("/data/vendor/touch/diff.dat");
        EXPECT_TRUE(testsupport::wait_until(
                [&] { return file_size_or_0(raw) > 0 && file_size_or_0(diff) > 0; }, 10000))
                << marnet_.stderr_text();
        ChildProcess stop;
        ASSERT_TRUE(
                stop.start({build_path("touch/daemon/tools/palpo"), "socket", "0", "stop-dump"}));
        EXPECT_EQ(stop.wait(10000), 0);
        EXPECT_EQ(stop.stdout_text(), "stop-dump  0 1076  1 0 \n");
        EXPECT_FALSE(contains(marnet_.stderr_text(), "Too many open files"))
                << marnet_.stderr_text();
        EXPECT_FALSE(contains(marnet_.stderr_text(), "Can't open touch node"))
                << marnet_.stderr_text();
    }

    testsupport::TempDeviceRoot root_;
    ChildProcess sim_;
    ChildProcess marnet_;
    ndk::SpAIBinder service_;
    std::shared_ptr<ITouchFeature> feature_;
};

// While 300 connections each send the first 20 bytes of a dump request with a descriptor
// attached (closed ones come back at once), the daemon still opens what it needs, and normal
// calls are answered.
TEST_F(HostedMarnetAtLowLimit, DescriptorFloodLeavesTheDaemonItsDescriptors) {
    // The attack: 300 connections, each with 20 bytes of a dump frame and a descriptor.
    constexpr size_t kConnections = 300;
    std::vector<uint8_t> part(20);
    const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kDump, 64, 0};
    std::memcpy(part.data(), &h, sizeof h);
    const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
    std::atomic<bool> stop{false};
    std::atomic<size_t> opened{0};
    std::thread attacker([&] {
        std::vector<int> conns(kConnections, -1);
        while (!stop.load()) {
            for (int& fd : conns) {
                if (fd >= 0) {
                    pollfd p{fd, POLLRDHUP, 0};
                    if (poll(&p, 1, 0) == 0) continue;
                    close(fd);  // closed by marnet: another takes its place
                }
                fd = connect_marnet(true);
                if (fd < 0) continue;  // backlog full: next round
                const iovec iov{part.data(), part.size()};
                platform::unix_socket::send_all(fd, &iov, 1, passed);
                opened.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int fd : conns)
            if (fd >= 0) close(fd);
    });
    EXPECT_TRUE(testsupport::wait_until([&] { return opened.load() >= kConnections; }, 10000));
    EXPECT_LT(ten_calls("the descriptor flood"), std::chrono::milliseconds(2000));
    dump_writes_its_files();
    stop = true;
    attacker.join();
    close(passed);
}

// One process makes 400 endpoint names (links to its own endpoint) and registers, then
// unregisters, a callback under each: every death watch goes with its registration, so marnet's
// descriptors stay near where they were, normal calls are answered and dumps are written. A
// client keeps at most kMaxCallbacksPerClient names at once: the next is refused with a status.
TEST_F(HostedMarnetAtLowLimit, ManyEndpointNamesHoldNoDescriptors) {
    int32_t result = -1;
    ASSERT_TRUE(feature_->setModeValue(0, 0, 1, &result).isOk());
    const size_t before = open_fds(marnet_.pid());
    std::string mine;
    callback_binder_naming("", &mine);
    auto name_of = [&](int i) { return marnet_endpoint::name_like(mine, i); };
    testsupport::ManyNames names("hl" + mine.substr(2));
    ASSERT_TRUE(names.ok());
    size_t peak = before;
    auto unregister = [&](const std::string& client) {
        auto any = ndk::SharedRefBase::make<NullCallback>();
        int32_t r = 0;
        return feature_->unregisterCallback(0, any, client, &r).isOk();
    };
    for (int i = 0; i < 400 && !HasFailure(); ++i) {
        const std::string name = name_of(i);
        ASSERT_TRUE(names.add(name));
        const ScopedAStatus st =
                register_raw(service_.get(), callback_binder_naming(name, &mine), "many");
        ASSERT_TRUE(st.isOk()) << i << ": " << st.getDescription();
        ASSERT_TRUE(unregister("many"));
        if (i % 20 == 0) peak = std::max(peak, open_fds(marnet_.pid()));

    }
    // The daemon's own work opens a few now and then: the count comes back, and never grows with
    // the names (one a name before watches went with their links).
    EXPECT_TRUE(testsupport::wait_until([&] { return open_fds(marnet_.pid()) <= before + 8; },
                                        5000));
    const size_t after_names = open_fds(marnet_.pid());
    std::printf("marnet descriptors: %zu before, peak %zu, %zu after 400 names\n", before, peak,
                after_names);
    EXPECT_LE(peak, before + 64);
    EXPECT_TRUE(testsupport::wait_until([&] { return names.held() == 0; }, 5000)) << names.held();

    // The per-client bound: this process keeps eight names at once, the ninth is refused.
    const size_t per_client = 8;
    for (size_t i = 0; i <= per_client; ++i) {
        const ScopedAStatus st = register_raw(
                service_.get(), callback_binder_naming(name_of(static_cast<int>(i)), &mine),
                "kept-" + std::to_string(i));
        if (i < per_client) {
            EXPECT_TRUE(st.isOk()) << i << ": " << st.getDescription();
        } else {
            EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC) << st.getDescription();
            EXPECT_TRUE(contains(st.getMessage(), "has 8 callbacks registered")) << st.getMessage();
        }
    }
    // Another client registers meanwhile.
    ChildProcess client;
    ASSERT_TRUE(client.start({build_path("tools/touchfeature_client/touchfeature_client"),
                              "registerCallback", "0", "legitclient"}));
    EXPECT_EQ(client.wait(10000), 0) << client.stderr_text();
    EXPECT_EQ(names.held(), per_client);  // one watch for each name kept
    for (size_t i = 0; i < per_client; ++i) EXPECT_TRUE(unregister("kept-" + std::to_string(i)));

    EXPECT_LT(ten_calls("many endpoint names"), std::chrono::milliseconds(2000));
    dump_writes_its_files();
}

// Empty callbacks are refused and take no place: after 64 of them under distinct names, a client
// still registers (the table used to keep them for good, and a refusal answered OK).
TEST_F(MarnetUnderAttack, EmptyCallbacksTakeNoPlace) {
    start_marnet();
    for (int i = 0; i < 64; ++i) {
        int32_t r = 0;
        const ScopedAStatus st = feature_->registerCallback(0, nullptr, "null-" + std::to_string(i), &r);
        EXPECT_EQ(st.getStatus(), STATUS_UNEXPECTED_NULL) << i;
    }
    ChildProcess client;
    ASSERT_TRUE(client.start({build_path("tools/touchfeature_client/touchfeature_client"),
                              "registerCallback", "0", "legitclient", "200"}));
    EXPECT_EQ(client.wait(10000), 0) << client.stderr_text();
    EXPECT_FALSE(contains(marnet_.stderr_text(), "legitclient refused")) << marnet_.stderr_text();
}

}  // namespace
