// palpo test_read on any file: the fuzz input is the dump, replayed to the end ("-1" on standard
// input, no pause between frames) through a fresh algorithm into a simulated touch screen in this
// process.
#include "dump_replay.h"
#include "thp_tools.h"

#include "alg_reset.h"
#include "thp_log.h"

#include "temp_device_root.h"
#include "touchsim/input_device.h"

#include <log_capture.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Setting setting;
    std::string path = setting.root.host("/raw.dat");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The tool sets the algorithm up once per process: every run starts from a new one.
    bench::drop_algorithm();
    alg_detect_statics_reset();
    std::rewind(stdin);
    std::string word = "test_read";
    char* argv[] = {word.data(), path.data(), nullptr};
    read_dump_main(2, argv);
    std::fflush(stdout);
    setting.screen->clear_written();
    return 0;
}
