// Recording fake of the eSE power manager's passthrough implementation library. Each fetch is
// written as "fetch INSTANCE" to /data/vendor/esepm/fetches.txt under the device root. Setting
// KV_ESEPM_FETCH_FAIL=1 makes the fetch return nothing, so that the registration fails.
#include "kv_export.h"
#include <vendor/yvo/esepowermanager/1.1/IEsePowerManager.h>

#include <device_root.h>
#include <kv_export.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using vendor::yvo::esepowermanager::V1_1::IEsePowerManager;

extern "C" KV_EXPORT IEsePowerManager* HIDL_FETCH_IEsePowerManager(
        const char* instance) {
    std::string dir = platform::device_path("/data/vendor/esepm");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir + "/fetches.txt", std::ios::app) << "fetch " << instance << "\n";
    const char* fail = std::getenv("KV_ESEPM_FETCH_FAIL");
    if (fail != nullptr && fail[0] == '1') return nullptr;
    return new IEsePowerManager();
}
