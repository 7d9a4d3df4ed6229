// A panel of 18 x 40 with the algorithm set up on it, a private device root with the dump folder,
// and frames whose every value tells which frame they belong to.
#pragma once

#include "frame_data.h"
#include "panel_fixture.h"
#include "temp_device_root.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_dump.h"
#include "thp_param.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dumptest {

constexpr int kRows = 18;
constexpr int kColumns = 40;
constexpr int kNodes = kRows * kColumns;
constexpr int kLines = kRows + kColumns;
// Sizes for this panel as the file layout gives them: header 424 + 12N + 8S, raw record
// 3360 + 4N + 8S, diff record 1016 + 8N.
constexpr long kHeader = 9528;
constexpr long kRawRecord = 6704;
constexpr long kDiffRecord = 6776;
constexpr long kParamSize = 2344;
constexpr long kFrameSize = 1016;

struct Env {
    Env() : root(false) {
        std::filesystem::create_directories(root.host("/data/vendor/touch"));
        hw = make_panel(kRows, kColumns);
        std::strcpy(hw.config_version, "2023-11-07-001");
        *thp_daemon_hw_info() = hw;
        alg_init(&hw);
        std::memset(static_cast<void*>(&param), 0, sizeof param);
        alg_pass_param(&param);
        thp_dump_param_reset(&param);
    }
    testsupport::TempDeviceRoot root;
    hw_project_info hw;
    touch_param param;
};

// The one environment of the test program: the algorithm and the device root are set up once.
inline Env& env() {
    static Env* e = new Env();
    return *e;
}

// One decoded frame with its data; values are the frame number n plus the node or line index.
struct Frame {
    explicit Frame(int n, int64_t time_ns = 0)
        : raw(kNodes), self0(kLines), self1(kLines) {
        std::memset(static_cast<void*>(&data), 0, sizeof data);
        std::memset(static_cast<void*>(&key), 0, sizeof key);
        std::memset(static_cast<void*>(&report), 0, sizeof report);
        data.time = time_ns;
        data.frame_cnt = n;
        for (int i = 0; i < kNodes; ++i) raw[i] = n * 10000 + i;
        for (int i = 0; i < kLines; ++i) {
            self0[i] = n * 1000 + i;
            self1[i] = -(n * 1000 + i);
        }
        data.raw_data = raw.data();
        data.self_data0 = self0.data();
        data.self_data1 = self1.data();
        key.open_marker = TP_KEY_DEBUG_OPEN_MARKER;
        key.point_num = n;
        key.close_marker = TP_KEY_DEBUG_CLOSE_MARKER;
        data.key_debug_infor = &key;
    }
    FRAME_DATA data;
    tp_key_debug_infor key;
    point_report report;
    std::vector<int32_t> raw, self0, self1;
};

// Sets the algorithm's working (0), unfiltered (2) and baseline maps to values of frame n.
inline void set_alg_maps(int n) {
    for (int i = 0; i < kNodes; ++i) {
        alg_get_map(0)[i] = n * 100000 + 1;
        alg_get_map(2)[i] = n * 100000 + 2;
        alg_get_base_map()[i] = n * 100000 + 3;
    }
    for (int i = 0; i < kLines; ++i) {
        alg_get_self_base(0)[i] = n * 100000 + 4;
        alg_get_self_base(1)[i] = n * 100000 + 5;
    }
}

inline long file_size(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline std::vector<uint8_t> read_bytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

}  // namespace dumptest
