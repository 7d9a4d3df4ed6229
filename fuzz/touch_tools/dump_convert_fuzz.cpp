// palpo raw on any pair of files: the first two bytes give the length of raw.dat (at most what
// follows), the rest is diff.dat. Both are written to a private folder and converted there.
#include "thp_log.h"
#include "thp_tools.h"

#include "temp_device_root.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The folder the files go to; the tool's own lines go nowhere.
struct Folder {
    Folder() {
        thp_dae_log_set_level(-1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    }
    const std::string& path() const { return root.path(); }
    testsupport::TempDeviceRoot root{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    if (size < 2) return 0;
    const size_t raw = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    write_file(folder.path() + "/raw.dat", data + 2, raw);
    write_file(folder.path() + "/diff.dat", data + 2 + raw, size - 2 - raw);
    std::string word = "raw", dir = folder.path();
    char* argv[] = {word.data(), dir.data(), nullptr};
    raw_main(2, argv);
    std::fflush(stdout);
    return 0;
}
