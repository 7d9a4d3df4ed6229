// The white-list file as marnet reads it for a client: any bytes in the file come back whole, or
// (refused, e.g. over a size limit) not at all.
#include "TouchFeatureImpl.h"

#include <log_capture.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace aidl::vendor::korvan::hw::touchfeature;
    static const std::string file = [] {
        log_stderr_set_quiet(1);
        char dir[] = "/tmp/kv-whitelist-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr) __builtin_trap();
        setenv("DEVICE_ROOT", dir, 1);
        const std::string path = std::string(dir) + kWhiteListPath;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const std::string text = readJsonFile(kWhiteListPath);
    if (!text.empty() && text != bytes) __builtin_trap();
    return 0;
}
