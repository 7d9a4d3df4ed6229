// A real palpo against touchsim: a fast stroke that weakens for four frames comes back with a new
// id and is counted as one point jump, with one break-line dump, once the detection is switched
// on (SET 1083); a
// normalised layout-B panel gets its K table request only while the controller scans actively.
#include "palpo_rig.h"
#include "temp_device_root.h"
#include "text_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::count_of;

namespace fs = std::filesystem;

constexpr int kStartMs = 500;  // idle time before each scene (it starts once palpo's loop runs)
constexpr int kRateHz = 240;
const char* const kConfig = "/odm/firmware/korvan_touch_18x40.cfg";

struct Outcome {
    std::string sim_log, palpo_log;
};

void edit_config(testsupport::TempDeviceRoot& root, const std::string& from,
                 const std::string& to) {
    std::string text = root.read_file(kConfig);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    root.write_file(kConfig, text);
}

// Plays `script` after an idle start, for `script_ms`, with palpo beside touchsim.
Outcome run(testsupport::TempDeviceRoot& root, const std::string& script, int script_ms,
            const std::vector<std::string>& more) {
    Outcome r;
    root.write_file("/data/scene.txt", "idle " + std::to_string(kStartMs) + "\n" + script);
    const int frames = (kStartMs + script_ms) * kRateHz / 1000;
    std::vector<std::string> argv = {"--rate",   std::to_string(kRateHz),
                                     "--script", root.host("/data/scene.txt"),
                                     "--frames", std::to_string(frames)};
    argv.insert(argv.end(), more.begin(), more.end());
    touchrig::PalpoOnTouchsim rig(root);  // palpo's log lines are checked: the rig keeps them
    EXPECT_EQ(rig.start(argv), "");
    EXPECT_EQ(rig.finish(60000), "");
    r.sim_log = rig.sim().stderr_text();
    r.palpo_log = rig.palpo().stderr_text();
    for (const char* finding : {"data race", "AddressSanitizer", "runtime error"})
        EXPECT_EQ(r.palpo_log.find(finding), std::string::npos) << r.palpo_log;
    return r;
}

TEST(DisconnectPalpo, AWeakStretchIsCountedOnceAndDumped) {
    testsupport::TempDeviceRoot root;
    // Detection on by command once palpo runs; a 200 ms stroke at 240 Hz (about 530 units a
    // frame) weakens for 4 frames.
    Outcome r = run(root, "dropout 300 600 1100 3000 200 4\nidle 400\n", 600,
                    {"--layout", "C", "--record", "1083=1@" + std::to_string(kStartMs / 2)});
    EXPECT_EQ(count_of(r.palpo_log, "disconnection phase 2 is detected"), 1) << r.palpo_log;
    int dumps = 0;
    for (auto& e : fs::directory_iterator(root.host("/data/vendor/touch"))) {
        const std::string n = e.path().filename().string();
        if (n.size() > 14 && n.compare(n.size() - 14, 14, "_break_raw.dat") == 0) ++dumps;
    }
    EXPECT_EQ(dumps, 1) << r.palpo_log;
}

TEST(DisconnectPalpo, KTableRequestWaitsForActiveScan) {
    testsupport::TempDeviceRoot root;
    // Layout B with normalisation and no K table file: the K table check fails every frame.
    edit_config(root, "frame_data_type = 2", "frame_data_type = 1");
    edit_config(root, "kb_raw_normalize = 0", "kb_raw_normalize = 1");
    const int active_at = kStartMs + 300;
    Outcome r = run(root, "idle 600\n", 600,
                    {"--layout", "B", "--no-scan-answer", "--scan-mode", "doze", "--scan-mode",
                     "active@" + std::to_string(active_at)});
    // The K table command reached the controller.
    int k_commands = 0;
    std::istringstream lines(root.read_file("/data/touchsim/controller_commands.txt"));
    std::string line;
    while (std::getline(lines, line)) k_commands += line.find(" mode 1069 ") != std::string::npos;
    EXPECT_GE(k_commands, 1) << r.sim_log;
    // The request stood from the first frame; it was sent only once the frames reported active
    // scan, after the doze frames (300 ms at 240 Hz: 72).
    const size_t sent =
            r.palpo_log.find("raw_normalize_cmd_interface:enable raw normalize K request");
    ASSERT_NE(sent, std::string::npos) << r.palpo_log;
    EXPECT_GE(count_of(r.palpo_log.substr(0, sent), "normalize_coef_check:normalize_k is invalid"),
              60)
            << r.palpo_log;
    EXPECT_NE(count_of(r.palpo_log, "normalize_coef_check:normalize_k is invalid"), 0);
}

TEST(DisconnectPalpo, DriftedRawMapGetsANormalisationScan) {
    testsupport::TempDeviceRoot root;
    edit_config(root, "frame_data_type = 2", "frame_data_type = 1");
    edit_config(root, "kb_raw_normalize = 0", "kb_raw_normalize = 1");
    // Every node 4500 below the normalised level: after 9 quiet frames and 51 mutated ones the
    // checks ask for a scan (1068); touchsim's controller re-learns its coefficients and counts
    // the scan in its frames, and the algorithm takes the new raw map as its baseline.
    Outcome r = run(root, "idle 600\n", 600, {"--layout", "B", "--normalised", "-4500"});
    EXPECT_EQ(count_of(r.palpo_log,
                       "raw_mutation_fast_study_check:raw mutation happened, need "
                       "normalize scan !"),
              1)
            << r.palpo_log;
    EXPECT_EQ(count_of(root.read_file("/data/touchsim/controller_commands.txt"), " mode 1068 "), 1);
    EXPECT_EQ(
            count_of(r.palpo_log, "raw_normalize_reinit:normalize scan executed, do base refresh!"),
            1)
            << r.palpo_log;
    EXPECT_EQ(count_of(r.palpo_log,
                       "raw_normalize_reinit:fw_normalize_scan_times_bak:0, "
                       "fw_normalize_scan_times:1"),
              1);
}

}  // namespace
