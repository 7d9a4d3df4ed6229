/*
 * Sends one event twice through the telemetry fake, accepted and then refused, and checks the
 * single line left in the events file.
 */
#include <Vantlog.h>
#include <gtest/gtest.h>
#include <temp_device_root.h>

TEST(VantlogFake, RecordsEventsInOrderAndHonoursInjectedResult) {
    testsupport::TempDeviceRoot root;
    android::VantEvent event(912001004);
    event.putInt("panel_id", 0);
    event.putString("fault_name", "TpThpInitFail");
    event.putInt("error_code", -2);
    EXPECT_EQ(android::Vantlog::sendEvent(event), 0);

    vantlog_fake::set_result(-5);
    EXPECT_EQ(android::Vantlog::sendEvent(event), -5);  // refused: not recorded
    // The result holds for the whole process, so it is put back for later tests.
    vantlog_fake::set_result(0);

    auto lines = vantlog_fake::recorded_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "912001004 panel_id=0 fault_name=TpThpInitFail error_code=-2");
}
