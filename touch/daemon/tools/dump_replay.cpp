// palpo test_read: replays a recorded raw.dat through the touch algorithm and sends the touches to
// the input device, frame by frame as standard input asks.
//
// Nothing in the file is trusted: a panel beyond the algorithm's capacity or a header that ends
// early is refused; a record cut short ends the replay with a message.
#include "dump_replay.h"

#include "device_root.h"
#include "frame_data.h"
#include "frame_types.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_dump.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"
#include "thp_tools.h"
#include "touch_hal.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr int kMaxFreq = 11;  // one noise value per scan frequency in FRAME_DATA

void help() {
    std::printf("功能：读取 /data/vendor/touch/指定文件 数据并模拟报点\n");
    std::printf("操作：读取文件成功并开始模拟后\n");
    std::printf("    单击 Enter 按键逐帧模拟\n");
    std::printf("    输入小于0的数字，连续模拟，直至完成\n");
    std::printf("    输入大于0的数字，连续模拟之后的指定帧数（相对位置）\n");
    std::printf(
            "    输入 kn 运行到第一次报 n 个点的帧位置，例如 k3 表示运行到第一次报 3 个点的帧位置，"
            "然后暂停\n");
    std::printf("    输入 tn 模拟至指定帧数位置（绝对位置）\n");
    std::printf("    输入 p1 打印 raw data\n");
    std::printf("    输入 p0 不打印 raw data（默认）\n");
}

bool read_exact(FILE* in, void* to, size_t length) {
    return length == 0 || std::fread(to, 1, length, in) == length;
}

// The controller's node and line values are 16-bit: a file with others was not written by the
// daemon, and the algorithm is not made for them.
bool controller_values(std::initializer_list<const std::vector<int32_t>*> arrays) {
    for (const std::vector<int32_t>* a : arrays)
        for (int32_t v : *a)
            if (v < INT16_MIN || v > INT16_MAX) return false;
    return true;
}

// Stepping state of one replay.
struct Stepping {
    long run = 0;   // frames still to run without asking
    long last = 0;  // the last non-zero numeric command
    long frame_target = 0;
    long point_target = 0;
    bool point_target_set = false;
    int prev_points = 0;
    bool print_raw = false;
};

// Reads one command; false at the end of standard input.
bool read_command(Stepping& s) {
    char line[50];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    line[std::strcspn(line, "\n")] = '\0';
    if (line[0] == 'k') {
        s.point_target = std::strtol(line + 1, nullptr, 10);
        s.point_target_set = true;
        std::printf("skip to finger:%ld\n", s.point_target);
    } else if (line[0] == 'p') {
        if (line[1] == '1') s.print_raw = true;
        if (line[1] == '0') s.print_raw = false;
        std::printf("print raw data %d\n", s.print_raw ? 1 : 0);
    } else if (line[0] == 't') {
        s.frame_target = std::strtol(line + 1, nullptr, 10);
        std::printf("skip to frame:%ld\n", s.frame_target);
    } else {
        long v = std::strtol(line, nullptr, 10);
        if (v != 0)
            s.last = v;
        else
            v = s.last;
        s.run = v > 1 ? v : v < 0 ? INT_MAX : 0;
    }
    return true;
}

// After a replayed frame with p points and frame count frame_cnt; false when standard input ended
// while a command was due (the replay ends there).
bool step(Stepping& s, int points, int64_t frame_cnt) {
    // k: runs until the first frame that reports that many points (a change of the count).
    if (s.point_target_set && points == s.point_target && points != s.prev_points)
        s.point_target_set = false;
    for (;;) {
        if (s.run == 0 && s.frame_target == 0 && !s.point_target_set && !read_command(s))
            return false;
        if (s.run > 0) {
            replay_pause();
            --s.run;
        }
        if (s.frame_target == 0) break;
        replay_pause();
        if (frame_cnt + 1 < s.frame_target) return true;
        // Reached: the replay stops at the frame before the target and asks again now.
        s.frame_target = 0;
        if (s.run != 0 || s.point_target_set) break;
    }
    s.prev_points = points;
    return true;
}

// The recorded panel and the tables that follow the header of raw.dat.
struct Tables {
    int columns = 0;
    int rows = 0;
    int freq = 0;
    bool normalize = false;
    size_t map = 0;   // nodes
    size_t line = 0;  // self lines
    std::vector<int32_t> mapping_x, mapping_y, base, self_base0, self_base1, k_list, b_list;
};

// Opens the file named on the command line, or the daemon's own; null with the message printed.
FILE* open_dump(int argc, char** argv) {
    std::string path;
    if (argc == 2) {
        path = argv[1];
        std::printf("save_raw_path:%s\n", path.c_str());
    } else {
        path = platform::device_path(THP_DUMP_RAW_PATH);
    }
    FILE* in = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (in == nullptr) std::printf("can't open raw file");
    return in;
}

// The version and the panel record, and whether the algorithm can take the panel; false with the
// message printed.
bool read_header(FILE* in, char* version, size_t version_size, hw_project_info& hw, Tables& t) {
    if (!read_exact(in, version, version_size) || !read_exact(in, &hw, sizeof hw)) {
        std::printf("raw file header is incomplete\n");
        return false;
    }
    version[version_size - 1] = '\0';
    std::printf("dump alg version:%s\n", version);
    t.columns = hw.hw.hal_col_num;
    t.rows = hw.hw.hal_row_num;
    t.freq = hw.hw.scan_freq_num;
    t.normalize = hw.hw.kb_raw_normalize != 0;
    std::printf("tx:%d, rx:%d, scan_freq_num:%d\n", t.columns, t.rows, t.freq);
    const int nodes = t.rows * t.columns;
    const int lines = t.rows + t.columns;
    if (nodes == 0 || nodes > THP_DUMP_MAX_NODES || lines > THP_DUMP_MAX_LINES ||
        (t.normalize && t.freq > kMaxFreq)) {
        std::printf("unsupported panel: tx %d, rx %d, scan_freq_num %d\n", t.columns, t.rows,
                    t.freq);
        return false;
    }
    t.map = static_cast<size_t>(nodes);
    t.line = static_cast<size_t>(lines);
    return true;
}

// The mappings, the baselines and the normalisation lists; false with the message printed.
bool read_tables(FILE* in, Tables& t) {
    const size_t map = t.map;
    const size_t line = t.line;
    t.mapping_x.resize(map);
    t.mapping_y.resize(map);
    t.base.resize(map);
    t.self_base0.resize(line);
    t.self_base1.resize(line);
    t.k_list.resize(t.normalize ? map * t.freq : 0);
    t.b_list.resize(t.normalize ? map * t.freq : 0);
    bool ok = read_exact(in, t.mapping_x.data(), 4 * map) &&
              read_exact(in, t.mapping_y.data(), 4 * map) &&
              read_exact(in, t.base.data(), 4 * map) &&
              read_exact(in, t.self_base0.data(), 4 * line) &&
              read_exact(in, t.self_base1.data(), 4 * line) &&
              read_exact(in, t.k_list.data(), 4 * t.k_list.size()) &&
              read_exact(in, t.b_list.data(), 4 * t.b_list.size());
    if (!ok) {
        std::printf("raw file header is incomplete\n");
        return false;
    }
    if (!controller_values({&t.base, &t.self_base0, &t.self_base1})) {
        std::printf("raw file baseline holds values beyond 16 bits\n");
        return false;
    }
    return true;
}

// Hands the recorded panel, mapping, parameters and baseline to the algorithm and the input
// report, and prints the normalisation lists and the baseline.
void set_up_algorithm(hw_project_info& hw, touch_param& param, Tables& t) {
    thp_alg_log_set_level(3);
    alg_init(&hw);
    alg_pass_mapping(t.mapping_x.data(), t.mapping_y.data());
    alg_pass_param(&param);
    alg_load_base_data(t.base.data(), t.self_base0.data(), t.self_base1.data());
    init_input_report(&param, &hw);
    if (t.normalize) {
        std::printf("\n%s normalize_k_list:\n", "show_normalize_kb_list");
        for (int f = 0; f < t.freq; ++f)
            replay_print_table(t.k_list.data() + f * t.map, t.columns, t.rows);
        std::printf("\n%s normalize_b_list:\n", "show_normalize_kb_list");
        for (int f = 0; f < t.freq; ++f)
            replay_print_table(t.b_list.data() + f * t.map, t.columns, t.rows);
    }
    std::printf("base:");
    replay_print_table(t.base.data(), t.columns, t.rows);
}

// The images of one replayed record.
struct Images {
    std::vector<int32_t> raw, self0, self1;
};

// Replays one whole record: its parameters, frame and images through the algorithm and the input
// report, then the stepping. False to end the replay (with *result its status).
bool replay_record(const std::vector<uint8_t>& record, touch_param& param, FRAME_DATA& frame,
                   Tables& t, Images& im, Stepping& s, int& prev_ic_cnt, int* result) {
    const size_t map = t.map;
    const size_t line = t.line;
    std::memcpy(static_cast<void*>(&param), record.data(), sizeof param);
    std::memcpy(static_cast<void*>(&frame), record.data() + sizeof param, sizeof frame);
    const uint8_t* data = record.data() + THP_DUMP_RECORD_FIXED;
    std::memcpy(im.raw.data(), data, 4 * map);
    std::memcpy(im.self0.data(), data + 4 * map, 4 * line);
    std::memcpy(im.self1.data(), data + 4 * map + 4 * line, 4 * line);
    if (!controller_values({&im.raw, &im.self0, &im.self1})) {
        std::printf("raw file record holds values beyond 16 bits\n");
        *result = -1;
        return false;
    }
    thp_date d;
    thp_utc_date(frame.time / 1000000000, &d);
    std::printf(
            "\nraw time[%d-%02d-%02d %02d:%02d:%02d.%06d] frame_cnt:%ld, ic_cnt:%d "
            "ic_drop_frame_no:%d\n",
            d.year, d.month, d.day, d.hour, d.minute, d.second,
            static_cast<int>((frame.time % 1000000000) / 1000), static_cast<long>(frame.frame_cnt),
            frame.ic_cnt, frame.ic_drop_frame_no);
    if (s.print_raw) {
        replay_print_table(im.raw.data(), t.columns, t.rows);
        replay_print_self(im.self0.data(), t.columns, t.rows);
    }
    // Pointers of the images came from the recording process.
    frame.raw_data = im.raw.data();
    frame.self_data0 = im.self0.data();
    frame.self_data1 = im.self1.data();
    frame.key_debug_infor = nullptr;
    frame.normalize_b_list = t.normalize ? t.b_list.data() : nullptr;
    param.hw_project_copy.normalize_k_list = t.normalize ? t.k_list.data() : nullptr;
    param.replay_mode = 1;
    if (t.normalize && frame.frame_type == FRAME_TYPE_NORMALIZE_B) {
        std::printf("%s framedata is b data, freq index:%d\n", "read_dump_get_normalize_B",
                    static_cast<int>(frame.freq_no));
        if (frame.freq_no < t.freq) {
            int32_t* entry = t.b_list.data() + frame.freq_no * map;
            std::memcpy(entry, im.raw.data(), 4 * map);
            replay_print_table(entry, t.columns, t.rows);
        }
        return true;
    }
    if (param.bytes[1] == 0) {
        if ((frame.ic_cnt == 1 && prev_ic_cnt != 0) ||
            frame.frame_type == FRAME_TYPE_BASE_REFRESH ||
            frame.frame_type == FRAME_TYPE_LOW_RATE_BASE || frame.frame_type == FRAME_TYPE_BASE)
            alg_load_base_data(im.raw.data(), im.self0.data(), im.self1.data());
        prev_ic_cnt = frame.ic_cnt;
    }
    point_report* report = alg_compute_points(&frame);
    if (report == nullptr) {
        *result = 2;
        return false;
    }
    if (param.disconnect_param.is_disconnect_detect) finger_disconnect_detect(report);
    if (param.edge_zones_applied) param.edge_zones_changed = 1;
    app_edge_filter_check(&param, report);
    const int points = report->point_num;
    alg_event_report_log(report);
    hal_point_event_report(&param, report);
    return step(s, points, frame.frame_cnt);
}

}  // namespace

extern "C" {

void replay_print_table(const int32_t* map, int columns, int rows) {
    std::printf("      ");
    for (int c = 0; c < columns; ++c) std::printf("TX%-4d", c);
    for (int r = 0; r < rows; ++r) {
        std::printf("\nRX%-3d", r);
        for (int c = 0; c < columns; ++c)
            std::printf(c + 1 < columns ? "%5d," : "%5d", map[r * columns + c]);
    }
    std::printf("\n");
}

void replay_print_self(const int32_t* self, int columns, int rows) {
    const int32_t* row_values = self;
    const int32_t* column_values = self + rows;
    auto largest = [](const int32_t* v, int n) {
        int at = 0;
        for (int i = 1; i < n; ++i)
            if (v[i] > v[at]) at = i;
        return n > 0 && v[at] > 0 ? at : 0;
    };
    const int max_column = largest(column_values, columns);
    const int max_row = largest(row_values, rows);
    std::printf("          ");
    for (int c = 0; c < columns; ++c) std::printf("TX%-4d", c);
    std::printf("\n        ");
    for (int c = 0; c < columns; ++c)
        std::printf(c + 1 < columns ? "%5d," : "%5d", column_values[c]);
    std::printf("\n");
    for (int r = 0; r < rows; ++r) {
        std::printf("RX%-2d%5d", r, row_values[r]);
        for (int c = 0; c < columns; ++c) {
            if (r == max_row)
                std::printf("%s", c == max_column ? "--+---" : "------");
            else
                std::printf("%s", c == max_column ? "  |" : "      ");
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void replay_pause(void) {
    static const long pause_us = [] {
        const char* text = std::getenv(REPLAY_PAUSE_ENV);
        char* end = nullptr;
        const long v = text != nullptr ? std::strtol(text, &end, 10) : -1;
        return text != nullptr && *text != '\0' && *end == '\0' && v >= 0 && v <= 1000000 ? v
                                                                                          : 2000L;
    }();
    if (pause_us > 0) usleep(static_cast<useconds_t>(pause_us));
}

int read_dump_main(int argc, char** argv) {
    if (argc >= 3) {
        help();
        return 0;
    }
    FILE* in = open_dump(argc, argv);
    if (in == nullptr) return -1;
    static char version[THP_DUMP_VERSION_LEN];
    static hw_project_info hw;
    static touch_param param;
    static FRAME_DATA frame;
    std::memset(static_cast<void*>(&param), 0, sizeof param);
    Tables t;
    if (!read_header(in, version, sizeof version, hw, t) || !read_tables(in, t)) {
        std::fclose(in);
        return -1;
    }
    // The panel record's pointer came from the recording process.
    hw.normalize_k_list = t.normalize ? t.k_list.data() : nullptr;

    // The first record comes before the algorithm's set-up: the parameter block it is handed is
    // the recorded one, so that everything derived from it is too.
    std::vector<uint8_t> record(static_cast<size_t>(thp_dump_raw_record_size(t.rows, t.columns)));
    auto read_record = [&] { return std::fread(record.data(), 1, record.size(), in); };
    // Says what the read gave; whether it was a whole record.
    auto announce = [&](size_t n) {
        if (n != 0 && n != record.size()) std::printf("raw file ends inside a record\n");
        const bool whole = n == record.size();
        std::printf("cnt:%d\n", whole ? 1 : 0);
        return whole;
    };
    const size_t first = read_record();
    if (first == record.size())
        std::memcpy(static_cast<void*>(&param), record.data(), sizeof param);
    set_up_algorithm(hw, param, t);

    Images images{std::vector<int32_t>(t.map), std::vector<int32_t>(t.line),
                  std::vector<int32_t>(t.line)};
    Stepping s;
    int prev_ic_cnt = 0;
    int result = 0;
    for (bool have = announce(first); have; have = announce(read_record()))
        if (!replay_record(record, param, frame, t, images, s, prev_ic_cnt, &result)) break;
    std::fclose(in);
    return result;
}

}  // extern "C"
