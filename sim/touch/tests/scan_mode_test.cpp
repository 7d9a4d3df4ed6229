// The controller's scan mode: the daemon's scan-mode command, the switch that ignores it,
// scripted changes, and how frames report the mode.
#include "touchsim/frame_layouts.h"
#include "touchsim/frame_stream.h"
#include "touchsim/scan_mode.h"

#include <gtest/gtest.h>

namespace touchsim {
namespace {

CommandRecord scan_command(int32_t value, uint16_t size = 1, uint8_t cmd = 0) {
    CommandRecord r;
    r.cmd = cmd;
    r.mode = kScanModeCommand;
    r.size = size;
    r.value[0] = value;
    return r;
}

TEST(ScanMode, FollowsTheScanModeCommandUnlessAnsweringIsOff) {
    struct Case {
        CommandRecord record;
        bool from_active;
        bool expect_active;
    };
    CommandRecord other = scan_command(1);
    other.mode = 1071;
    const Case cases[] = {
            {scan_command(1), true, false},        // doze scan
            {scan_command(1, 3), true, false},     // doze with an idle cycle
            {scan_command(0), false, true},        // active scan
            {scan_command(2), false, true},        // water always-send scans actively
            {scan_command(1, 1, 11), true, true},  // another command type
            {other, true, true},                   // another mode
            {scan_command(1, 0), true, true},      // no value
    };
    for (const Case& c : cases) {
        ScanModeControl scan(c.from_active);
        scan.on_command(c.record);
        EXPECT_EQ(scan.active(), c.expect_active) << c.record.value[0] << " size " << c.record.size;
        ScanModeControl deaf(c.from_active, false);
        deaf.on_command(c.record);
        EXPECT_EQ(deaf.active(), c.from_active);
    }
}

TEST(ScanMode, ScriptedChangesApplyInTimeOrder) {
    ScanModeControl scan;
    scan.schedule(true, 900);
    scan.schedule(false, 300);
    scan.advance(299);
    EXPECT_TRUE(scan.active());
    scan.advance(300);
    EXPECT_FALSE(scan.active());
    EXPECT_TRUE(scan.pending());
    scan.advance(5000);
    EXPECT_TRUE(scan.active());
    EXPECT_FALSE(scan.pending());
    EXPECT_EQ(scan.switches(), 2);
}

TEST(ScanMode, OptionText) {
    bool active = false, timed = true;
    uint64_t at = 0;
    EXPECT_TRUE(parse_scan_mode("active", &active, &timed, &at));
    EXPECT_TRUE(active);
    EXPECT_FALSE(timed);
    EXPECT_TRUE(parse_scan_mode("doze@1500", &active, &timed, &at));
    EXPECT_FALSE(active);
    EXPECT_TRUE(timed);
    EXPECT_EQ(at, 1500u);
    for (const char* bad :
         {"", "idle", "doze@", "doze@1x", "doze@-5", "active@99999999999999999999"})
        EXPECT_FALSE(parse_scan_mode(bad, &active, &timed, &at)) << bad;
}

// Layouts A and C report active scan as scan mode 4; layout B as firmware status bits 0-1 other
// than 1.
TEST(ScanMode, FramesReportTheMode) {
    for (bool active : {true, false}) {
        FrameStream c;
        c.set_scan_active(active);
        const std::vector<uint8_t> frame = c.next_frame({});
        EXPECT_EQ(frame[48], active ? 4 : 1);
        StreamOptions ob;
        ob.layout = FrameLayout::B;
        FrameStream b(ob);
        b.set_scan_active(active);
        const std::vector<uint8_t> fb = b.next_frame({});
        EXPECT_EQ(fb[24 + 22] & 3u, active ? 0u : 1u);
    }
}

}  // namespace
}  // namespace touchsim
