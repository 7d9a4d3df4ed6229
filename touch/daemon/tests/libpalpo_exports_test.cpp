// libpalpo as the touch feature service loads it: only the documented entries are visible.
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

// True when name resolves to a definition inside libpalpo itself (a lookup through the handle
// also searches the libraries it depends on, such as the models library).
bool defined_in_libpalpo(void* lib, const char* name) {
    void* sym = dlsym(lib, name);
    Dl_info info{};
    if (sym == nullptr || dladdr(sym, &info) == 0 || info.dli_fname == nullptr) return false;
    return std::string(info.dli_fname).find("libpalpo.so") != std::string::npos;
}

TEST(Libpalpo, ExportsOnlyItsEntries) {
    void* lib = dlopen(testsupport::build_path("device/odm/lib64/libpalpo.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_TRUE(defined_in_libpalpo(lib, "thp_daemon_main"));
    EXPECT_TRUE(defined_in_libpalpo(lib, "thp_daemon_cmd_process"));
    EXPECT_TRUE(defined_in_libpalpo(lib, "raw_main"));
    EXPECT_TRUE(defined_in_libpalpo(lib, "read_dump_main"));
    EXPECT_TRUE(defined_in_libpalpo(lib, "touch_raw_main"));
    // The save-log hook stays inside: the models library keeps its own in this process.
    EXPECT_FALSE(defined_in_libpalpo(lib, "thp_log_callback"));
    EXPECT_FALSE(defined_in_libpalpo(lib, "hal_open"));
    EXPECT_FALSE(defined_in_libpalpo(lib, "korvan_touch_ioctl"));
    dlclose(lib);
}

}  // namespace
