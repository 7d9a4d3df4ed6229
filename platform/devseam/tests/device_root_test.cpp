/*
 * Runs a table of root and path pairs through device_path, setting DEVICE_ROOT before each lookup.
 * An empty string stands for a refused path.
 */
#include "device_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Case {
    const char* root;
    const char* path;
    const char* expected;
};

TEST(DeviceRoot, MapsSystemPathsAndRefusesEscapes) {
    const Case cases[] = {
            {"/tmp/r", "/dev/korvan-touch", "/tmp/r/dev/korvan-touch"},
            {"/tmp/r/", "/odm/firmware/x.cfg", "/tmp/r/odm/firmware/x.cfg"},
            {"", "/proc/tp_fw_version", "/proc/tp_fw_version"},
            {nullptr, "/sys/class/touch", "/sys/class/touch"},
            {"/tmp/r", "/data/vendor/../../etc/passwd", ""},
            {"/tmp/r", "/..", ""},
            {"/tmp/r", "/dev/..", ""},
            {"/tmp/r", "relative/path", ""},
            {"/tmp/r", "", ""},
            {"/tmp/r", "/dev/..x/..y", "/tmp/r/dev/..x/..y"},
    };
    for (const Case& c : cases) {
        // A null root means the variable is unset, which is tested apart from an empty value.
        if (c.root)
            setenv("DEVICE_ROOT", c.root, 1);
        else
            unsetenv("DEVICE_ROOT");
        EXPECT_EQ(platform::device_path(c.path), c.expected) << c.path;
    }
    // The environment belongs to the whole process, so later tests must not inherit the last root.
    unsetenv("DEVICE_ROOT");
}

}  // namespace
