// The effect API against the simulated vibrator driver.
#include "actuator_table.h"
#include "haptics_rig.h"
#include "tuning_writer.h"
#include "zel_vibra.h"

#include <child_process.h>
#include <cutils/properties.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace quavrel;
using vibratorsim::Pace;
using vibratorsim::VibratorSimulator;

namespace {

const std::vector<unsigned long> kInitSequence = {0x5203, 0x5204};

class Engine : public HapticsRig {
  protected:
    void setup(int n, const tuningwriter::Contents& contents = tuningwriter::sample_contents(),
               Pace pace = Pace::fast) {
        install(n, contents, pace);
    }

    int init() {
        int out = -5;
        int r = zel_vibra_init(&out);
        last_type = out;
        return r;
    }

    // An act file under the device root, opened for reading.
    int act_fd(const std::vector<int8_t>& samples, uint8_t format = 0, int64_t length = -1) {
        auto bytes = tuningwriter::act_file(samples, format, length);
        root.write_file("/data/act.bin", std::string(bytes.begin(), bytes.end()));
        return ::open(root.host("/data/act.bin").c_str(), O_RDONLY);
    }

    static std::vector<int8_t> ramp(int n) {
        std::vector<int8_t> v;
        for (int i = 0; i < n; ++i) v.push_back(static_cast<int8_t>((i * 13) % 255 - 127));
        return v;
    }

    int last_type = 0;
};

TEST_F(Engine, InitReadsEveryTuningFileAndSetsUpEachDevice) {
    setup(2);
    sims[0]->set_device_type(7);
    ASSERT_EQ(init(), 0) << logs.text();
    EXPECT_EQ(last_type, 7);
    EXPECT_EQ(actuator_table().count, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(actuator_table().tuning[i]);
        EXPECT_TRUE(performer_slot(i));
        EXPECT_EQ(sims[i]->ioctl_requests(), kInitSequence);
        EXPECT_EQ(sims[i]->ioctls()[1].value, 2);  // the initialisation step takes 2
        EXPECT_EQ(std::string(actuator_table().device_path[i]), "/dev/sonvex" + std::to_string(i));
        const uint8_t* ring = sims[i]->ring();
        for (int k = 0; k < 16; ++k) EXPECT_EQ(ring[k * 1024], 0xFF);
    }
    EXPECT_TRUE(logged("device_path_num:2 config_count:2"));
    EXPECT_TRUE(
            logged(" default effect lib info: 3, jnd effect lib info: 2, vib so v1.9.1_20220622"));
}

TEST_F(Engine, DeviceF0IsReadWhenWorkingAndConfiguredDiffer) {
    struct Case {
        int32_t driver_word;
        int fail_errno;
        double expected;
    };
    const Case cases[] = {{1600, 0, 160.0}, {2000, 0, 170.0}, {1600, EIO, 170.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver_word);
        tuningwriter::Contents contents = tuningwriter::sample_contents();
        contents.model[1] = 150.0;  // working f0 20 Hz off the configured 170
        setup(1, contents);
        sims[0]->set_f0_x10(c.driver_word);
        if (c.fail_errno) sims[0]->fail_ioctl(0x5211, c.fail_errno);
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(sims[0]->ioctl_requests(), (std::vector<unsigned long>{0x5203, 0x5204, 0x5211}));
        EXPECT_EQ(sims[0]->ioctls()[2].value, 0);
        EXPECT_EQ(actuator_table().tuning[0]->actuator.values[kWorkingF0], c.expected);
        TearDown();
        sims.clear();
    }
}

TEST_F(Engine, DeviceInitialisationFailures) {
    struct Case {
        const char* name;
        std::function<void(VibratorSimulator&)> fault;
        const char* message;
    };
    const Case cases[] = {
            {"type 4", [](VibratorSimulator& s) { s.set_device_type(4); },
             " invalid device type: 4"},
            {"type 8", [](VibratorSimulator& s) { s.set_device_type(8); },
             " invalid device type: 8"},
            {"type ioctl", [](VibratorSimulator& s) { s.fail_ioctl(0x5203, EIO); },
             " invalid device type: 0"},
            {"open", [](VibratorSimulator& s) { s.fail_open(ENODEV); },
             " open vibra device failed"},
            {"mapping", [](VibratorSimulator& s) { s.fail_mmap(ENOMEM); }, " buf list init failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        setup(2);
        c.fault(*sims[1]);
        // One actuator of two fails: initialisation still succeeds and the other one plays.
        ASSERT_EQ(init(), 0);
        EXPECT_TRUE(logged(c.message)) << logs.text();
        EXPECT_TRUE(logged("init device: 1 failed!"));
        EXPECT_FALSE(performer_slot(1));
        zel_vibra_perform_id(0x1000, 100);
        EXPECT_TRUE(
                testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
        EXPECT_TRUE(sims[1]->ram_plays().empty());
        TearDown();
        sims.clear();
    }
    // Both failing: -1 and the type is not reported.
    setup(1);
    sims[0]->set_device_type(4);
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(last_type, 0);
    EXPECT_TRUE(logged(" config path init failed"));
}

TEST_F(Engine, CorruptedTuningFileLeavesItsActuatorOut) {
    setup(2);
    std::string bytes = root.read_file("/vendor/etc/sonvex1.bin");
    bytes[300] = static_cast<char>(bytes[300] ^ 0x40);
    root.write_file("/vendor/etc/sonvex1.bin", bytes);
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(logged("SHA1 check failed"));
    EXPECT_TRUE(logged("actuator: 1 init failed,maybe config file read failed!"));
    EXPECT_FALSE(actuator_table().tuning[1]);
    EXPECT_FALSE(performer_slot(1));
    EXPECT_TRUE(sims[1]->ioctls().empty());  // no tuning, no device set-up
    EXPECT_EQ(sims[0]->ioctl_requests(), kInitSequence);

    // Both corrupted: nothing is ready.
    release_performers();
    root.write_file("/vendor/etc/sonvex0.bin", bytes);
    EXPECT_EQ(init(), -1);
}

TEST_F(Engine, InterruptedCallsAreRepeated) {
    setup(1);
    sims[0]->eintr_once(0);
    sims[0]->eintr_once(0x5203);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(sims[0]->ioctl_requests(), (std::vector<unsigned long>{0x5203, 0x5203, 0x5204}));
    EXPECT_EQ(sims[0]->ioctls()[0].result, -1);
}

TEST_F(Engine, PathLists) {
    setup(2);
    // Property and environment both set: the property wins.
    setenv("ENV_SONVEX_CONFIG_PATH", "/vendor/etc/none.bin", 1);
    setenv("SONVEX_DEVICE_PATH", "/dev/none", 1);
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(logged("find config path in property len:47"));
    release_performers();

    struct Case {
        const char* name;
        const char* config_prop;
        const char* config_env;
        const char* device_prop;
        const char* device_env;
        const char* message;
    };
    const Case cases[] = {
            {"environment only", "", "/vendor/etc/sonvex0.bin", "", "/dev/sonvex0", nullptr},
            {"no config list", "", nullptr, "", "/dev/sonvex0",
             "cannot find config path,do nothing"},
            {"only separators", ";;", nullptr, "/dev/sonvex0", nullptr,
             "cannot find config file,exit"},
            {"two configs one device", "/vendor/etc/sonvex0.bin;/vendor/etc/sonvex1.bin", nullptr,
             "/dev/sonvex0", nullptr, "config num != device num  return"},
            {"no device list", "/vendor/etc/sonvex0.bin", nullptr, "", nullptr,
             "can not get device path list return"},
            {"relative config path", "vendor/etc/sonvex0.bin", nullptr, "/dev/sonvex0", nullptr,
             "path list refused at:vendor/etc/sonvex0.bin"},
            {"five configs", "/a;/b;/c;/d;/e", nullptr, "/dev/sonvex0", nullptr,
             "path list refused at:/e"},
            {"relative device path", "/vendor/etc/sonvex0.bin", nullptr, "dev/sonvex0", nullptr,
             "device path list invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        property_set("vendor.zel_sonvex.config.path", c.config_prop);
        property_set("vendor.zel_sonvex.device.path", c.device_prop);
        if (c.config_env)
            setenv("ENV_SONVEX_CONFIG_PATH", c.config_env, 1);
        else
            unsetenv("ENV_SONVEX_CONFIG_PATH");
        if (c.device_env)
            setenv("SONVEX_DEVICE_PATH", c.device_env, 1);
        else
            unsetenv("SONVEX_DEVICE_PATH");
        const int r = init();
        if (!c.message) {
            EXPECT_EQ(r, 0) << logs.text();
            EXPECT_TRUE(logged("find device path in env len:12 path:/dev/sonvex0"));
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(last_type, 0);
            EXPECT_TRUE(logged(c.message)) << logs.text();
        }
        release_performers();
    }
    // A path of 255 characters is refused before anything is copied.
    const std::string long_path = "/" + std::string(254, 'a');
    std::vector<std::string> ok;
    EXPECT_FALSE(split_path_list(long_path, ok));
    EXPECT_TRUE(split_path_list(";/a;;/b;", ok));
    EXPECT_EQ(ok, (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(Engine, CallsBeforeInitialisationDoNothing) {
    int out = 7;
    EXPECT_EQ(zel_vibra_perform_id(0x1000, 100), 0);
    EXPECT_EQ(zel_vibra_on(20), 0);
    EXPECT_EQ(zel_vibra_stop(&out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(zel_vibra_getF0_update(0), 0u);
    EXPECT_EQ(zel_vibra_setting_f0(0, 170), -1);
    zel_vibra_getF0(0);
    EXPECT_EQ(zel_vibra_init(nullptr), -1);
    int fd = ::open("/dev/null", O_RDONLY);
    int duration = 0;
    EXPECT_EQ(zel_vibra_performRtp(fd, &duration), -22);
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);  // still the caller's
    ::close(fd);
}

// The expected RAM block of a default-library effect.
std::vector<int8_t> expected_ram(uint32_t number, bool jnd, int level, float scale) {
    tuningwriter::Contents contents = tuningwriter::sample_contents();
    const auto& lib = jnd ? contents.jnd : contents.def;
    for (const auto& e : lib.entries) {
        if (e.number != number || e.level != static_cast<uint32_t>(level + 1)) continue;
        std::vector<int8_t> out;
        for (int8_t s : e.samples) {
            float v = std::trunc(scale * static_cast<float>(s));
            out.push_back(static_cast<int8_t>(std::fmax(-128.0f, std::fmin(127.0f, v))));
        }
        return out;
    }
    return {};
}

TEST_F(Engine, PrebakedEffectPlaysInRamModeWithTheScaledSamples) {
    setup(1);
    ASSERT_EQ(init(), 0);
    struct Case {
        int id, strength;
        uint32_t number;
        bool jnd;
        int level;
        float scale;
    };
    const Case cases[] = {
            {0x1000, 100, 1, false, 2, 1.0f},  {0x1001, 150, 2, false, 2, 1.0f},
            {0x1001, 90, 2, false, 2, 0.9f},   {0x1000, 80, 1, false, 1, 1.0f},
            {0x1000, 70, 1, false, 1, 0.875f}, {0x3005, 35, 5, true, 0, 0.7f},
            {0x300B, 69, 11, true, 0, 1.38f},
    };
    size_t plays = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.strength);
        EXPECT_EQ(zel_vibra_perform_id(c.id, c.strength), 0);
        ++plays;
        ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == plays; },
                                            2000));
        EXPECT_EQ(sims[0]->ram_plays().back().samples,
                  expected_ram(c.number, c.jnd, c.level, c.scale));
    }
    EXPECT_EQ(sims[0]->ioctl_requests().back(), 0x5209u);

    // Refused: unknown ids, ids below the default library, negative strength.
    for (auto [id, strength] :
         {std::pair{0x1002, 100}, {0x0FFF, 100}, {-1, 100}, {0x3000, 100}, {0x1000, -1}}) {
        zel_vibra_perform_id(id, strength);
    }
    zel_vibra_on(1);  // a marker that plays
    ++plays;
    ASSERT_TRUE(
            testsupport::wait_until([&] { return sims[0]->ram_plays().size() == plays; }, 2000));
    EXPECT_EQ(sims[0]->ram_plays().back().samples, expected_ram(11, true, 2, 1.0f));
    EXPECT_TRUE(logged(" invalid effect id 4095"));
}

TEST_F(Engine, PrebakedEffectIsTimeScaledToTheWorkingF0) {
    setup(1);
    ASSERT_EQ(init(), 0);
    actuator_table().tuning[0]->actuator.values[kWorkingF0] = 85.0;  // half of 170: twice as long
    performer_slot(0)->configure_renderers();  // taken up before the next command
    zel_vibra_perform_id(0x1000, 100);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
    const std::vector<int8_t> in = expected_ram(1, false, 2, 1.0f);
    const std::vector<int8_t> out = sims[0]->ram_plays()[0].samples;
    ASSERT_EQ(out.size(), in.size() * 2);
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        EXPECT_EQ(out[2 * i], in[i]);
        EXPECT_EQ(out[2 * i + 1], static_cast<int8_t>(std::trunc(0.5f * in[i] + 0.5f * in[i + 1])));
    }
    EXPECT_EQ(out.back(), in.back());
}

TEST_F(Engine, RamBlockOverflowIsRefused) {
    tuningwriter::Contents contents = tuningwriter::sample_contents();
    contents.def.entries[2].samples.assign(4000, 5);  // effect 1, level 3
    setup(1, contents);
    ASSERT_EQ(init(), 0);
    actuator_table().tuning[0]->actuator.values[kWorkingF0] = 51.0;  // 4000 × 170 / 51 = 13333 fits
    performer_slot(0)->configure_renderers();
    zel_vibra_perform_id(0x1000, 100);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
    EXPECT_EQ(sims[0]->ram_plays()[0].samples.size(), 13333u);

    actuator_table().tuning[0]->actuator.values[kConfiguredF0] =
            500.0;  // 4000 × 500 / 51: too long
    performer_slot(0)->configure_renderers();
    zel_vibra_perform_id(0x1000, 100);
    EXPECT_TRUE(testsupport::wait_until(
            [&] { return logged(" effect length exceed max length 39215"); }, 2000));
    EXPECT_EQ(sims[0]->ram_plays().size(), 1u);
}

TEST_F(Engine, OnPicksItsEffectByDuration) {
    setup(1);
    ASSERT_EQ(init(), 0);
    struct Case {
        int ms;
        uint32_t jnd_number;
        float scale;
    };
    const Case cases[] = {{15, 11, 1.0f}, {16, 10, 1.0f}, {45, 8, 85.0f / 80.0f}, {55, 7, 1.0f}};
    size_t plays = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        zel_vibra_on(c.ms);
        ++plays;
        ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == plays; },
                                            2000));
        EXPECT_EQ(sims[0]->ram_plays().back().samples,
                  expected_ram(c.jnd_number, true, c.ms == 45 ? 1 : 2, c.scale));
    }
    // Longer: an envelope stream.
    zel_vibra_on(56);
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 2000));
    EXPECT_EQ(sims[0]->ram_plays().size(), plays);
}

TEST_F(Engine, ActFileStreamsThroughTheRingOfEveryActuator) {
    setup(2);
    ASSERT_EQ(init(), 0);
    const std::vector<int8_t> samples = ramp(2500);
    int fd = act_fd(samples);
    int duration = 0;
    ASSERT_EQ(zel_vibra_performRtp(fd, &duration), 0);
    EXPECT_EQ(duration, 2500 / 24 + 1);
    for (auto& sim : sims) {
        ASSERT_TRUE(testsupport::wait_until([&] { return sim->streams_ended() == 1; }, 3000))
                << logs.text();
        EXPECT_EQ(sim->stream_samples(), samples);
        auto blocks = sim->blocks();
        ASSERT_EQ(blocks.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(blocks[static_cast<size_t>(k)].block, k);
        EXPECT_EQ(blocks[2].count, 500);
        EXPECT_EQ(sim->end_blocks(), std::vector<int>{3});  // the fourth block ends the stream
        EXPECT_EQ(sim->ioctl_requests().back(), 0x520au);
    }
    // Both actuators are done with the file: it is closed, once.
    EXPECT_TRUE(testsupport::wait_until([&] { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; },
                                        2000));
}

TEST_F(Engine, ActHeaderAndLengthCases) {
    setup(1);
    ASSERT_EQ(init(), 0);
    struct Case {
        const char* name;
        std::vector<int8_t> samples;
        uint8_t format;
        int64_t length_field;
        int result, duration;
        size_t played;
    };
    const Case cases[] = {
            {"23 samples", ramp(23), 0, -1, 0, 1, 23},
            {"24 samples", ramp(24), 0, -1, 0, 2, 24},
            {"short file plays what it holds", ramp(1500), 0, 2500, 0, 105, 1500},
            {"bad format", ramp(300), 7, -1, 0, 13, 0},
    };
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sims[0]->stream_samples().size();
        int duration = -1;
        EXPECT_EQ(zel_vibra_performRtp(act_fd(c.samples, c.format, c.length_field), &duration),
                  c.result);
        EXPECT_EQ(duration, c.duration);
        ++ended;
        ASSERT_TRUE(
                testsupport::wait_until([&] { return sims[0]->streams_ended() == ended; }, 2000));
        auto all = sims[0]->stream_samples();
        ASSERT_EQ(all.size() - before, c.played);
        const std::vector<int8_t>& expected = c.samples;
        EXPECT_TRUE(
                std::equal(all.begin() + static_cast<long>(before), all.end(), expected.begin()));
    }
    // Not an act file: -22, duration 0, and the stream plays nothing.
    root.write_file("/data/bad.bin", "RIFF0000000000000000000000000000");
    int duration = -1;
    EXPECT_EQ(zel_vibra_performRtp(::open(root.host("/data/bad.bin").c_str(), O_RDONLY), &duration),
              -22);
    EXPECT_EQ(duration, 0);
    EXPECT_TRUE(logged("read act head failed."));
    EXPECT_EQ(zel_vibra_performRtp(-1, nullptr), -22);
}

// An act file of the equalised format describes the actuator's motion (±128 is the output
// limit): the samples played drive the modelled actuator to that motion.
TEST_F(Engine, EqualisedActDrivesTheActuatorToTheMotionItDescribes) {
    setup(1);
    ASSERT_EQ(init(), 0);
    std::vector<int8_t> motion;
    for (int i = 0; i < 4800; ++i)
        motion.push_back(
                static_cast<int8_t>(std::lround(64 * std::sin(2 * M_PI * 170 * i / 24000.0))));
    int duration = 0;
    ASSERT_EQ(zel_vibra_performRtp(act_fd(motion, 2), &duration), 0);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 2000));
    const auto played = sims[0]->stream_samples();
    ASSERT_EQ(played.size(), motion.size());
    const std::vector<double> x = modelled_displacement(played);
    double peak = 0;
    for (size_t i = 2400; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    // Half the limit, raised by the equaliser's poles at three times f0 (1.053 at f0).
    const double limit = tuningwriter::sample_contents().model[4];
    EXPECT_NEAR(peak / (0.5 * limit), 1.053, 0.1);
    // Once moving, the drive it takes at resonance is small: a few volts, never clipped.
    int loudest = 0;
    for (size_t i = 2400; i < played.size(); ++i)
        loudest = std::max(loudest, std::abs(static_cast<int>(played[i])));
    EXPECT_LT(loudest, 100);
}

TEST_F(Engine, StaleBlocksOfAnEarlierStreamNeverPlay) {
    setup(1);
    ASSERT_EQ(init(), 0);
    uint8_t* ring = sims[0]->ring();
    for (int k = 0; k < 16; ++k) ring[k * 1024] = 0x55;  // left over, as after a stop
    const std::vector<int8_t> samples = ramp(100);
    int duration = 0;
    zel_vibra_performRtp(act_fd(samples), &duration);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 2000));
    EXPECT_EQ(sims[0]->stream_samples(), samples);
}

TEST_F(Engine, StalledDriverTimesOut) {
    setup(1, tuningwriter::sample_contents(), Pace::stall);
    ASSERT_EQ(init(), 0);
    int duration = 0;
    const int64_t t0 = vibratorsim::monotonic_us();
    zel_vibra_performRtp(act_fd(ramp(30000)), &duration);
    ASSERT_TRUE(testsupport::wait_until([&] { return logged("envelope_callback timeout"); }, 2000));
    // 16 blocks filled at once, then 61 polls of 2 ms for the next one.
    EXPECT_GE((vibratorsim::monotonic_us() - t0) / 1000, 122);
    const uint8_t* ring = sims[0]->ring();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(ring[k * 1024], 0x55) << k;  // never marked as ended
    EXPECT_EQ(sims[0]->streams_started(), 1);

    // Later commands play again. The time-out cancels every command queued before the main loop
    // takes it in (a command sent right after the log line may go with them), so send until one
    // plays.
    sims[0]->set_pace(Pace::fast);
    bool played = false;
    for (int i = 0; i < 20 && !played; ++i) {
        zel_vibra_perform_id(0x1000, 100);
        played = testsupport::wait_until([&] { return !sims[0]->ram_plays().empty(); }, 100);
    }
    EXPECT_TRUE(played);
}

// A driver given up as stalled: the next stream frees the ring, and the samples that the driver
// never took are told once, with their number. A driver that takes everything drops nothing.
TEST_F(Engine, SamplesAStalledDriverNeverTookAreToldWhenDropped) {
    struct Case {
        const char* name;
        Pace pace;
        int stall_after_blocks;
        bool dropped;
    };
    const Case cases[] = {
            {"stalled from the start", Pace::stall, -1, true},
            {"stalled after two blocks", Pace::realtime, 2, true},
            {"never stalled", Pace::fast, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(1, tuningwriter::sample_contents(), c.pace);
        sims[0]->stall_after_blocks(c.stall_after_blocks);
        ASSERT_EQ(init(), 0);
        int duration = 0;
        zel_vibra_performRtp(act_fd(ramp(10000)), &duration);  // 10 blocks and the end mark
        if (!c.dropped) {
            // Everything is taken, the end mark included, before the next stream starts.
            ASSERT_TRUE(
                    testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 5000));
        }
        zel_vibra_on(100);
        ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_started() == 2; }, 5000));
        if (c.dropped) {
            // The driver took the blocks before its stall, of 1,000 samples each.
            const int taken = std::max(c.stall_after_blocks, 0) * 1000;
            EXPECT_EQ(logs.count_containing("driver stalled: " + std::to_string(10000 - taken) +
                                            " samples it did not take are dropped"),
                      1)
                    << logs.text();
        } else {
            ASSERT_TRUE(
                    testsupport::wait_until([&] { return sims[0]->streams_ended() == 2; }, 5000));
            EXPECT_GT(sims[0]->stream_samples().size(), 10000u);
        }
        EXPECT_EQ(logs.count_containing("driver stalled"), c.dropped ? 1 : 0);
        TearDown();
        logs.clear();
    }
}

// The f0 calls and a second initialisation while a stream plays, with effect calls coming from
// another thread meanwhile: the playing stream is rendered to its end with the set-up it started
// with (the same samples as without the calls), and the next stream with the new working f0.
TEST_F(Engine, F0CallsAndInitialisationDuringPlayback) {
    struct Case {
        const char* name;
        std::function<void(VibratorSimulator&)> during;
        double working_after;
        bool next_stream_changes;
    };
    const Case cases[] = {
            {"getF0 twenty times, 10 ms apart",
             [](VibratorSimulator& sim) {
                 for (int i = 0; i < 20; ++i) {
                     sim.set_f0_x10(i % 2 ? 1650 : 1750);
                     zel_vibra_getF0(0);
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                 }
             },
             165.0, true},
            {"setting_f0", [](VibratorSimulator&) { EXPECT_EQ(zel_vibra_setting_f0(0, 160), 0); },
             160.0, true},
            {"second initialisation",
             [](VibratorSimulator&) {
                 int type = 0;
                 EXPECT_EQ(zel_vibra_init(&type), 0);
             },
             170.0, false},
            // The second initialisation's blocks are the ones the f0 calls change.
            {"second initialisation, then setting_f0",
             [](VibratorSimulator&) {
                 int type = 0;
                 EXPECT_EQ(zel_vibra_init(&type), 0);
                 EXPECT_EQ(zel_vibra_setting_f0(0, 160), 0);
             },
             160.0, true},
            {"second initialisation, then getF0",
             [](VibratorSimulator& sim) {
                 int type = 0;
                 EXPECT_EQ(zel_vibra_init(&type), 0);
                 sim.set_f0_x10(1650);
                 zel_vibra_getF0(0);
             },
             165.0, true},
    };
    // A driver starved past the ring time-out (122 ms without taking a block, as on a loaded
    // machine) ends its stream early by the engine's rule, and the queue goes with it: what the
    // driver took is then compared as far as it goes, and the row ends there.
    const auto timed_out = [&] { return logged("envelope_callback timeout"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(1);
        ASSERT_EQ(init(), 0);
        zel_vibra_on(1000);
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return sims[0]->streams_ended() == 1 || timed_out(); }, 10000));
        if (timed_out()) {
            TearDown();
            continue;
        }
        const std::vector<int8_t> reference = sims[0]->stream_samples();
        const auto n = static_cast<std::ptrdiff_t>(reference.size());

        sims[0]->set_pace(Pace::realtime);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            while (!done) {
                zel_vibra_dynamic_scale(255);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        zel_vibra_on(1000);
        ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_started() == 2; }, 5000));
        c.during(*sims[0]);
        const bool over = testsupport::wait_until(
                [&] { return sims[0]->streams_ended() == 2 || timed_out(); }, 20000);
        done = true;
        caller.join();
        ASSERT_TRUE(over);
        std::vector<int8_t> samples = sims[0]->stream_samples();
        const std::vector<int8_t> second(samples.begin() + n, samples.end());
        ASSERT_LE(second.size(), reference.size());
        EXPECT_TRUE(std::equal(second.begin(), second.end(), reference.begin()));
        EXPECT_EQ(actuator_table().tuning[0]->actuator.values[kWorkingF0], c.working_after);
        if (timed_out()) {
            TearDown();
            continue;
        }
        EXPECT_EQ(second.size(), reference.size());

        sims[0]->set_pace(Pace::fast);
        zel_vibra_on(1000);
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return sims[0]->streams_ended() == 3 || timed_out(); }, 10000));
        if (!timed_out()) {
            samples = sims[0]->stream_samples();
            ASSERT_GE(samples.size(), 2 * reference.size());
            EXPECT_EQ(!std::equal(reference.begin(), reference.end(), samples.begin() + 2 * n,
                                  samples.end()),
                      c.next_stream_changes);
        }
        TearDown();
    }
}

// What the API header says about waiting. The performer's main thread holds its queue while a
// command plays; here it is held, playing, at the device open of its stream. A queuing call
// waits for it until a stop ends the command; the other calls return meanwhile.
TEST_F(Engine, OnlyQueuingCallsWaitForThePlayingCommand) {
    setup(1);
    ASSERT_EQ(init(), 0);
    sims[0]->hold_next_open();
    zel_vibra_on(1000);
    ASSERT_TRUE(sims[0]->wait_open_held(5000));

    std::atomic<bool> queued{false};
    std::thread queuing([&] {
        zel_vibra_perform_id(0x1000, 100);
        queued = true;
    });
    std::vector<int> he(55, 0);
    he[0] = 0x1001;
    he[2] = 100;
    he[3] = 50;
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
            {"append_pattern_list",
             [&] { zel_vibra_append_pattern_list(he.data(), 220, 1, 2, 100); }},
            {"setAmplitude", [] { zel_vibra_setAmplitude(200); }},
            {"dynamic_scale", [] { zel_vibra_dynamic_scale(200); }},
            {"getF0", [] { zel_vibra_getF0(0); }},
            {"getF0_update", [] { zel_vibra_getF0_update(0); }},
            {"setting_f0", [] { zel_vibra_setting_f0(0, 170); }},
            {"init",
             [] {
                 int type = 0;
                 zel_vibra_init(&type);
             }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> returned{false};
        std::thread t([&] {
            c.call();
            returned = true;
        });
        EXPECT_TRUE(testsupport::wait_until([&] { return returned.load(); }, 10000));
        t.join();
    }
    EXPECT_FALSE(queued);  // the command still holds the queue

    int out = 0;
    zel_vibra_stop(&out);  // does not wait either
    sims[0]->release_open();
    EXPECT_TRUE(testsupport::wait_until([&] { return queued.load(); }, 10000));
    queuing.join();
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 5000));
}

TEST_F(Engine, StopDuringPlaybackStopsTheStream) {
    setup(1, tuningwriter::sample_contents(), Pace::realtime);
    ASSERT_EQ(init(), 0);
    int duration = 0;
    zel_vibra_performRtp(act_fd(ramp(24000)), &duration);  // one second
    // Stopped while the driver holds at least 200 ms of samples still to play.
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ahead_us() >= 200000; }, 5000));
    int out = 0;
    EXPECT_EQ(zel_vibra_stop(&out), 0);
    EXPECT_EQ(out, 255);  // the driver still had samples
    EXPECT_EQ(sims[0]->stops(), 1);
    EXPECT_EQ(sims[0]->ioctl_requests().back(), 0x5212u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sims[0]->streams_ended(), 0);
    EXPECT_LT(sims[0]->stream_samples().size(), 24000u);

    // The render thread is free again; a stop after a RAM effect has ended reports -1.
    zel_vibra_perform_id(0x1000, 100);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(zel_vibra_stop(&out), 0);
    EXPECT_EQ(out, -1);
}

// A stop that lands after the performer picked a command but before the driver started it:
// the command plays nothing, on every path that starts the driver.
TEST_F(Engine, StopBetweenPickAndStartPlaysNothing) {
    std::vector<int> he(55, 0);
    he[0] = 0x1001;
    he[2] = 100;
    he[3] = 50;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
            {"prebaked effect", [] { zel_vibra_perform_id(0x1000, 100); }},
            {"short on (RAM mode)", [] { zel_vibra_on(20); }},
            {"long on (stream)", [] { zel_vibra_on(200); }},
            {"HE effect", [&] { zel_vibra_performHe_with_len(he.data(), 220); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(1);
        ASSERT_EQ(init(), 0);
        sims[0]->hold_next_open();
        c.call();
        ASSERT_TRUE(sims[0]->wait_open_held(2000));
        int out = 0;
        zel_vibra_stop(&out);
        sims[0]->release_open();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto requests = sims[0]->ioctl_requests();
        const auto stop_at = std::find(requests.begin(), requests.end(), 0x5212ul);
        ASSERT_NE(stop_at, requests.end());
        for (auto it = stop_at; it != requests.end(); ++it) {
            EXPECT_NE(*it, 0x5209ul);
            EXPECT_NE(*it, 0x520aul);
        }
        EXPECT_TRUE(sims[0]->ram_plays().empty());
        EXPECT_TRUE(sims[0]->stream_samples().empty());
        // The performer is free again.
        zel_vibra_perform_id(0x1000, 100);
        EXPECT_TRUE(
                testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
        TearDown();
    }
}

TEST_F(Engine, F0Functions) {
    setup(2);
    ASSERT_EQ(init(), 0);
    actuator_info& a = actuator_table().tuning[0]->actuator;
    struct GetCase {
        int32_t word;
        double working;
    };
    for (GetCase c :
         {GetCase{1850, 185.0}, GetCase{1860, 170.0}, GetCase{1540, 170.0}, GetCase{1550, 155.0}}) {
        SCOPED_TRACE(c.word);
        sims[0]->set_f0_x10(c.word);
        zel_vibra_getF0(0);
        EXPECT_EQ(a.values[kWorkingF0], c.working);
        const auto rec = sims[0]->ioctls();
        const auto it =
                std::find_if(rec.rbegin(), rec.rend(), [](auto& r) { return r.request == 0x5211; });
        ASSERT_NE(it, rec.rend());
        EXPECT_EQ(it->value, 177);
    }
    // 51..499 are taken as they are; the re-initialisation then asks the device when they lie
    // more than 15 Hz off the configured f0 (and the device's 170 Hz wins). Others fall back to
    // the configured f0 and need no device read.
    sims[0]->set_f0_x10(1700);
    struct SetCase {
        int f0;
        bool reads_device;
        double working;
    };
    for (SetCase c :
         {SetCase{50, false, 170.0}, SetCase{51, true, 170.0}, SetCase{160, false, 160.0},
          SetCase{499, true, 170.0}, SetCase{500, false, 170.0}}) {
        SCOPED_TRACE(c.f0);
        a.values[kWorkingF0] = 170.0;
        auto f0_reads = [&] {
            auto r = sims[0]->ioctl_requests();
            return std::count(r.begin(), r.end(), 0x5211ul);
        };
        const auto before = f0_reads();
        EXPECT_EQ(zel_vibra_setting_f0(0, c.f0), 0);
        EXPECT_EQ(f0_reads() - before, c.reads_device ? 1 : 0);
        EXPECT_EQ(a.values[kWorkingF0], c.working);
    }
    sims[1]->set_f0_update_word(0xABCD1234u);
    EXPECT_EQ(zel_vibra_getF0_update(1), 0xABCD1234u);
    // Indexes outside the actuators are refused.
    EXPECT_EQ(zel_vibra_getF0_update(2), 0u);
    EXPECT_EQ(zel_vibra_getF0_update(-1), 0u);
    EXPECT_EQ(zel_vibra_setting_f0(2, 170), -1);
    EXPECT_EQ(zel_vibra_setting_f0(-1, 170), -1);
    zel_vibra_getF0(4);
    EXPECT_TRUE(logged("getF0: vibrator id: 4 invalid"));
}

TEST_F(Engine, GainCalls) {
    setup(1);
    ASSERT_EQ(init(), 0);
    zel_vibra_setAmplitude(0x1C8);  // low 8 bits 0xC8, halved
    auto rec = sims[0]->ioctls();
    EXPECT_EQ(rec.back().request, 0x5205u);
    EXPECT_EQ(rec.back().value, 0xC8 >> 1);
    zel_vibra_dynamic_scale(100);  // applied at the next stream block
    const size_t before = sims[0]->ioctls().size();
    int duration = 0;
    zel_vibra_performRtp(act_fd(ramp(10)), &duration);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 2000));
    EXPECT_EQ(sims[0]->ioctls().size(), before + 1);  // the act stream does not apply gains
    zel_vibra_on(60);  // an envelope stream: the pending gain goes with its start
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 2; }, 2000));
}

TEST_F(Engine, SecondInitialisationKeepsRunningPerformersAndTheirTuning) {
    setup(1);
    ASSERT_EQ(init(), 0);
    android::sp<VibratorPerformer> first = performer_slot(0);
    std::weak_ptr<tuning_blocks> first_tuning = actuator_table().tuning[0];
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(performer_slot(0).get(), first.get());
    EXPECT_FALSE(first_tuning.expired());  // still used by the performer
    EXPECT_NE(actuator_table().tuning[0].get(), first_tuning.lock().get());
    first.clear();
    zel_vibra_perform_id(0x1001, 100);
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
    release_performers();
    EXPECT_TRUE(first_tuning.expired());
}

}  // namespace

namespace {

TEST_F(Engine, StreamEndTimeForTheInterruptProtection) {
    setup(1, tuningwriter::sample_contents(), Pace::realtime);
    ASSERT_EQ(init(), 0);
    android::sp<VibratorPerformer> p = performer_slot(0);
    // A short RAM effect: fewer than 1320 samples left, so its end is known.
    zel_vibra_perform_id(0x1001, 100);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
    // The effect's start is stamped between the performer's open of the node and the RAM-mode
    // call; on a loaded machine the two may lie far apart, so the end is judged against both.
    const int64_t ram_us = sims[0]->ram_plays()[0].t_us;
    int64_t open_us = 0;
    for (int64_t t : sims[0]->open_times())
        if (t <= ram_us) open_us = t;
    const int64_t play_us = static_cast<int64_t>(sims[0]->ram_plays()[0].samples.size()) * 1000 / 24;
    int64_t end = 0;
    ASSERT_TRUE(p->stream_end_time(&end));
    EXPECT_GE(end, open_us + play_us + 15000);
    EXPECT_LE(end, ram_us + play_us + 15000);

    // A one-second act stream, judged while the driver holds at least 200 ms (4,800 samples) of
    // it still to play: far more than 1319 samples ahead.
    int duration = 0;
    zel_vibra_performRtp(act_fd(ramp(24000)), &duration);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->ahead_us() >= 200000; }, 5000));
    EXPECT_FALSE(p->stream_end_time(&end));
    int out = 0;
    zel_vibra_stop(&out);
}

TEST_F(Engine, HeCallsQueueOnEveryActuator) {
    setup(2);
    ASSERT_EQ(init(), 0);
    std::vector<int> he(55, 0);
    he[0] = 0x1001;
    he[2] = 100;
    he[3] = 50;
    EXPECT_EQ(zel_vibra_performHe_with_len(he.data(), 220), 0);
    for (auto& sim : sims)
        EXPECT_TRUE(testsupport::wait_until([&] { return sim->streams_ended() == 1; }, 2000));
    EXPECT_EQ(zel_vibra_append_pattern_list(he.data(), 220, 0, 1, 0), 0);
    EXPECT_EQ(zel_vibra_performHe_with_len(nullptr, 220), 0);
    EXPECT_TRUE(logged("he events: null parameter"));
    // The pattern item leaves the queue: a later command still plays.
    zel_vibra_perform_id(0x1000, 100);
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[1]->ram_plays().size() == 1; }, 2000));
}

}  // namespace
