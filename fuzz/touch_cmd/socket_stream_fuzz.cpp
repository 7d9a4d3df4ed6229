// The command socket's record framing: any byte stream from one client (whole records, a record
// cut short, several records) through the daemon's socket server and its command handlers
// against a registered parameter block of the sample panel. Answers are whole records, at most
// one per whole record sent; the connection ends when the stream does.
#include "cmd_channel.h"
#include "common_data.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_socket.h"

#include "temp_device_root.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

hw_project_info g_hw;
touch_param g_param;

bool set_up() {
    static const testsupport::TempDeviceRoot root{false};  // the socket's name is the root's
    setenv("KV_LOG_QUIET", "1", 1);
    thp_dae_log_set_level(0);
    thp_hal_log_set_level(0);
    thp_alg_log_set_level(0);
    thp_app_log_set_level(0);
    std::memset(&g_hw, 0, sizeof g_hw);
    g_hw.info.x_resolution = 1440;
    g_hw.info.y_resolution = 3200;
    g_hw.info.rx_num = 18;
    g_hw.info.tx_num = 40;
    g_hw.info.super_resolution_factor = 10;
    g_hw.hw_info_valid = 1;
    g_hw.hw.hal_row_num = 18;
    g_hw.hw.hal_col_num = 40;
    g_hw.hw.hal_node_num = 720;
    g_hw.hw.hal_snode_num = 58;
    g_hw.x_res = 14400;
    g_hw.y_res = 32000;
    g_hw.max_res = 32000;
    g_hw.min_res = 14400;
    g_hw.super_resolution = 10;
    std::memset(&g_param, 0, sizeof g_param);
    g_param.threshold3.touch_down_threshold_cfg = 300;
    g_param.threshold3.touch_up_threshold_cfg = 220;
    g_param.threshold1.mc_peak_thd_cfg = 220;
    if (alg_init(&g_hw) != 0) return false;
    alg_pass_param(&g_param);
    return thp_daemon_cmd_init(&g_param, nullptr) == 0 && start_socket_thread() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    if (!ready) __builtin_trap();
    int sock = -1;
    // The server thread may still be starting to listen.
    for (int attempt = 0; attempt < 500 && (sock = thp_socket_connect()) < 0; ++attempt)
        usleep(10000);
    if (sock < 0) __builtin_trap();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(sock, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(sock, SHUT_WR);
    // Whole answers, then the end of the connection.
    size_t answered = 0;
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        int ready_fds;
        while ((ready_fds = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        if (ready_fds <= 0) __builtin_trap();  // the server must not hang on us
        common_data reply;
        int got = 0;
        if (thp_socket_recv_record(sock, &reply, &got) != 0) {
            if (got != 0) __builtin_trap();  // a part of an answer
            break;
        }
        ++answered;
    }
    if (answered > size / THP_SOCKET_RECORD) __builtin_trap();
    ::close(sock);
    return 0;
}
