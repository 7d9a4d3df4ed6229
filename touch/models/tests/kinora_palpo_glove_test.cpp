// palpo with the touch-condition models, on the touchsim program under a temporary device root.
// touchsim plays a list of frames drawn here: weak, wide contacts (every node at or below 500,
// frame mean above 100) that the generated glove model scores as glove, then touches that end
// glove mode, then a run of one-finger taps that the generated film model scores as thick film.
// The statuses travel model -> send_kinora_cmd -> mode 1015 -> working thresholds, controller
// command 1016 and the driver's abnormal_event file, all of which are checked.
#include "palpo_rig.h"
#include "temp_device_root.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The sample panel: 18 RX lines across (x), 40 TX lines along (y), 80 pixels between nodes.
constexpr int kRows = 18;
constexpr int kColumns = 40;
constexpr float kPitch = 80.0f;
constexpr int kMutualBaseline = 3000;  // a touch lowers the mutual raw value
constexpr int kSelfBaseline = 6000;    // and raises the self raw value of its lines
constexpr float kSelfGain = 0.25f;

// A contact: a Gaussian bump of the mutual signal (pixels, standard deviations, peak).
struct Contact {
    float x, y, sigma_x, sigma_y, peak;
};

float node_x(int rx) {
    return (static_cast<float>(rx) + 0.5f) * kPitch;
}
float node_y(int tx) {
    return (static_cast<float>(tx) + 0.5f) * kPitch;
}

float signal_at(const std::vector<Contact>& contacts, int rx, int tx) {
    float s = 0;
    for (const Contact& c : contacts) {
        const float dx = (node_x(rx) - c.x) / c.sigma_x;
        const float dy = (node_y(tx) - c.y) / c.sigma_y;
        s += c.peak * std::exp(-0.5f * (dx * dx + dy * dy));
    }
    return s;
}

// One frame-list line: 720 mutual raw values (node (tx, rx) at rx x 40 + tx), then the self raw
// values of the 18 RX lines and the 40 TX lines.
std::string frame_line(const std::vector<Contact>& contacts) {
    std::vector<float> row_sum(kRows, 0.0f), column_sum(kColumns, 0.0f);
    std::ostringstream line;
    for (int rx = 0; rx < kRows; ++rx) {
        for (int tx = 0; tx < kColumns; ++tx) {
            const float s = signal_at(contacts, rx, tx);
            row_sum[static_cast<size_t>(rx)] += s;
            column_sum[static_cast<size_t>(tx)] += s;
            line << std::lround(static_cast<float>(kMutualBaseline) - s) << ' ';
        }
    }
    for (float s : row_sum)
        line << std::lround(static_cast<float>(kSelfBaseline) + kSelfGain * s) << ' ';
    for (float s : column_sum)
        line << std::lround(static_cast<float>(kSelfBaseline) + kSelfGain * s) << ' ';
    return line.str();
}

// Gloved fingers: eight weak, wide contacts on nodes, 450 there, frame mean about 120. Each stays
// a domain of its own of fewer than 96 nodes, so that the palm detection takes none of them for a
// palm (one contact of the same total would be one).
const std::vector<Contact> kGlove = {{360, 440, 150, 170, 450},  {1080, 440, 150, 170, 450},
                                     {360, 1240, 150, 170, 450}, {1080, 1240, 150, 170, 450},
                                     {360, 2040, 150, 170, 450}, {1080, 2040, 150, 170, 450},
                                     {360, 2840, 150, 170, 450}, {1080, 2840, 150, 170, 450}};
// A finger right on a node: peak 900 there.
constexpr Contact kFinger{680, 1560, 60, 60, 900};
// A light finger on a node: peak 400, mean about 3 (the model says no glove).
constexpr Contact kLightFinger{680, 1560, 60, 60, 400};

class Scene {
  public:
    Scene& idle(int frames) { return add(frames, {}); }
    Scene& touch(const Contact& c, int frames) { return add(frames, {c}); }
    Scene& touch(const std::vector<Contact>& contacts, int frames) { return add(frames, contacts); }
    int frames() const { return frames_; }
    bool write(const std::string& path) const {
        std::ofstream out(path);
        out << text_;
        return static_cast<bool>(out);
    }

  private:
    Scene& add(int frames, const std::vector<Contact>& contacts) {
        const std::string line = frame_line(contacts) + "\n";
        for (int i = 0; i < frames; ++i) text_ += line;
        frames_ += frames;
        return *this;
    }
    std::string text_;
    int frames_ = 0;
};

size_t find_after(const std::string& text, const std::string& needle, size_t from) {
    return from == std::string::npos ? std::string::npos : text.find(needle, from);
}

// Lines palpo logs when the status reaches it and when mode 1015 changes the working thresholds.
// Configured: touch down 300, touch up 220, glove down difference 130, glove up difference 70.
const char kGloveOnStatus[] = "send_kinora_cmd:kinora cmd id:0, cmd:0 value:201";
const char kGloveOnThresholds[] = "user_cmd_set_cur_value:glove data:1, up:150, down:170, peak:150";
const char kGloveOffStatus[] = "send_kinora_cmd:kinora cmd id:0, cmd:0 value:200";
const char kGloveOffThresholds[] =
        "user_cmd_set_cur_value:glove data:0, up:220, down:300, peak:220";

class KinoraPalpoTest : public ::testing::Test {
  protected:
    // Plays the scene into a running palpo and stops palpo once its log holds every line of
    // wanted (or after a generous time); the log and the simulator's files are kept.
    void play(const Scene& scene, const std::vector<std::string>& wanted) {
        const std::string list = root_.host("/data/glove_scene.txt");
        ASSERT_TRUE(scene.write(list));
        // The scene's contacts appear at full strength in one frame. With the first-frame skip on,
        // such a sudden touch is held back one frame, so its first model frame carries no reported
        // point and the glove check (which needs points in frames 0 to 2 of a touch) never runs.
        // These scenes are about the models, so the skip is off here.
        const std::string config = "/odm/firmware/korvan_touch_18x40.cfg";
        std::string text = root_.read_file(config);
        const std::string skip = "skip_first_frame_num = 1";
        const size_t at = text.find(skip);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, skip.size(), "skip_first_frame_num = 0");
        root_.write_file(config, text);
        ASSERT_EQ(rig_.start({"--frame-list", list, "--frames", std::to_string(scene.frames()),
                              "--rate", "240", "--layout", "C"}),
                  "");
        ASSERT_EQ(rig_.sim().wait(120000), 0) << rig_.logs();
        EXPECT_TRUE(rig_.every_frame_taken()) << rig_.sim().stderr_text();
        // The model workers may still be deciding on the last frames.
        testsupport::wait_until(
                [&] {
                    const std::string log = rig_.palpo().stderr_text();
                    for (const auto& w : wanted)
                        if (log.find(w) == std::string::npos) return false;
                    return true;
                },
                20000);
        ASSERT_TRUE(rig_.palpo().running()) << rig_.logs();
        rig_.palpo().signal(SIGINT);
        EXPECT_EQ(rig_.palpo().wait(10000), 0);
        log_ = rig_.palpo().stderr_text();
    }

    std::string touchsim_file(const std::string& name) const {
        return root_.read_file("/data/touchsim/" + name);
    }

    testsupport::TempDeviceRoot root_;
    touchrig::PalpoOnTouchsim rig_{root_};
    std::string log_;
};

// A glove touch enters glove mode; the next touch, too strong for a glove, leaves it. The glove
// check then stops, the film model gets the frames, and one-finger taps commit thick film.
TEST_F(KinoraPalpoTest, GloveTouchEntersGloveModeAndStrongTouchLeavesIt) {
    Scene scene;
    scene.idle(150).touch(kGlove, 30).idle(40).touch(kFinger, 30).idle(40);
    // Four batches of five samples commit a film decision; a few more leave room for one tap
    // taken by the glove check on a slow machine (extra samples keep thick film).
    for (int i = 0; i < 24; ++i) scene.touch(kFinger, 16).idle(16);
    scene.idle(40);
    const std::string thick = "send_kinora_cmd:kinora cmd id:0, cmd:0 value:102";
    ASSERT_NO_FATAL_FAILURE(play(scene, {kGloveOnStatus, kGloveOffStatus, thick}));

    // Entry: the model's status reaches the daemon as mode 1015 value 201 and lowers the
    // thresholds.
    const size_t on = log_.find(kGloveOnStatus);
    ASSERT_NE(on, std::string::npos) << log_;
    EXPECT_NE(log_.find("handle:It's is glove mode"), std::string::npos);
    EXPECT_NE(
            find_after(log_, "thp_daemon_cmd_process:type:0, mode:1015, size:1, value[0]:201", on),
            std::string::npos);
    EXPECT_NE(find_after(log_, kGloveOnThresholds, on), std::string::npos) << log_;
    EXPECT_NE(find_after(log_, "sendKinoraStatus:send kinora status 201, result 1", on),
              std::string::npos);
    EXPECT_NE(find_after(log_, "handle:enter into glove mode!", on), std::string::npos);

    // Exit: the strong touch's third frame has values above 500.
    const size_t off = find_after(log_, kGloveOffStatus, on);
    ASSERT_NE(off, std::string::npos) << log_;
    EXPECT_NE(find_after(log_, kGloveOffThresholds, off), std::string::npos) << log_;
    EXPECT_NE(find_after(log_, "handle:Exit glove mode because peak is too high", off),
              std::string::npos);

    // The film decision after the glove check stopped: thick, kept in the property.
    const size_t film = find_after(log_, thick, off);
    ASSERT_NE(film, std::string::npos) << log_;
    EXPECT_NE(find_after(log_, "user_cmd_set_cur_value:film data:2, up:207, down:260, peak:207",
                         film),
              std::string::npos)
            << log_;
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("persist.vendor.hostprocess.filmstatus", value, "");
    EXPECT_STREQ(value, "2");

    // The driver saw each status (codes from 100 up) and the calibration status bits change:
    // glove is bit 2, thick film bit 1.
    const std::string files = touchsim_file("driver_files.txt");
    const size_t e201 = files.find("abnormal_event 1 1 201\n");
    EXPECT_NE(e201, std::string::npos) << files;
    const size_t e200 = find_after(files, "abnormal_event 1 1 200\n", e201);
    EXPECT_NE(e200, std::string::npos) << files;
    EXPECT_NE(find_after(files, "abnormal_event 1 1 102\n", e200), std::string::npos) << files;
    const std::string commands = touchsim_file("controller_commands.txt");
    const size_t c4 = commands.find("touch_id 0 write cmd 0 mode 1016 size 1 values 4\n");
    EXPECT_NE(c4, std::string::npos) << commands;
    const size_t c0 =
            find_after(commands, "touch_id 0 write cmd 0 mode 1016 size 1 values 0\n", c4);
    EXPECT_NE(c0, std::string::npos) << commands;
    EXPECT_NE(find_after(commands, "touch_id 0 write cmd 0 mode 1016 size 1 values 2\n", c0),
              std::string::npos)
            << commands;
}

// In glove mode every touch is checked again; three light touches that the model does not take
// for a glove (fewer than two glove votes in three checks) leave glove mode.
TEST_F(KinoraPalpoTest, TouchesWithoutGloveLeaveGloveModeAfterThreeChecks) {
    Scene scene;
    scene.idle(150).touch(kGlove, 30).idle(40);
    for (int i = 0; i < 3; ++i) scene.touch(kLightFinger, 20).idle(30);
    scene.idle(40);
    ASSERT_NO_FATAL_FAILURE(play(scene, {kGloveOnStatus, kGloveOffStatus}));

    const size_t on = log_.find(kGloveOnStatus);
    ASSERT_NE(on, std::string::npos) << log_;
    EXPECT_NE(find_after(log_, kGloveOnThresholds, on), std::string::npos) << log_;
    const size_t off = find_after(log_, kGloveOffStatus, on);
    ASSERT_NE(off, std::string::npos) << log_;
    EXPECT_NE(find_after(log_, kGloveOffThresholds, off), std::string::npos) << log_;
    EXPECT_NE(find_after(log_, "handle:exit from glove mode! stop check", off), std::string::npos)
            << log_;
    EXPECT_EQ(log_.find("handle:Exit glove mode because peak is too high"), std::string::npos)
            << log_;
    // Three checks after the entry, none of them glove.
    size_t checks = 0;
    for (size_t at = log_.find("handle:It's is not glove mode", on);
         at != std::string::npos && at < off;
         at = log_.find("handle:It's is not glove mode", at + 1))
        ++checks;
    EXPECT_EQ(checks, 3u) << log_;
}

}  // namespace
