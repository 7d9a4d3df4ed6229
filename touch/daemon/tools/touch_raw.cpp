// palpo touch_raw: prints every completed copy-raw buffer live while the daemon runs.
//
// The interrupt only writes to a pipe that the wait watches; the main flow then switches the
// daemon's test flag off again (and the controller's self data back on after -pm) and ends with 0,
// or with 1 when the daemon could not be reached for that.
// Rows and columns are the daemon's configured ones (asked over the command socket); a buffer
// index or a block beyond the mapped region is not read.
#include "touch_raw.h"

#include "dump_replay.h"
#include "thp_tools.h"

#include "common_data.h"
#include "device_seam.h"
#include "thp_alg.h"
#include "thp_dump.h"
#include "thp_param.h"
#include "thp_socket.h"
#include "touch_hal.h"
#include "touch_ioctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace touch_raw {

bool fits(const View& v) {
    // The counts come from the daemon's answers or the driver. The printers index the mutual
    // values with int, so their count must be one; then no size below can wrap around either.
    if (v.rows < 0 || v.columns < 0) return false;
    const size_t rows = static_cast<size_t>(v.rows), columns = static_cast<size_t>(v.columns);
    if (columns != 0 && rows > INT_MAX / columns) return false;
    const size_t m = 4 * rows * columns;
    const size_t s = 4 * (rows + columns);
    return 3 * (m + s) + 120 + sizeof(tp_key_debug_infor) <= v.buffer_size;
}

}  // namespace touch_raw

namespace {

using touch_raw::Print;
using touch_raw::View;

const char* const kVersion = "2023.09.12 V51";
// SET mode 1076 (the dump-control mode) with these values turns alg_test_flag on and off: the
// daemon then copies the model input into the copy-raw buffer.
constexpr uint16_t kDumpControlMode = 1076;
constexpr int32_t kAlgTestFlagOn = 2;
constexpr int32_t kAlgTestFlagOff = 3;
// The driver command that switches the controller's self data on (1) or off (0).
constexpr uint16_t kSelfDataMode = 1002;
// Exit status of a run that could not reach the daemon or the driver (usage errors and help: 0).
constexpr int kFailed = 1;

int g_wake_pipe[2] = {-1, -1};

void on_interrupt(int) {
    const char byte = 1;
    const ssize_t n = write(g_wake_pipe[1], &byte, 1);
    (void)n;
}

void help() {
    const char* const lines[] = {
            "touch_raw touch_id [选项]",
            "touch_raw 主要用于打印原始数据（自容/互容），可以使用的选项如下：",
            "-v      version，显示当前软件的版本号",
            "-os     open self cap，打开自容数据上报",
            "-cs     close self cap，关闭自容数据上报",
            "-pm     print mutual cap，只打印互容数据",
            "-ps     print self cap，只打印自容数据，此操作会自动开启上报自容数据",
            "-pa     print all，打印自容和互容数据，此操作会自动开启上报自容数据",
            "-pt     打印标准touch raw 数据，与QT 工具配合显示数据",
            "-h      help",
    };
    for (const char* l : lines) std::printf("%s\n", l);
}

// One record to the daemon over the command socket; the reply in *reply. False on failure.
bool socket_request(int touch_id, uint16_t cmd, uint16_t mode, int32_t value, common_data* reply) {
    const platform::UniqueFd sock(thp_socket_connect());
    if (!sock) {
        std::printf("connect server failed, please retry again!\n");
        return false;
    }
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.id = static_cast<uint8_t>(touch_id);
    d.cmd = static_cast<uint8_t>(cmd);
    d.mode = mode;
    d.size = 1;
    d.value[0] = value;
    bool ok = thp_socket_send_record(sock.get(), &d, 0) == 0;
    if (!ok) std::printf("send data has error occur!\n");
    return ok && thp_socket_recv_record(sock.get(), reply, nullptr) == 0;
}

// The daemon's configured count of a GET answer "begin1 <mode> <count> end1"; 0 when unknown.
int configured(int touch_id, uint16_t mode) {
    common_data r;
    if (!socket_request(touch_id, COMMON_DATA_CMD_GET_CUR, mode, 0, &r)) return 0;
    char text[sizeof r.value + 1] = {};
    std::memcpy(text, r.value, std::min<size_t>(r.size, sizeof r.value));
    int m = 0, count = 0;
    return std::sscanf(text, "begin1 %d %d end1", &m, &count) == 2 && m == mode ? count : 0;
}

void send_self_switch(int fd, int on) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = COMMON_DATA_CMD_SET;
    d.mode = kSelfDataMode;
    d.size = 1;
    d.value[0] = on;
    devseam::dev_ioctl(fd, TOUCH_REQ_COMMON_DATA_W, &d);
}

void print_values(const int32_t* raw, int columns, int rows) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            std::printf(c + 1 < columns ? "%5d," : "%5d", raw[r * columns + c]);
        std::printf("\n");
    }
}

void print_info(View& v, const uint8_t* buf, int index) {
    const size_t m = 4u * static_cast<size_t>(v.rows * v.columns);
    const size_t s = 4u * static_cast<size_t>(v.rows + v.columns);
    touch_frame_key_infor k;
    tp_key_debug_infor t;
    std::memcpy(&k, buf + m + s, sizeof k);
    std::memcpy(static_cast<void*>(&t), buf + 3 * (m + s) + 120, sizeof t);
    thp_date d;
    thp_utc_date(k.time / 1000000000, &d);
    const int us = static_cast<int>((k.time % 1000000000) / 1000);
    std::printf("touch_frame_key_infor raw time[%d-%02d-%02d %02d:%02d:%02d.%06d]frame_cnt:%ld, "
                "ic_frame_cnt:%d ic_head_cnt:%d point_num:%d, mc_peak_num: %d mc_diff_max:%d "
                "mc_diff_min:%d hal_test_debug_cnt:%d active_keep_en:%d raw_data_size:%d "
                "raw_data_size_max:%d index:%d \n",
                d.year, d.month, d.day, d.hour, d.minute, d.second, us,
                static_cast<long>(k.frame_cnt), k.ic_frame_cnt, k.ic_head_cnt, k.point_num,
                k.mc_peak_num, k.mc_diff_max, k.mc_diff_min, k.hal_test_debug_cnt,
                k.active_keep_en, k.raw_data_size, k.raw_data_size_max, index);
    const int change = t.point_num != v.prev_points ? 1 : 0;
    v.changes += change;
    std::printf("tp_key_debug_infor  raw time[%d-%02d-%02d %02d:%02d:%02d.%06d]frame_cnt:%ld, "
                "ic_frame_cnt:%d ic_head_cnt:%d flg0:%d point_num:%d active_keep_en:%d "
                "change_flg:%d point_change_cnt:%d \n",
                d.year, d.month, d.day, d.hour, d.minute, d.second, us,
                static_cast<long>(k.frame_cnt), k.ic_frame_cnt, k.ic_head_cnt, t.open_marker,
                t.finger_num, t.mode_1028_value, change, v.changes);
    for (int id = 0; id < 2; ++id)
        std::printf("id %d input_point_num:%d need_report:%d point_cnt:%4d touch_status:%d "
                    "abs_x:%5d abs_y:%5d peak:%4d x_res:%d y_res:%d \n",
                    id, t.point_num, t.points[id][3], t.points[id][4], t.points[id][5],
                    t.points[id][6], t.points[id][7], t.points[id][8], t.edge_value0,
                    t.edge_value1);
    char version[sizeof t.version_id + 1] = {};
    std::memcpy(version, t.version_id, sizeof t.version_id);
    std::printf("thp_ini_version:%s \n", version);
    std::printf("self_data_offset:%d frame_key_infor_offset:%d tp_key_debug_infor_offset:%d "
                "sizeof(struct tp_key_debug_infor):%d \n",
                static_cast<int>(m), static_cast<int>(m + s), static_cast<int>(3 * (m + s) + 120),
                static_cast<int>(sizeof t));
    v.prev_points = t.point_num;
}

}  // namespace

void touch_raw::print_buffer(View& v, int index, Print mode) {
    const uint8_t* buf = v.base + static_cast<size_t>(index) * v.buffer_size;
    const auto* raw = reinterpret_cast<const int32_t*>(buf);
    const auto* self = raw + v.rows * v.columns;
    if (mode == Print::all) print_info(v, buf, index);
    if (mode == Print::all || mode == Print::mutual) {
        std::printf("start\n");
        print_values(raw, v.columns, v.rows);
    }
    if (mode == Print::all || mode == Print::self) {
        std::printf("self\n");
        replay_print_self(self, v.columns, v.rows);
    }
    std::fflush(stdout);
}

extern "C" int touch_raw_main(int argc, char** argv) {
    std::printf("touch_raw %s argc %d\n", kVersion, argc);
    if (argc < 2) {
        std::printf("请输入touch_id");
        return 0;
    }
    if (argc > 3) {
        std::printf("暂不支持多参数功能");
        help();
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || id < 0 || id > 255) {
        std::printf("输入的touch_id格式有问题!");
        return 0;
    }
    const int touch_id = static_cast<int>(id);
    std::printf("touch_id is %d\n", touch_id);
    Print mode = Print::all;
    if (argc == 3) {
        const char* o = argv[2];
        if (std::strcmp(o, "-h") == 0) {
            help();
            return 0;
        }
        if (std::strcmp(o, "-v") == 0) {
            std::printf("%s\n", kVersion);
            return 0;
        }
        if (std::strcmp(o, "-os") == 0 || std::strcmp(o, "-cs") == 0) return 0;
        if (std::strcmp(o, "-pm") == 0)
            mode = Print::mutual;
        else if (std::strcmp(o, "-ps") == 0)
            mode = Print::self;
        else if (std::strcmp(o, "-pa") == 0)
            mode = Print::all;
        else if (std::strcmp(o, "-pt") == 0)
            mode = Print::none;
        else {
            std::printf("参数未识别");
            help();
            return 0;
        }
    }
    const int self_switch = mode == Print::mutual ? 0 : 1;

    // From here on a failure is the daemon's, the driver's or the system's, not the user's: the
    // tool prints its message and exits with kFailed.
    if (pipe2(g_wake_pipe, O_CLOEXEC) != 0) return kFailed;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);

    common_data reply;
    if (!socket_request(touch_id, COMMON_DATA_CMD_SET, kDumpControlMode, kAlgTestFlagOn, &reply)) {
        std::printf("open copy raw data failed, please retry!");
        return kFailed;
    }
    const int fd = devseam::dev_open(KORVAN_TOUCH_NODE, O_RDWR);
    if (fd < 0) {
        std::printf("can't open korvan-touch");
        return kFailed;
    }
    hw_info hw;
    std::memset(&hw, 0, sizeof hw);
    void* const bind_id = reinterpret_cast<void*>(static_cast<uintptr_t>(touch_id));
    if (devseam::dev_ioctl(fd, TOUCH_REQ_BIND, bind_id) < 0 ||
        devseam::dev_ioctl(fd, TOUCH_REQ_HW_INFO, &hw) < 0) {
        std::printf("get hardware param error!");
        return kFailed;
    }
    View v;
    v.rows = configured(touch_id, 1040);
    v.columns = configured(touch_id, 1039);
    if (v.rows <= 0 || v.columns <= 0) {
        v.rows = hw.rx_num;
        v.columns = hw.tx_num;
    }
    v.buffer_size = static_cast<size_t>(hw.raw_data_page_size) * TOUCH_PAGE_SIZE;
    v.buffers = hw.raw_data_buf_size;
    send_self_switch(fd, self_switch);
    devseam::dev_ioctl(fd, TOUCH_REQ_MMAP_REGION,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(TOUCH_MMAP_REGION_RAW)));
    const size_t length = v.buffer_size * static_cast<size_t>(v.buffers);
    void* map = length == 0 ? MAP_FAILED
                            : devseam::dev_mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED || !touch_raw::fits(v)) {
        std::printf("MAP failed");
        return kFailed;
    }
    v.base = static_cast<const uint8_t*>(map);
    for (;;) {
        pollfd fds[2] = {{fd, static_cast<short>(128), 0}, {g_wake_pipe[0], POLLIN, 0}};
        if (devseam::dev_poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        for (;;) {
            const int index = devseam::dev_ioctl(fd, TOUCH_REQ_RAW_INDEX, nullptr);
            if (index < 0) break;
            if (index >= v.buffers) continue;
            if (mode != Print::none) touch_raw::print_buffer(v, index, mode);
        }
    }
    // Interrupted: the test flag off again, and the controller's self data back on. A daemon
    // that is gone by then could not be told: a failure as at the start.
    const bool told = socket_request(touch_id, COMMON_DATA_CMD_SET, kDumpControlMode,
                                     kAlgTestFlagOff, &reply);
    if (self_switch == 0) send_self_switch(fd, 1);
    std::fflush(stdout);
    return told ? 0 : kFailed;
}
