// A private copy of the build's device root for one test, with DEVICE_ROOT pointing at it.
#pragma once

#include <string>

namespace testsupport {

class TempDeviceRoot {
  public:
    // Copies KV_BUILD_DIR/device (or starts empty when copy is false) into a new temporary
    // folder and sets DEVICE_ROOT, and KV_THP_SOCKET_SUFFIX to the folder's name (the touch
    // daemon's command socket); the destructor restores both and removes the folder.
    explicit TempDeviceRoot(bool copy = true);
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::string& path() const { return path_; }
    // Host path of a system path under this root.
    std::string host(const std::string& system_path) const { return path_ + system_path; }
    void write_file(const std::string& system_path, const std::string& content) const;
    std::string read_file(const std::string& system_path) const;
  private:
    std::string path_;
    std::string old_root_;
    bool had_old_root_ = false;
    std::string old_suffix_;
    bool had_old_suffix_ = false;
};

// Ends a test process at once, without running destructors (its threads may still run), after
// removing the folders of the device roots it made and did not destroy. A process that exits
// normally removes them on its way out too.
[[noreturn]] void end_test_process(int code);

// Path of a file in the build tree, e.g. build_path("sim/touchsim").
std::string build_path(const std::string& relative);

}  // namespace testsupport
