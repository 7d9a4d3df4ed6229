// A real palpo against touchsim: taps on a node, on the left edge, in a corner and a ten-finger
// hold come out as the expected blocks in the block table log, with the completion lines of the
// detection stages at algorithm debug level 2.
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TracedBlock {
    long long frame;
    int x, y, peak;
};

// Lines "alg_block_trace:frame F block N: x X y Y peak P ..." of the log.
std::vector<TracedBlock> traced_blocks(const std::string& log) {
    std::vector<TracedBlock> blocks;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("alg_block_trace:frame ");
        if (at == std::string::npos) continue;
        TracedBlock b{};
        int number = 0;
        if (std::sscanf(line.c_str() + at, "alg_block_trace:frame %lld block %d: x %d y %d peak %d",
                        &b.frame, &number, &b.x, &b.y, &b.peak) == 5)
            blocks.push_back(b);
    }
    return blocks;
}

// Frames with exactly n blocks, each frame's blocks.
std::map<long long, std::vector<TracedBlock>> frames_with(const std::vector<TracedBlock>& all,
                                                          size_t n) {
    std::map<long long, std::vector<TracedBlock>> frames;
    for (const TracedBlock& b : all) frames[b.frame].push_back(b);
    for (auto it = frames.begin(); it != frames.end();)
        it = it->second.size() == n ? std::next(it) : frames.erase(it);
    return frames;
}

bool near(const TracedBlock& b, int x, int y, int tolerance) {
    return std::abs(b.x - x) <= tolerance && std::abs(b.y - y) <= tolerance;
}

TEST(DetectPalpo, SyntheticFingersBecomeBlocksInARunningDaemon) {
    testsupport::TempDeviceRoot root;
    // Panel pixels; the algorithm reports super-resolution units (times 10).
    root.write_file("/data/gestures.txt",
                    "idle 100\n"
                    "tap 600 1400 150\n"
                    "idle 60\n"
                    "tap 40 1600 150\n"
                    "idle 60\n"
                    "tap 1400 3160 150\n"
                    "idle 60\n"
                    "hold10 150\n");
    touchrig::PalpoOnTouchsim rig(root);
    ASSERT_EQ(rig.start({"--rate", "240", "--layout", "C", "--script",
                         root.host("/data/gestures.txt"), "--frames", "220"},
                        {"KV_ALG_DEBUG_LEVEL=2", "KV_ALG_BLOCK_TRACE=1"}),
              "");
    ASSERT_EQ(rig.finish(30000), "");
    const std::string log = rig.palpo().stderr_text();

    for (const char* line :
         {"get_base_delta:get base ready", "search_mc_peak_point:search_mc_peak_point OK",
          "filter_peak_by_touchthd:filter_peak_by_touchthd OK",
          "search_connected_domain:search_connected_domain OK",
          "match_peak_with_domain:match_peak_with_domain OK",
          "search_block_from_peak:search_block_from_peak OK", "findout_peak:findout_peak OK",
          "caculate_coordinates:caculate_coordinates OK", "mapping_axis:mapping_axis OK",
          "backup_last_info:backup_last_info OK"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    const std::vector<TracedBlock> blocks = traced_blocks(log);
    ASSERT_FALSE(blocks.empty()) << log.substr(0, 4000);
    const auto singles = frames_with(blocks, 1);
    int on_node = 0, on_edge = 0, in_corner = 0;
    for (const auto& [frame, list] : singles) {
        const TracedBlock& b = list[0];
        if (near(b, 6000, 14000, 150)) ++on_node;
        // The left edge: x in the left stretch zone, y where the finger was.
        if (b.x < 800 && std::abs(b.y - 16000) <= 150) ++on_edge;
        // The bottom-right corner: both in their stretch zones.
        if (b.x > 14400 - 800 && b.x < 14400 && b.y > 32000 - 800 && b.y < 32000) ++in_corner;
    }
    EXPECT_GE(on_node, 20);
    EXPECT_GE(on_edge, 20);
    EXPECT_GE(in_corner, 20);

    // The ten-finger hold: ten blocks, two rows of five.
    const auto tens = frames_with(blocks, 10);
    EXPECT_GE(tens.size(), 20u);
    if (!tens.empty()) {
        std::set<int> rows;
        for (const TracedBlock& b : tens.begin()->second) rows.insert(b.y / 1000);
        EXPECT_EQ(rows.size(), 2u);
    }
}

}  // namespace
