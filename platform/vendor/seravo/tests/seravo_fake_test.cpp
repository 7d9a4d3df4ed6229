/*
 * Drives the eSE fake through its library functions and checks the record, the injected results
 * and the observer. Both tests start and end with reset, because the fake keeps its state for the
 * whole process.
 */
#include <ese_utils.h>
#include <seravo_fake.h>

#include <gtest/gtest.h>

TEST(SeravoFake, RecordsCallsAndInjectsFailures) {
    seravo_fake::reset();
    seravo_fake::set_vendor_id(2);
    int observed = 0;
    seravo_fake::set_observer([&](const seravo_fake::Call&) { ++observed; });
    EXPECT_EQ(eseGetVendorId(), 2);
    seravo_fake::fail_power(true, -5);
    EXPECT_EQ(eseSetPower(true), -5);
    EXPECT_FALSE(seravo_fake::powered());
    EXPECT_EQ(eseSetPower(true), 0);
    EXPECT_TRUE(seravo_fake::powered());
    seravo_fake::fail_ioctl(-1, 1);
    EXPECT_EQ(eseIoctl(0xC010E908u, 0), -1);
    EXPECT_EQ(eseIoctl(0xC010E908u, 1), 0);
    EXPECT_EQ(observed, 2);  // the successful power-on and request only
    auto calls = seravo_fake::calls();
    // One vendor query, two power switches and two requests; the failed ones count too, so index 4
    // is the last request.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].kind, seravo_fake::Call::Ioctl);
    EXPECT_EQ(calls[4].request, 0xC010E908u);
    EXPECT_EQ(calls[4].arg, 1);
    // Also drops the observer, which refers to the local variable observed.
    seravo_fake::reset();
}

TEST(SeravoFake, KeepsTheNewestCalls) {
    seravo_fake::reset();
    // 4098 requests numbered 0 to 4097; the two oldest fall out, leaving 2 to 4097.
    const size_t total = seravo_fake::kCallLimit + 2;
    for (size_t i = 0; i < total; ++i) eseIoctl(static_cast<uint32_t>(i), 0);
    auto calls = seravo_fake::calls();
    ASSERT_EQ(calls.size(), seravo_fake::kCallLimit);
    EXPECT_EQ(calls.front().request, 2u);
    EXPECT_EQ(calls.back().request, total - 1);
    seravo_fake::reset();
}
