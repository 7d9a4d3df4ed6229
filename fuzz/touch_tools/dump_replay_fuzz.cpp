// palpo test_read on any file: the fuzz input is the dump, replayed to the end ("-1" on standard
// input, no pause between frames) through a fresh algorithm into a simulated touch screen in this
// process.
//
// The recorded configuration (the panel record apart from the rows, columns, frequencies and
// normalisation flag that the reader reads, the coordinate mapping tables, and the parameter block
// of every record) is what the daemon read from its configuration files, which the algorithm
// trusts; the replay hands it on as recorded. Arbitrary values there would fuzz the algorithm's
// configuration rather than the reader, so the target puts the sample panel's in their place.
#include "dump_replay.h"
#include "thp_tools.h"

#include "alg_bench.h"
#include "input_report.h"
#include "thp_dump.h"
#include "thp_param.h"
#include "thp_log.h"

#include "temp_device_root.h"
#include "touchsim/input_device.h"

#include <log_capture.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Setting {
    Setting() {
        log_stderr_set_quiet(1);
        setenv(REPLAY_PAUSE_ENV, "0", 1);
        std::filesystem::create_directories(root.host("/dev/input"));
        screen->attach("/dev/input/event0");
        std::ofstream(root.host("/commands")) << "-1\n";
        if (std::freopen(root.host("/commands").c_str(), "r", stdin) == nullptr ||
            std::freopen("/dev/null", "w", stdout) == nullptr)
            __builtin_trap();
    }
    testsupport::TempDeviceRoot root{false};
    std::shared_ptr<touchsim::InputDevice> screen =
            touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    hw_project_info hw = bench::panel_hw(touchsim::PanelGeometry{});
    touch_param param = [] {
        touch_param p;
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        algtest::sample_detection_values(p);
        return p;
    }();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Setting setting;
    std::vector<uint8_t> file(data, data + size);
    if (size >= THP_DUMP_HEADER_FIXED) {
        hw_project_info in, hw = setting.hw;
        std::memcpy(static_cast<void*>(&in), data + THP_DUMP_VERSION_LEN, sizeof in);
        const int rows = in.hw.hal_row_num, columns = in.hw.hal_col_num;
        hw.hw.hal_row_num = in.hw.hal_row_num;
        hw.hw.hal_col_num = in.hw.hal_col_num;
        hw.hw.scan_freq_num = in.hw.scan_freq_num;
        hw.hw.kb_raw_normalize = in.hw.kb_raw_normalize;
        hw.hw.hal_node_num = static_cast<uint16_t>(rows * columns);
        hw.hw.hal_snode_num = static_cast<uint16_t>(rows + columns);
        std::memcpy(file.data() + THP_DUMP_VERSION_LEN, &hw, sizeof hw);
        // Node (tx, rx) at the panel position of its lines.
        const size_t nodes = static_cast<size_t>(rows * columns);
        for (size_t i = 0; i < nodes; ++i) {
            const int32_t xy[2] = {static_cast<int32_t>((i / static_cast<size_t>(columns) * 2 + 1) *
                                                        hw.x_res / (2 * rows)),
                                   static_cast<int32_t>((i % static_cast<size_t>(columns) * 2 + 1) *
                                                        hw.y_res / (2 * columns))};
            for (size_t t = 0; t < 2; ++t) {
                const size_t at = THP_DUMP_HEADER_FIXED + 4 * (t * nodes + i);
                if (at + 4 <= size) std::memcpy(file.data() + at, &xy[t], 4);
            }
        }
        const size_t first = static_cast<size_t>(
                thp_dump_header_size(rows, columns, in.hw.scan_freq_num, in.hw.kb_raw_normalize));
        const size_t record = static_cast<size_t>(thp_dump_raw_record_size(rows, columns));
        for (size_t at = first; at + sizeof(touch_param) <= size; at += record)
            std::memcpy(file.data() + at, &setting.param, sizeof(touch_param));
    }
    std::string path = setting.root.host("/raw.dat");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
    alg_detect_statics_reset();
    std::rewind(stdin);
    std::string word = "test_read";
    char* argv[] = {word.data(), path.data(), nullptr};
    read_dump_main(2, argv);
    std::fflush(stdout);
    // The tool sets the algorithm and the input device up once per process: every run ends with
    // both taken down again.
    input_report_reset();
    setting.screen->clear_written();
    algtest::drop_algorithm();
    return 0;
}
