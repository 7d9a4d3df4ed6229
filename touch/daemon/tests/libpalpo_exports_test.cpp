// libpalpo as the touch feature service loads it: only the documented entries are visible.
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Libpalpo, ExportsOnlyItsEntries) {
    void* lib = dlopen(testsupport::build_path("device/odm/lib64/libpalpo.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "thp_daemon_main"), nullptr);
    EXPECT_NE(dlsym(lib, "thp_daemon_cmd_process"), nullptr);
    // The save-log hook stays inside: the models library keeps its own in this process.
    EXPECT_EQ(dlsym(lib, "thp_log_callback"), nullptr);
    EXPECT_EQ(dlsym(lib, "hal_open"), nullptr);
    EXPECT_EQ(dlsym(lib, "korvan_touch_ioctl"), nullptr);
    dlclose(lib);
}

}  // namespace
