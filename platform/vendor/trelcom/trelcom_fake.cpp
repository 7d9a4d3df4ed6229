// Recording fake of the secure-application loader. Every call is written as one line
// "start_app PATH NAME SB_LENGTH -> RESULT" to /data/vendor/trelcom/start_app.txt under the
// device root. An application loads when its image "PATH/NAME.mbn" exists under the device root.
#include "kv_export.h"
#include <TrelcomAPI.h>

#include <device_root.h>
#include <kv_export.h>

#include <filesystem>
#include <fstream>
#include <string>

struct Trelcom_handle {
    std::string name;
};

extern "C" KV_EXPORT int Trelcom_start_app(
        struct Trelcom_handle** handle, const char* path, const char* fname, uint32_t sb_length) {
    int result = -1;
    if (handle != nullptr && path != nullptr && fname != nullptr) {
        std::error_code ec;
        std::string image = platform::device_path(std::string(path) + "/" + fname + ".mbn");
        if (!image.empty() && std::filesystem::is_regular_file(image, ec)) {
            *handle = new Trelcom_handle{fname};
            result = 0;
        }
    }
    std::string dir = platform::device_path("/data/vendor/trelcom");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir + "/start_app.txt", std::ios::app)
            << "start_app " << (path ? path : "(null)") << " " << (fname ? fname : "(null)") << " "
            << sb_length << " -> " << result << "\n";
    return result;
}
