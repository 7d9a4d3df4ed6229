#include "temp_device_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// The touch daemon's host setting for its command socket's name.
constexpr const char* kSocketSuffixEnv = "KV_THP_SOCKET_SUFFIX";
}  // namespace

std::string build_path(const std::string& relative) {
    return std::string(KV_BUILD_DIR) + "/" + relative;
}

namespace {

// Removes a root's folder; a process of the test that is still ending may write into it while it
// is removed (a log line, a lock file), which stops the removal half way, so it tries again for a
// while.
void remove_folder(const std::string& path) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (!fs::exists(path, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The folders of the roots alive in this process, with the process that made each (a forked
// child must not remove its parent's). Never freed: read on the way out of the process.
struct LiveRoot {
    std::string path;
    pid_t owner;
};
std::mutex g_live_mutex;
std::vector<LiveRoot>* g_live = nullptr;

void remove_live_roots() {
    std::vector<std::string> mine;
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        if (g_live == nullptr) return;
        for (const LiveRoot& r : *g_live)
            if (r.owner == getpid()) mine.push_back(r.path);
    }
    for (const std::string& path : mine) remove_folder(path);
}

void add_live_root(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    if (g_live == nullptr) {
        g_live = new std::vector<LiveRoot>;
        std::atexit(remove_live_roots);
    }
    g_live->push_back({path, getpid()});
}

void drop_live_root(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    if (g_live == nullptr) return;
    for (auto it = g_live->begin(); it != g_live->end(); ++it)
        if (it->path == path) {
            g_live->erase(it);
            return;
        }
}

}  // namespace

void end_test_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    remove_live_roots();
    _exit(code);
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
    add_live_root(path_);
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
    drop_live_root(path_);
    remove_folder(path_);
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
