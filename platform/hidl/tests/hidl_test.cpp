/*
 * Checks that a Return made from a value is ok and converts back to it, that one made from a
 * transport error yields the fallback and error text, and that hidl_vec and hidl_string keep their
 * contents.
 */
#include <gtest/gtest.h>
#include <hidl/HidlSupport.h>

using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Status;

TEST(HidlSupport, ReturnCarriesValueOrTransportError) {
    Return<int> ok = 7;
    EXPECT_TRUE(ok.isOk());
    EXPECT_EQ(static_cast<int>(ok), 7);
    Return<int> failed = Status::fromTransportError("dead object");
    EXPECT_FALSE(failed.isOk());
    EXPECT_EQ(failed.withDefault(-1), -1);
    EXPECT_EQ(failed.description(), "dead object");

    hidl_vec<int> v{1, 2, 3};
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 3);
    hidl_string s = "default";
    EXPECT_STREQ(s.c_str(), "default");
}
