// palpo test_read on any file: the fuzz input is the dump, replayed to the end ("-1" on standard
// input, no pause between frames) through a fresh algorithm into a simulated touch screen in this
// process.
//
// The parameter block recorded with every frame is the algorithm's configuration, which the
// algorithm trusts as it trusts the configuration file it was read from; the replay hands it on
// as recorded. Arbitrary blocks would fuzz the algorithm's configuration rather than the reader,
// so the target puts the sample configuration's block in the place of each record's.
#include "dump_replay.h"
#include "thp_tools.h"

#include "alg_reset.h"
#include "input_report.h"
#include "sample_detection_values.h"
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
        const int rows = data[64 + 215], columns = data[64 + 216];
        const size_t first = static_cast<size_t>(thp_dump_header_size(
                rows, columns, data[64 + 314], data[64 + 344] != 0));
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
    bench::drop_algorithm();
    return 0;
}
