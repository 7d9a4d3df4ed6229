// palpo touch_raw in this process, against the simulated driver installed here and a small
// stand-in for the daemon's command socket: every buffer the driver has ready at one wake is
// printed before the tool waits again, in each print mode; the tool's fixed texts; and which
// buffer layouts it accepts.
#include "thp_socket.h"
#include "thp_tools.h"
#include "touch_raw.h"

#include "temp_device_root.h"
#include "text_count.h"
#include "touchsim/touch_driver.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::count_of;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs touch_raw_main with the arguments after the command word; its standard output. The tool
// must end with `status`.
std::string touch_raw(std::vector<std::string> args, int status = 0) {
    args.insert(args.begin(), "touch_raw");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CaptureStdout();
    EXPECT_EQ(touch_raw_main(static_cast<int>(args.size()), argv.data()), status);
    std::fflush(stdout);
    return GetCapturedStdout();
}

const std::string kHelp =
        "touch_raw touch_id [选项]\n"
        "touch_raw 主要用于打印原始数据（自容/互容），可以使用的选项如下：\n"
        "-v      version，显示当前软件的版本号\n"
        "-os     open self cap，打开自容数据上报\n"
        "-cs     close self cap，关闭自容数据上报\n"
        "-pm     print mutual cap，只打印互容数据\n"
        "-ps     print self cap，只打印自容数据，此操作会自动开启上报自容数据\n"
        "-pa     print all，打印自容和互容数据，此操作会自动开启上报自容数据\n"
        "-pt     打印标准touch raw 数据，与QT 工具配合显示数据\n"
        "-h      help\n";

// Help and usage errors end with 0; a daemon that cannot be reached is a failure (1). No daemon
// listens in this test.
TEST(TouchRaw, FixedTexts) {
    testsupport::TempDeviceRoot root;  // a socket suffix of its own
    const std::string head = "touch_raw 2023.09.12 V51 argc ";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status = 0;
    };
    const Case cases[] = {
            {{}, head + "1\n请输入touch_id"},
            {{"0", "-h"}, head + "3\ntouch_id is 0\n" + kHelp},
            {{"1", "-v"}, head + "3\ntouch_id is 1\n2023.09.12 V51\n"},
            {{"0", "-x"}, head + "3\ntouch_id is 0\n参数未识别" + kHelp},
            {{"0", "-pm", "-ps"}, head + "4\n暂不支持多参数功能" + kHelp},
            {{"zero"}, head + "2\n输入的touch_id格式有问题!"},
            {{"0x"}, head + "2\n输入的touch_id格式有问题!"},
            {{"0", "-os"}, head + "3\ntouch_id is 0\n"},
            {{"0", "-cs"}, head + "3\ntouch_id is 0\n"},
            {{"0", "-pm"},
             head + "3\ntouch_id is 0\nconnect server failed, please retry again!\n"
                    "open copy raw data failed, please retry!",
             1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
        EXPECT_EQ(touch_raw(c.args, c.status), c.out);
    }
}

// The daemon's side of the command socket: answers every record unchanged (so the tool keeps the
// driver's rows and columns) and, when the tool first asks for the rows, which it does after it
// opened the node and before it waits, has the driver complete three copy-raw buffers.
class FakeDaemon {
  public:
    explicit FakeDaemon(std::shared_ptr<touchsim::TouchDriver> driver)
        : driver_(std::move(driver)) {
        sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        const socklen_t len = thp_socket_address(&addr);
        EXPECT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(listen(sock_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon() {
        stop_ = true;
        thread_.join();
        close(sock_);
    }
    std::vector<common_data> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p = {sock_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            const int client = accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            common_data d;
            if (thp_socket_recv_record(client, &d, nullptr) == 0) {
                if (d.cmd == COMMON_DATA_CMD_GET_CUR && d.mode == 1040 && !completed_) {
                    completed_ = true;
                    const auto rows = driver_->hw().rx_num, columns = driver_->hw().tx_num;
                    for (int k = 0; k < 3; ++k) {
                        auto* values = reinterpret_cast<int32_t*>(
                                driver_->copy_raw_buffer(driver_->copy_raw_writer_index()));
                        for (int i = 0; i < rows * columns; ++i) values[i] = 100 * (k + 1) + i % 7;
                        for (int i = 0; i < rows + columns; ++i)
                            values[rows * columns + i] = k == 1 && i == 3 ? 50 : 0;
                        driver_->complete_copy_raw();
                    }
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    records_.push_back(d);
                }
                thp_socket_send_record(client, &d, 0);
            }
            close(client);
        }
    }

    std::shared_ptr<touchsim::TouchDriver> driver_;
    int sock_ = -1;
    std::atomic<bool> stop_{false};
    bool completed_ = false;
    std::mutex mutex_;
    std::vector<common_data> records_;
    std::thread thread_;
};

// The copy-raw takes (read form of nr 5) in order: their results.
std::vector<int> takes(const touchsim::TouchDriver& driver) {
    std::vector<int> r;
    for (const touchsim::IoctlCall& c : driver.ioctl_calls())
        if (c.request == touchsim::kReqCopyRawTake) r.push_back(c.result);
    return r;
}

TEST(TouchRaw, EveryBufferReadyAtOneWakeIsPrinted) {
    struct Case {
        const char* option;  // nullptr: none (all)
        long info, start, self;
        int self_switch;
        bool daemon_gone = false;  // before the interrupt: the flag cannot be switched off (1)
    };
    const Case cases[] = {
            {"-pm", 0, 3, 0, 0},
            {"-ps", 0, 0, 3, 1},
            {nullptr, 3, 3, 3, 1},
            {"-pm", 0, 3, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "(all)") +
                     (c.daemon_gone ? ", daemon gone" : ""));
        testsupport::TempDeviceRoot root(false);
        auto driver = touchsim::TouchDriver::create();
        driver->install();
        std::string out;
        {
            std::optional<FakeDaemon> daemon(std::in_place, driver);
            std::vector<std::string> args = {"0"};
            if (c.option) args.push_back(c.option);
            std::thread tool([&] { out = touch_raw(args, c.daemon_gone ? 1 : 0); });
            // Three buffers taken one after the other, then the take that finds none before the
            // tool waits again.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (takes(*driver).size() < 4 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto records = daemon->records();
            if (c.daemon_gone) daemon.reset();
            kill(getpid(), SIGINT);
            tool.join();
            signal(SIGINT, SIG_DFL);
            EXPECT_EQ(takes(*driver), (std::vector<int>{0, 1, 2, -1}));
            // The test flag on at the start and off at the end (while the daemon is there).
            if (daemon) records = daemon->records();
            ASSERT_GE(records.size(), 2u);
            EXPECT_EQ(records.front().mode, 1076);
            EXPECT_EQ(records.front().value[0], 2);
            EXPECT_EQ(records.back().mode == 1076 && records.back().value[0] == 3, !c.daemon_gone);
        }
        const std::string refused = "connect server failed, please retry again!\n";
        EXPECT_EQ(out.size() >= refused.size() &&
                          out.compare(out.size() - refused.size(), refused.size(), refused) == 0,
                  c.daemon_gone)
                << out.substr(out.size() > 200 ? out.size() - 200 : 0);
        EXPECT_EQ(count_of(out, "touch_frame_key_infor raw time["), c.info);
        EXPECT_EQ(count_of(out, "start\n"), c.start);
        EXPECT_EQ(count_of(out, "self\n"), c.self);
        if (c.info > 0) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NE(out.find("index:" + std::to_string(k) + " \n"), std::string::npos);
        }
        if (c.start > 0) {
            // Each buffer's own values, in the order they were completed.
            const size_t b0 = out.find("start\n  100,  101,"), b1 = out.find("start\n  200,  201,"),
                         b2 = out.find("start\n  300,  301,");
            EXPECT_LT(b0, b1);
            EXPECT_LT(b1, b2);
            EXPECT_NE(b2, std::string::npos) << out.substr(0, 400);
        }
        if (c.self > 0) {
            EXPECT_NE(out.find("--+---"), std::string::npos);
        }
        // The controller's self data as the mode wants it, and back on at the end after -pm.
        std::vector<int> switches;
        for (const auto& cmd : driver->controller_commands())
            if (cmd.record.mode == 1002) switches.push_back(cmd.record.value[0]);
        std::vector<int> expected = {c.self_switch};
        if (c.self_switch == 0) expected.push_back(1);
        EXPECT_EQ(switches, expected);
        driver->uninstall();
    }
}

// A layout is accepted only when every block the tool reads lies inside one buffer: rows x
// columns mutual and rows + columns self values (4 bytes each) three times over, 120 bytes, then
// the 744-byte debug block. Counts from the daemon whose products wrap around in 32 bits must not
// pass for a small layout.
TEST(TouchRaw, LayoutFitsOnlyWhenEveryBlockLiesInTheBuffer) {
    const auto need = [](size_t rows, size_t columns) {
        return 3 * (4 * rows * columns + 4 * (rows + columns)) + 120 + 744;
    };
    const size_t biggest = 255 * 4096;  // the most pages a copy-raw buffer can have
    struct Case {
        int rows;
        int columns;
        size_t buffer_size;
        bool fits;
    } const cases[] = {
            {18, 40, 3 * 4096, true},
            {18, 40, need(18, 40), true},
            {18, 40, need(18, 40) - 1, false},
            {0, 0, need(0, 0), true},
            {0, 0, need(0, 0) - 1, false},
            // 65536 x 65535 wraps to -65536 in int: the sum of the blocks would wrap to 787284.
            {65536, 65535, biggest, false},
            {65535, 65536, biggest, false},
            {INT_MAX, INT_MAX, biggest, false},
            {INT_MAX, 1, biggest, false},
            {-1, 40, biggest, false},
    };
    for (const Case& c : cases) {
        const touch_raw::View v{c.rows, c.columns, nullptr, c.buffer_size, 1};
        EXPECT_EQ(touch_raw::fits(v), c.fits)
                << c.rows << " x " << c.columns << " in " << c.buffer_size << " bytes";
    }
}

}  // namespace
