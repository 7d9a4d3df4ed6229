#include "temp_device_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// The touch daemon's host setting for its command socket's name.
constexpr const char* kSocketSuffixEnv = "KV_THP_SOCKET_SUFFIX";
}  // namespace

std::string build_path(const std::string& relative) {
    return std::string(KV_BUILD_DIR) + "/" + relative;
}

TempDeviceRoot::TempDeviceRoot(bool copy) {
    const char* old = std::getenv("DEVICE_ROOT");
    if (old != nullptr) {
        had_old_root_ = true;
        old_root_ = old;
    }
    std::string templ = (fs::temp_directory_path() / "kv-devroot-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
    if (copy) {
        fs::copy(build_path("device"), path_,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    setenv("DEVICE_ROOT", path_.c_str(), 1);
    // Abstract socket names are global on a host: daemons under different roots must not meet.
    const char* old_suffix = std::getenv(kSocketSuffixEnv);
    if (old_suffix != nullptr) old_suffix_ = old_suffix;
    had_old_suffix_ = old_suffix != nullptr;
    setenv(kSocketSuffixEnv, ("." + fs::path(path_).filename().string()).c_str(), 1);
}

TempDeviceRoot::~TempDeviceRoot() {
    if (had_old_root_)
        setenv("DEVICE_ROOT", old_root_.c_str(), 1);
    else
        unsetenv("DEVICE_ROOT");
    if (had_old_suffix_)
        setenv(kSocketSuffixEnv, old_suffix_.c_str(), 1);
    else
        unsetenv(kSocketSuffixEnv);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDeviceRoot::write_file(const std::string& system_path, const std::string& content) const {
    fs::path p = host(system_path);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string TempDeviceRoot::read_file(const std::string& system_path) const {
    std::ifstream in(host(system_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
