/*
 * Exercises the property store through its public functions, each test on its own temporary device
 * root. The first test writes from a forked child and reads in the parent, then simulates a boot
 * to separate persistent keys from the others. The second covers refused keys and the length
 * limit.
 */
#include <cutils/properties.h>
#include <property_store.h>

#include "temp_device_root.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Properties, RoundTripAcrossProcessesAndDefaults) {
    testsupport::TempDeviceRoot root(false);
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("persist.vendor.hostprocess.filmstatus", v, "100"), 3);
    EXPECT_STREQ(v, "100");
    EXPECT_EQ(property_get("vendor.unset", v, nullptr), 0);
    EXPECT_STREQ(v, "");

    // The child shares no memory with the parent after the fork, so the values can only arrive
    // through the files.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ok = property_set("persist.vendor.hostprocess.filmstatus", "101") == 0 &&
                 property_set("vendor.zel_sonvex.config.path", "/odm/etc/haptics") == 0;
        // Skips destructors and exit handlers, which belong to the parent's copy of the test.
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_EQ(WEXITSTATUS(st), 0);

    EXPECT_EQ(property_get("persist.vendor.hostprocess.filmstatus", v, "100"), 3);
    EXPECT_STREQ(v, "101");
    EXPECT_EQ(property_get_int32("persist.vendor.hostprocess.filmstatus", 0), 101);
    EXPECT_EQ(property_get("vendor.zel_sonvex.config.path", v, nullptr), 16);
    EXPECT_STREQ(v, "/odm/etc/haptics");

    // The simulated boot forgets all but the persistent values.
    ASSERT_EQ(property_store_boot(), 0);
    EXPECT_EQ(property_get("vendor.zel_sonvex.config.path", v, "gone"), 4);
    EXPECT_STREQ(v, "gone");
    EXPECT_EQ(property_get_int32("persist.vendor.hostprocess.filmstatus", 0), 101);
}

TEST(Properties, RefusesBadKeysAndLongValues) {
    testsupport::TempDeviceRoot root(false);
    EXPECT_EQ(property_set("../escape", "x"), -1);
    EXPECT_EQ(property_set("a/b", "x"), -1);
    EXPECT_EQ(property_set("", "x"), -1);
    EXPECT_EQ(property_set("ok.key", std::string(91, 'a').c_str()), 0);
    // With its terminator this would need 93 bytes. The refusal comes before any file is touched,
    // so the 91 characters stay stored.
    EXPECT_EQ(property_set("ok.key", std::string(92, 'a').c_str()), -1);
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("ok.key", v, nullptr), 91);
}

}  // namespace
