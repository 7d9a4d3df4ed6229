// The normalising controller: raw maps at the normalised level plus a drift, until a
// normalisation scan command re-learns the coefficients and the frames count the scan.
#include "touchsim/normalisation.h"

#include <gtest/gtest.h>

namespace touchsim {
namespace {

TEST(NormalisingController, DriftLastsUntilTheScanCommand) {
    NormalisingController c(3000, 4500);
    FrameFields f;
    f.raw = {3000, 2700, 3010};
    c.apply(&f);
    EXPECT_EQ(f.raw, (std::vector<int16_t>{14500, 14200, 14510}));
    EXPECT_EQ(f.fw_normalize_scan_times, 0);
    CommandRecord other{};
    other.mode = 1069;
    c.on_command(other);
    EXPECT_EQ(c.scans(), 0);
    CommandRecord scan{};
    scan.mode = kNormaliseScanCommand;
    c.on_command(scan);
    f.raw = {3000, 2700, 3010};
    c.apply(&f);
    EXPECT_EQ(f.raw, (std::vector<int16_t>{10000, 9700, 10010}));
    EXPECT_EQ(f.fw_normalize_scan_times, 1);
}

}  // namespace
}  // namespace touchsim
