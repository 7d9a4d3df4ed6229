// The parameter loader on any configuration file: the file the driver's record names holds the
// input; the loader fills the parameter block and the panel geometry from it, with defaults for
// what is missing or malformed. The driver's record is the sample panel's.
#include "thp_log.h"
#include "thp_param.h"
#include "thp_param_loader.h"

#include "temp_device_root.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Setup {
    Setup() { thp_hal_log_set_level(-1); }
    testsupport::TempDeviceRoot root{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Setup setup;
    setup.root.write_file("/odm/firmware/fuzz.cfg",
                          std::string(reinterpret_cast<const char*>(data), size));
    auto hw = std::make_unique<hw_project_info>();
    hw->info.x_resolution = 1440;
    hw->info.y_resolution = 3200;
    hw->info.rx_num = 18;
    hw->info.tx_num = 40;
    hw->info.super_resolution_factor = 10;
    std::memcpy(hw->info.config_file_name, "fuzz.cfg", 8);
    auto param = std::make_unique<touch_param>();
    hal_get_param_from_h(param.get(), hw.get());
    return 0;
}
