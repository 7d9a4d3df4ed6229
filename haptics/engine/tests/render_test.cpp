// Rendering against the simulated vibrator driver: HE blocks, mixing, envelopes and pattern
// lists, and the conversion of HE records.
#include "actuator_table.h"
#include "filters.h"
#include "he_event.h"
#include "haptics_rig.h"
#include "renderer.h"
#include "tuning_writer.h"
#include "zel_vibra.h"

#include <child_process.h>
#include <cutils/properties.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quavrel;
using vibratorsim::Pace;
using vibratorsim::VibratorSimulator;

namespace {

// One HE record: 55 words.
struct Record {
    std::vector<int> w = std::vector<int>(55, 0);
};

Record transient(int time_ms, int intensity, int frequency, int target = 0) {
    Record r;
    r.w[0] = 0x1001;
    r.w[1] = time_ms;
    r.w[2] = intensity;
    r.w[3] = frequency;
    r.w[5] = target;
    return r;
}

Record continuous(int time_ms, int intensity, int frequency,
                  const std::vector<std::array<int, 3>>& points) {
    Record r;
    r.w[0] = 0x1000;
    r.w[1] = time_ms;
    r.w[2] = intensity;
    r.w[3] = frequency;
    r.w[6] = static_cast<int>(points.size());
    for (size_t j = 0; j < points.size(); ++j)
        for (int k = 0; k < 3; ++k)
            r.w[7 + 3 * j + static_cast<size_t>(k)] = points[j][static_cast<size_t>(k)];
    return r;
}

std::vector<int> records(const std::vector<Record>& rs) {
    std::vector<int> out;
    for (const auto& r : rs) out.insert(out.end(), r.w.begin(), r.w.end());
    return out;
}

// A JND effect of the sample tuning at full strength (level 3), as the stream plays it.
std::vector<int8_t> jnd_effect(uint32_t number) {
    for (const auto& e : tuningwriter::sample_contents().jnd.entries)
        if (e.number == number && e.level == 3) return e.samples;
    return {};
}

size_t padded(size_t samples) {
    return (samples + 23) / 24 * 24;
}

class Render : public HapticsRig {
  protected:
    bool ended(int n, int sim = 0, int ms = 3000) {
        return testsupport::wait_until(
                [&] { return sims[static_cast<size_t>(sim)]->streams_ended() >= n; }, ms);
    }
};

TEST_F(Render, PrebakedTransientsPlayInTheStreamAtTheirTimes) {
    start(1, Pace::fast);
    // Intensity 100 at frequency 50: effect 0x3007 at strength 100; a second one at 40 ms with
    // frequency 90 (0x300B).
    const auto he = records({transient(0, 100, 50), transient(40, 100, 90)});
    zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * 4));
    ASSERT_TRUE(ended(1));
    const auto a = jnd_effect(7), b = jnd_effect(11);
    std::vector<int8_t> expected(40 * 24 + padded(b.size()), 0);
    std::copy(a.begin(), a.end(), expected.begin());
    std::copy(b.begin(), b.end(), expected.begin() + 40 * 24);
    EXPECT_EQ(sims[0]->stream_samples(), expected);
    EXPECT_EQ(sims[0]->streams_started(), 1);
}

TEST_F(Render, OverlappingEventsAreMixedAndClipped) {
    start(1, Pace::fast);
    const auto a = jnd_effect(11), b = jnd_effect(10);  // 414 and 404 samples
    struct Case {
        const char* name;
        std::vector<Record> events;
        size_t b_at;  // start of the second effect heard, in samples
    };
    const Case cases[] = {
            {"two events 10 ms apart", {transient(0, 100, 90), transient(10, 100, 80)}, 240},
            // Three events sound at 10 ms: the one starting at 5 ms is dropped.
            {"three at one instant",
             {transient(0, 100, 90), transient(5, 100, 10), transient(10, 100, 80)},
             240},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sims[0]->stream_samples().size();
        const auto he = records(c.events);
        zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * 4));
        ASSERT_TRUE(ended(++n));
        std::vector<int> sum(c.b_at + padded(b.size()), 0);
        for (size_t i = 0; i < a.size(); ++i) sum[i] += a[i];
        for (size_t i = 0; i < b.size(); ++i) sum[c.b_at + i] += b[i];
        std::vector<int8_t> expected;
        for (int v : sum) expected.push_back(static_cast<int8_t>(std::clamp(v, -128, 127)));
        const auto all = sims[0]->stream_samples();
        EXPECT_EQ(std::vector<int8_t>(all.begin() + static_cast<long>(before), all.end()),
                  expected);
    }
    // The sums really do clip.
    int clipped = 0;
    for (size_t i = 240; i < a.size(); ++i) clipped += std::abs(a[i] + b[i - 240]) > 127;
    EXPECT_GT(clipped, 0);
}

// The sample tuning's actuator model and amplitude table.
void fill_sample_actuator(tuning_blocks& t) {
    const auto c = tuningwriter::sample_contents();
    for (int i = 0; i < 11; ++i) t.actuator.values[i] = c.model[i];
    for (size_t k = 0; k < c.amplitude_table.size(); ++k)
        t.actuator.values[179 + k] = c.amplitude_table[k];
    t.actuator.valid = 1;
}

// FNV-1a over a run of samples with its length folded in.
uint64_t digest(const int8_t* s, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= 1099511628211ull;
    }
    return h ^ n;
}

// The rendered streams of a set of effects, sample for sample as they were recorded when the
// renderer was last changed on purpose: a faster renderer must not change one sample. A change
// that is meant to alter the output records the new digests here.
TEST_F(Render, StreamsAreTheRecordedOnes) {
    start(1, Pace::fast);
    std::vector<Record> item;
    for (int k = 0; k < 4; ++k) item.push_back(transient(k * 20, 90, 20 + 15 * k));
    item.push_back(continuous(82, 100, 50, {{0, 0, 0}, {4, 100, 0}, {12, 100, 20}, {16, 0, 0}}));
    const auto dense = records(item);
    const auto two_mixed = records({continuous(0, 100, 50,
                                               {{0, 0, 0},
                                                {100, 100, 0},
                                                {400, 90, 20},
                                                {700, 80, 40},
                                                {900, 60, 0},
                                                {1000, 0, 0}}),
                                    continuous(200, 80, 30,
                                               {{0, 0, 0},
                                                {80, 100, 0},
                                                {300, 80, 10},
                                                {500, 70, 0},
                                                {700, 50, 0},
                                                {800, 0, 0}})});
    // A continuous event under prebaked ones, and a four-point event mixed with a long one
    // whose frequency sweeps.
    const auto under =
            records({transient(0, 100, 90),
                     continuous(5, 90, 60, {{0, 0, 0}, {20, 100, 30}, {60, 70, 60}, {90, 0, 0}}),
                     transient(50, 80, 40)});
    const auto sweep = records(
            {continuous(
                     0, 100, 0,
                     {{0, 0, 120}, {40, 100, 220}, {150, 50, 400}, {260, 90, 80}, {300, 0, 300}}),
             continuous(30, 100, 50, {{0, 0, 0}, {10, 100, 0}, {40, 100, 0}, {50, 0, 0}})});
    const auto he = [](const std::vector<int>& r) {
        return [r] { zel_vibra_performHe_with_len(r.data(), static_cast<int>(r.size() * 4)); };
    };
    const auto envelope = [](std::array<int, 12> e) {
        return [e] { zel_vibra_performEnvelope(e.data(), false); };
    };
    struct Case {
        const char* name;
        std::function<void()> play;
        uint64_t expected;
    };
    const Case cases[] = {
            {"long envelope", envelope({0, 0, 0, 100, 100, 0, 900, 80, 0, 1000, 0, 0}),
             12697806940404251318u},
            {"short envelope", envelope({0, 0, 0, 3, 100, 0, 6, 100, 0, 10, 0, 0}),
             11748954911165150715u},
            {"middle envelope", envelope({0, 0, 0, 10, 80, 150, 20, 60, 200, 30, 0, 0}),
             15750630731441281093u},
            {"overdriven sweep", envelope({0, 0, 100, 50, 100, 200, 300, 70, 300, 400, 0, 150}),
             9763708538870794822u},
            {"dense pattern list",
             [&] {
                 for (int i = 0; i < 10; ++i)
                     zel_vibra_append_pattern_list(dense.data(), static_cast<int>(dense.size() * 4),
                                                   i, 10, i * 100);
             },
             1026619442468766561u},
            {"two mixed events", he(two_mixed), 8788794731801305964u},
            {"continuous under prebaked", he(under), 784946223868155050u},
            {"sweep mixed", he(sweep), 11230831274645333592u},
            {"prebaked", he(records({transient(0, 100, 50), transient(40, 100, 90)})),
             4855299609844076419u},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sims[0]->stream_samples().size();
        c.play();
        ASSERT_TRUE(ended(++n, 0, 10000));
        const auto all = sims[0]->stream_samples();
        ASSERT_GT(all.size(), before);
        EXPECT_EQ(digest(all.data() + before, all.size() - before), c.expected);
    }
    // Act samples, plain and equalised.
    tuning_blocks t;
    fill_sample_actuator(t);
    DispEqualiza r;
    ASSERT_EQ(r.configure(&t.actuator), 0);
    std::vector<int8_t> act(2500);
    for (size_t i = 0; i < act.size(); ++i)
        act[i] = static_cast<int8_t>(std::lround(127.0 * std::sin(2 * M_PI * 170.0 * i / 24000.0)));
    std::vector<int8_t> plain = act, equalised = act;
    r.convert_act(plain.data(), static_cast<int>(plain.size()));
    r.convert_act_equalised(equalised.data(), static_cast<int>(equalised.size()));
    EXPECT_EQ(digest(plain.data(), plain.size()), 14847325132057749073u);
    EXPECT_EQ(digest(equalised.data(), equalised.size()), 4315408135869314710u);
}

TEST_F(Render, EventsOfOtherActuatorsAndEmptyBlocks) {
    start(2, Pace::fast);
    const auto he = records({transient(0, 100, 50, 2)});  // actuator 1 only
    zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * 4));
    ASSERT_TRUE(ended(1, 0));
    ASSERT_TRUE(ended(1, 1));
    EXPECT_TRUE(sims[0]->stream_samples().empty());
    EXPECT_EQ(sims[1]->stream_samples().size(), padded(jnd_effect(7).size()));
    // A block whose first record is of neither type: a stream with no samples.
    Record bad;
    bad.w[0] = 7;
    zel_vibra_performHe_with_len(bad.w.data(), 220);
    ASSERT_TRUE(ended(2, 0));
    EXPECT_TRUE(sims[0]->stream_samples().empty());
}

// Peak |sample| over each window of one period at 170 Hz.
std::vector<std::pair<size_t, int>> peaks(const std::vector<int8_t>& s, size_t from, size_t to) {
    std::vector<std::pair<size_t, int>> out;
    for (size_t w = from; w + 141 <= to; w += 141) {
        int p = 0;
        for (size_t i = w; i < w + 141; ++i) p = std::max(p, std::abs(static_cast<int>(s[i])));
        out.push_back({w + 70, p});
    }
    return out;
}

// Peak |displacement| over one period at 170 Hz around sample `at`.
double displacement_peak(const std::vector<double>& x, size_t at) {
    double p = 0;
    for (size_t i = at - 70; i < at + 71; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

TEST_F(Render, EnvelopeDrivesTheModelledActuatorWithinItsLimit) {
    start(1, Pace::fast);
    // At f0, where the drive is limited: attack to 50 ms at full intensity, down to half at
    // 250 ms, released by 300 ms.
    const int env[12] = {0, 0, 170, 50, 100, 170, 250, 50, 170, 300, 0, 170};
    zel_vibra_performEnvelope(env, false);
    ASSERT_TRUE(ended(1));
    const auto s = sims[0]->stream_samples();
    ASSERT_EQ(s.size(), 300u * 24);
    const std::vector<double> x = modelled_displacement(s);
    const double limit = tuningwriter::sample_contents().model[4];
    double top = 0;
    for (double v : x) top = std::max(top, std::fabs(v));
    EXPECT_LE(top, 1.1 * limit);  // the output limit holds on the actuator itself
    EXPECT_GE(top, 0.8 * limit);  // and full intensity reaches it
    // The motion follows the envelope: at the limit after the attack, half of it at 250 ms.
    const double full = displacement_peak(x, 60 * 24), half = displacement_peak(x, 245 * 24);
    EXPECT_GE(full, 0.85 * limit);
    EXPECT_NEAR(half / full, 0.53, 0.08);
    // The attack rises from silence, the release decays to exactly 0.
    EXPECT_LT(displacement_peak(x, 71), 0.5 * limit);
    EXPECT_EQ(s.back(), 0);
    EXPECT_LT(displacement_peak(x, s.size() - 72), 0.2 * limit);
}

TEST_F(Render, EnvelopeLengthByCategory) {
    start(1, Pace::fast, tuningwriter::sample_contents());
    struct Case {
        int total_ms;
        size_t samples;
        size_t shortened_by_at_most;  // an overdriven release ends after the drive pulse
    };
    int n = 0;
    for (Case c : {Case{2, 0, 0}, Case{3, 72, 0}, Case{17, 408, 0}, Case{33, 792, 0},
                   Case{34, 816, 212}, Case{80, 1920, 0}}) {
        SCOPED_TRACE(c.total_ms);
        const size_t before = sims[0]->stream_samples().size();
        const int t = c.total_ms;
        const int env[12] = {0, 0, 0, t / 3, 80, 0, 2 * t / 3, 80, 0, t, 0, 0};
        zel_vibra_performEnvelope(env, false);
        ASSERT_TRUE(ended(++n));
        const auto s = sims[0]->stream_samples();
        EXPECT_LE(s.size() - before, c.samples);
        EXPECT_GE(s.size() - before, c.samples - c.shortened_by_at_most);
        if (c.samples) {
            EXPECT_EQ(s.back(), 0);
        }
    }
    // Decreasing times are refused: an empty stream.
    const size_t before = sims[0]->stream_samples().size();
    const int bad[12] = {0, 0, 0, 40, 80, 0, 20, 80, 0, 60, 0, 0};
    zel_vibra_performEnvelope(bad, false);
    ASSERT_TRUE(ended(++n));
    EXPECT_EQ(sims[0]->stream_samples().size(), before);
}

TEST_F(Render, ContinuousEventLastsUntilItsLastPoint) {
    start(1, Pace::fast, tuningwriter::sample_contents());
    // Six points over 200 ms: the multi-point renderer; then four points over 60 ms.
    const auto he = records(
            {continuous(0, 100, 50,
                        {{0, 0, 0},
                         {30, 100, 0},
                         {80, 80, 0},
                         {120, 60, 0},
                         {160, 60, 0},
                         {200, 0, 0}}),
             continuous(210, 100, 50, {{0, 0, 0}, {10, 100, 0}, {50, 100, 0}, {60, 0, 0}})});
    zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * 4));
    ASSERT_TRUE(ended(1));
    const auto s = sims[0]->stream_samples();
    EXPECT_EQ(s.size(), 270u * 24);
    // Sounding in both events, silent in the gap between them.
    EXPECT_GT(peaks(s, 2400, 2400 + 141)[0].second, 20);
    EXPECT_GT(peaks(s, 210 * 24 + 600, 210 * 24 + 741)[0].second, 20);
    for (size_t i = 200 * 24; i < 210 * 24; ++i) ASSERT_EQ(s[i], 0) << i;
}

TEST_F(Render, PatternPlaysItsItemsAtTheirTimes) {
    start(1, Pace::realtime);
    const auto he = records({transient(0, 100, 50)});
    const auto a = jnd_effect(7);
    // The performer reaches the device only once every item is queued: what is judged below is
    // the performer keeping the driver fed, not how soon this thread queues.
    sims[0]->hold_next_open();
    for (int i = 0; i < 3; ++i)
        zel_vibra_append_pattern_list(he.data(), static_cast<int>(he.size() * 4), i, 3, i * 100);
    ASSERT_TRUE(sims[0]->wait_open_held(3000));
    sims[0]->release_open();
    ASSERT_TRUE(ended(1, 0, 3000));
    EXPECT_EQ(sims[0]->streams_started(), 1);
    const auto s = sims[0]->stream_samples();
    std::vector<int8_t> expected(200 * 24 + padded(a.size()), 0);
    for (int i = 0; i < 3; ++i) std::copy(a.begin(), a.end(), expected.begin() + i * 2400);
    EXPECT_EQ(s, expected);
    // Every item was in the ring by the time the driver came to it: playing at the driver's
    // pace, each item is heard at its time on the timeline.
    EXPECT_EQ(sims[0]->underruns(), 0);
}

TEST_F(Render, PatternListsFollowOneAnother) {
    start(1, Pace::fast);
    std::vector<Record> item;
    for (int k = 0; k < 4; ++k) item.push_back(transient(k * 20, 90, 20 + 15 * k));
    item.push_back(continuous(82, 100, 50, {{0, 0, 0}, {4, 100, 0}, {12, 100, 20}, {16, 0, 0}}));
    const auto he = records(item);
    for (int list = 1; list <= 5; ++list) {
        SCOPED_TRACE(list);
        const size_t before = sims[0]->stream_samples().size();
        for (int i = 0; i < 10; ++i)
            zel_vibra_append_pattern_list(he.data(), static_cast<int>(he.size() * 4), i, 10,
                                          i * 100);
        ASSERT_TRUE(ended(list));
        EXPECT_EQ(sims[0]->streams_started(), list);
        EXPECT_EQ(sims[0]->stream_samples().size() - before, 24u * (900 + 98));
    }
}

// A stream started while the driver still plays the one before: the earlier stream plays out
// and its end is seen, at the driver's own pace, whatever kind of stream it was.
TEST_F(Render, AStreamStartedRightAfterAnotherLetsItPlayOut) {
    start(1, Pace::realtime);
    // 100 ms: 2,400 samples, three ring blocks, most of them still unplayed when the next
    // stream is asked for.
    const auto he = records({continuous(0, 100, 50,
                                        {{0, 0, 0}, {10, 100, 0}, {90, 100, 0}, {100, 0, 0}})});
    const int he_bytes = static_cast<int>(he.size() * 4);
    const auto act = tuningwriter::act_file(std::vector<int8_t>(2400, 20));
    root.write_file("/data/first.act", std::string(act.begin(), act.end()));
    struct Case {
        const char* name;
        std::function<void()> first;
    };
    const Case cases[] = {
            {"HE", [&] { zel_vibra_performHe_with_len(he.data(), he_bytes); }},
            {"pattern list", [&] { zel_vibra_append_pattern_list(he.data(), he_bytes, 0, 1, 0); }},
            {"act stream",
             [&] {
                 int duration = 0;
                 zel_vibra_performRtp(::open(root.host("/data/first.act").c_str(), O_RDONLY),
                                      &duration);
             }},
    };
    int streams = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sims[0]->stream_samples().size();
        c.first();
        zel_vibra_performHe_with_len(he.data(), he_bytes);
        streams += 2;
        ASSERT_TRUE(testsupport::wait_until(
                [&] {
                    return sims[0]->streams_started() == streams &&
                           sims[0]->streams_ended() == streams;
                },
                3000))
                << "started " << sims[0]->streams_started() << ", ended "
                << sims[0]->streams_ended();
        EXPECT_EQ(sims[0]->stream_samples().size() - before, 2u * 2400);
    }
}

// A stream whose writer fell behind still plays out before the next one starts: its end mark,
// written after its samples' time, is waited for while the driver takes the blocks before it.
// The writer is held in a gain change before its first block until 250 ms after the stream's
// start (its 100 ms of samples due by then); the driver plays from 280 ms on.
TEST_F(Render, AStreamWrittenLateStillPlaysOutBeforeTheNext) {
    start(1, Pace::realtime);
    const auto he = records({continuous(0, 100, 50,
                                        {{0, 0, 0}, {10, 100, 0}, {90, 100, 0}, {100, 0, 0}})});
    const int he_bytes = static_cast<int>(he.size() * 4);
    sims[0]->set_start_delay_ms(280);
    sims[0]->hold_next_open();  // the gain set before the stream
    zel_vibra_performHe_with_len(he.data(), he_bytes);
    ASSERT_TRUE(sims[0]->wait_open_held(5000));
    sims[0]->hold_next_open();  // the stream's start
    sims[0]->release_open();
    ASSERT_TRUE(sims[0]->wait_open_held(5000));
    zel_vibra_dynamic_scale(200);  // applied at the first block: one more open
    sims[0]->hold_next_open();
    sims[0]->release_open();
    ASSERT_TRUE(sims[0]->wait_open_held(5000));
    ASSERT_EQ(sims[0]->streams_started(), 1);
    int64_t start_us = 0;
    for (const auto& io : sims[0]->ioctls())
        if (io.request == 0x520a) start_us = io.t_us;
    // The next stream is asked for meanwhile: the call waits until the first has been written.
    std::thread second([&] { zel_vibra_performHe_with_len(he.data(), he_bytes); });
    std::this_thread::sleep_for(
            std::chrono::microseconds(start_us + 250000 - vibratorsim::monotonic_us()));
    sims[0]->release_open();
    second.join();
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return sims[0]->streams_started() == 2 && sims[0]->streams_ended() == 2; },
            5000))
            << "started " << sims[0]->streams_started() << ", ended "
            << sims[0]->streams_ended();
    EXPECT_EQ(sims[0]->stream_samples().size(), 2u * 2400);
}

TEST_F(Render, PatternListWhoseLaterItemsNeverComeEndsItsStream) {
    start(1, Pace::fast);
    const auto he = records({transient(0, 100, 50)});
    // Item 0 of three announced; items 1 and 2 never arrive.
    zel_vibra_append_pattern_list(he.data(), static_cast<int>(he.size() * 4), 0, 3, 0);
    ASSERT_TRUE(ended(1, 0, 2000)) << "the stream stayed open";
    EXPECT_TRUE(testsupport::wait_until([&] { return !performer_slot(0)->playing(); }, 1000));
    EXPECT_EQ(sims[0]->stream_samples().size(), padded(jnd_effect(7).size()));
    // A new list starts a stream of its own.
    zel_vibra_append_pattern_list(he.data(), static_cast<int>(he.size() * 4), 0, 1, 0);
    EXPECT_TRUE(ended(2));
    EXPECT_EQ(sims[0]->streams_started(), 2);
}

TEST_F(Render, StopMidPatternCancelsTheRest) {
    start(1, Pace::realtime);
    const auto he = records({transient(0, 100, 50)});
    // Items 1 s apart: the stop lands inside item 0's second, however late this thread runs.
    for (int i = 0; i < 3; ++i)
        zel_vibra_append_pattern_list(he.data(), static_cast<int>(he.size() * 4), i, 3, i * 1000);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->stream_samples().size() >= 2400; },
                                        3000));
    int out = 0;
    EXPECT_EQ(zel_vibra_stop(&out), 0);
    EXPECT_EQ(sims[0]->ioctl_requests().back(), 0x5212u);
    const size_t at_stop = sims[0]->stream_samples().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LE(sims[0]->stream_samples().size(), at_stop + 1000);  // at most the block in hand
    EXPECT_LT(sims[0]->stream_samples().size(), 1000u * 24);  // item 1 never began
    EXPECT_EQ(sims[0]->streams_started(), 1);
    EXPECT_EQ(sims[0]->ioctl_requests().back(), 0x5212u);
    // The performer plays again afterwards.
    zel_vibra_perform_id(0x1000, 100);
    EXPECT_TRUE(testsupport::wait_until([&] { return sims[0]->ram_plays().size() == 1; }, 2000));
}

TEST_F(Render, CallsAndStopsFromSeveralThreads) {
    start(2, Pace::fast, tuningwriter::sample_contents());
    const auto mixed =
            records({transient(0, 100, 90), transient(5, 100, 80), transient(8, 60, 30)});
    const auto cont =
            records({continuous(0, 100, 50, {{0, 0, 0}, {10, 100, 0}, {40, 100, 0}, {50, 0, 0}}),
                     transient(20, 100, 60)});
    const int env[12] = {0, 0, 0, 10, 100, 0, 30, 80, 0, 40, 0, 0};
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; go && i < 40; ++i) {
                switch ((rng() + static_cast<unsigned>(t)) % 6) {
                    case 0:
                        zel_vibra_performHe_with_len(mixed.data(),
                                                     static_cast<int>(mixed.size() * 4));
                        break;
                    case 1:
                        zel_vibra_performHe_with_len(cont.data(),
                                                     static_cast<int>(cont.size() * 4));
                        break;
                    case 2:
                        zel_vibra_performEnvelope(env, false);
                        break;
                    case 3:
                        zel_vibra_perform_id(0x3003, 80);
                        break;
                    case 4:
                        for (int k = 0; k < 3; ++k)
                            zel_vibra_append_pattern_list(
                                    mixed.data(), static_cast<int>(mixed.size() * 4), k, 3, k * 30);
                        break;
                    default: {
                        int out = 0;
                        zel_vibra_stop(&out);
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    int out = 0;
    zel_vibra_stop(&out);
    // Everything settles: a last effect plays on both actuators.
    const size_t before0 = sims[0]->ram_plays().size(), before1 = sims[1]->ram_plays().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zel_vibra_stop(&out);
    zel_vibra_perform_id(0x1000, 100);
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return sims[0]->ram_plays().size() > before0 &&
                       sims[1]->ram_plays().size() > before1;
            },
            5000));
    go = false;
}

// Conversion of HE records for one actuator.
class Convert : public ::testing::Test {
  protected:
    Convert() {
        tuning.actuator.valid = 1;
        for (int k = 0; k <= 200; ++k) tuning.actuator.values[kFrequencyTable + k] = 100.0 + k;
        tuning.actuator.hi = 150;
        tuning.actuator.freq_coef = 1.0;
        tuning.actuator.jnd_coef = 8.713339000000019;
        conv = {0.14, 10.0};
    }
    he_block convert(const std::vector<int>& he, int length) {
        he_block b;
        std::memset(&b, 0xFF, sizeof b);
        convert_he_events(0, &tuning, &conv, he.data(), length, &b);
        return b;
    }
    tuning_blocks tuning;
    convert_info conv{};
};

TEST_F(Convert, RecordCountsAndTypes) {
    std::vector<Record> sixteen(16, transient(0, 100, 50));
    const auto all = records(sixteen);
    struct Case {
        int length;
        int events;
    };
    for (Case c : {Case{3520, 16}, Case{3740, 0}, Case{219, 0}, Case{220, 1}}) {
        SCOPED_TRACE(c.length);
        std::vector<int> he = all;
        he.resize(std::max<size_t>(he.size(), static_cast<size_t>(c.length / 4 + 1)), 0x1001);
        const he_block b = convert(he, c.length);
        int n = 0;
        while (n < 16 && b.events[n].kind == 1) ++n;
        EXPECT_EQ(n, c.events);
    }
    const he_block b = convert(records({transient(0, 100, 50), continuous(5, 100, 50, {{0, 0, 0}}),
                                        Record{}, transient(9, 1, 1)}),
                               880);
    EXPECT_EQ(b.events[0].kind, 1);
    EXPECT_EQ(b.events[1].kind, 2);
    EXPECT_EQ(b.events[2].kind, -1);
    EXPECT_EQ(b.events[3].kind, -1);
}

TEST_F(Convert, TransientIdsAndStrengths) {
    struct Case {
        int frequency, id;
    };
    for (Case c : {Case{-50, 0x3001}, Case{4, 0x3001}, Case{5, 0x3002}, Case{33, 0x3004},
                   Case{34, 0x3005}, Case{86, 0x300A}, Case{87, 0x300B}, Case{150, 0x300B},
                   Case{151, 0x3000}, Case{-51, 0x3000}})
        EXPECT_EQ(transient_id(c.frequency), c.id) << c.frequency;
    EXPECT_EQ(convert(records({transient(0, 100, 50)}), 220).events[0].strength, 100);
    EXPECT_EQ(convert(records({transient(0, 90, 50)}), 220).events[0].strength, 78);  // 90 / 1.14
    EXPECT_EQ(convert(records({transient(0, 250, 50)}), 220).events[0].strength,
              100);  // clamped first
}

TEST_F(Convert, ContinuousPointFrequenciesAreBounded) {
    const he_block b =
            convert(records({continuous(7, 100, 100,
                                        {{0, 50, 70}, {10, 100, -170}, {20, 100, 0}, {30, 0, 0}})}),
                    220);
    const he_internal_event& e = b.events[0];
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.time_ms, 7);
    EXPECT_EQ(e.point_count, 4);
    EXPECT_EQ(e.points[0][2], 300);  // offset 170 treated as 150
    EXPECT_EQ(e.points[1][2], 100);  // offset -70 treated as -50
    EXPECT_EQ(e.points[2][2], 250);
    EXPECT_EQ(e.points[1][0], 10);
}

// Caller values at the ends of the int range: sums are saturated, never wrapped.
TEST_F(Convert, SumsOfCallerValuesSaturate) {
    const he_block b = convert(
            records({continuous(0, 100, INT32_MAX, {{0, 100, 1}, {10, 100, INT32_MIN}})}), 220);
    EXPECT_EQ(b.events[0].points[0][2], 300);  // INT_MAX + 1 is above 150
    EXPECT_EQ(b.events[0].points[1][2], 149);  // INT_MAX + INT_MIN = -1
    Record cont = continuous(INT32_MAX, 100, 50, {});
    cont.w[4] = 5;
    EXPECT_EQ(pattern_use_time(&tuning.prebak, cont.w.data(), 220), INT32_MAX);
    const Record click = transient(INT32_MAX, 100, 50);
    EXPECT_EQ(pattern_use_time(&tuning.prebak, click.w.data(), 220), INT32_MAX);
}

TEST(Looper, EffectDurationAndPatternUseTime) {
    tuning_blocks t;
    const auto payload = tuningwriter::payload(tuningwriter::sample_contents());
    ASSERT_TRUE(parse_tuning_payload(payload.data(), payload.size(), t));
    t.prebak.valid = 1;  // as the file reader marks an accepted file
    // JND effect 7 at level 3 has 318 samples: trunc(318 × 41.666668 / 1000) + 1.
    EXPECT_EQ(looper_effect_duration(&t.prebak, 0x3007, 100), 14);
    EXPECT_EQ(looper_effect_duration(&t.prebak, 0x3007, 60), 13);  // level 1: 298 samples
    EXPECT_EQ(looper_effect_duration(&t.prebak, 0x3000, 100), 1);  // not found: length 0
    Record last = transient(30, 100, 50);  // strength trunc(sqrt(100) × 10) = 100
    auto he = records({transient(0, 10, 10), last});
    EXPECT_EQ(pattern_use_time(&t.prebak, he.data(), static_cast<int>(he.size() * 4)), 30 + 14);
    Record cont = continuous(10, 100, 50, {});
    cont.w[4] = 50;
    he = records({cont});
    EXPECT_EQ(pattern_use_time(&t.prebak, he.data(), 220), 60);
    Record other;
    EXPECT_EQ(pattern_use_time(&t.prebak, other.w.data(), 220), 0);
}

TEST(Filters, BlocksWithCarriedStateEqualOneRun) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(1000);
    for (double& v : x) v = d(rng);
    std::vector<double> b = {0.2, 0.3, -0.1, 0.05}, a = {2.0, -0.4, 0.1, 0.02};
    std::vector<double> one(1000), parts(1000);
    double s1[3] = {}, s2[3] = {};
    std::vector<double> a1 = a, b1 = b, a2 = a, b2 = b;
    ASSERT_EQ(iir_run(x.data(), one.data(), 1000, a1.data(), b1.data(), 4, s1), 0);
    EXPECT_DOUBLE_EQ(a1[0], 1.0);  // normalised
    int at = 0;
    for (int n : {300, 300, 400}) {
        iir_run(x.data() + at, parts.data() + at, n, a2.data(), b2.data(), 4, s2);
        at += n;
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(one[static_cast<size_t>(i)], parts[static_cast<size_t>(i)], 1e-12) << i;

    const std::vector<double> h = {0.1, 0.2, 0.4, 0.2, 0.1};
    std::vector<double> f1(1000), f2(1000);
    double fs1[4] = {}, fs2[4] = {};
    fir_run(x.data(), f1.data(), 1000, h.data(), 5, fs1);
    at = 0;
    for (int n : {300, 300, 400}) {
        fir_run(x.data() + at, f2.data() + at, n, h.data(), 5, fs2);
        at += n;
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(f1[static_cast<size_t>(i)], f2[static_cast<size_t>(i)], 1e-12) << i;
    // Against the plain convolution.
    for (int i = 4; i < 1000; ++i) {
        double y = 0;
        for (int k = 0; k < 5; ++k) y += h[static_cast<size_t>(k)] * x[static_cast<size_t>(i - k)];
        ASSERT_NEAR(f1[static_cast<size_t>(i)], y, 1e-12);
    }
    const double peak[] = {1, 3, 2, 5, 1};
    EXPECT_EQ(first_peak(peak, 5), 1);
    EXPECT_EQ(first_peak(peak, 2), 0);
}

TEST(Filters, ShortBlocksWithCarriedStateEqualOneRun) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(600);
    for (double& v : x) v = d(rng);
    std::vector<double> b = {0.2, 0.3, -0.1, 0.05}, a = {1.0, -0.4, 0.1, 0.02};
    std::vector<double> one(600), fone(600);
    double s0[3] = {}, f0[20] = {};
    iir_run(x.data(), one.data(), 600, a.data(), b.data(), 4, s0);
    fir_run(x.data(), fone.data(), 600, lowpass_taps(), kLowpassTaps, f0);
    for (int block : {1, 2, 3, 7, 20}) {
        SCOPED_TRACE(block);
        std::vector<double> y(600), fy(600);
        double s[3] = {}, f[20] = {};
        for (int at = 0; at < 600; at += block) {
            const int len = std::min(block, 600 - at);
            iir_run(x.data() + at, y.data() + at, len, a.data(), b.data(), 4, s);
            fir_run(x.data() + at, fy.data() + at, len, lowpass_taps(), kLowpassTaps, f);
        }
        for (size_t i = 0; i < 600; ++i) {
            ASSERT_NEAR(y[i], one[i], 1e-12) << i;
            ASSERT_NEAR(fy[i], fone[i], 1e-12) << i;
        }
    }
}

// The batched runners (int8 conversion four at a time, the low-pass eight outputs at a time in
// pieces of 1024) write exactly n outputs whatever n is against their batch: the bytes after
// the output keep their guard value, and every output is the one-at-a-time result.
TEST(Filters, BatchedRunnersWriteExactlyTheirLength) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-9.0, 9.0);
    constexpr size_t kGuard = 16;
    const double* h = lowpass_taps();
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 17, 23, 999, 1023, 1024, 1025, 2049}) {
        SCOPED_TRACE(n);
        const size_t len = static_cast<size_t>(n);
        std::vector<double> x(len);
        for (double& v : x) v = d(rng);

        std::vector<int8_t> bytes(len + kGuard, int8_t{0x5a});
        DispEqualiza::to_int8(x.data(), bytes.data(), n);
        for (size_t i = 0; i < len; ++i) ASSERT_EQ(bytes[i], DispEqualiza::to_int8(x[i])) << i;
        for (size_t i = len; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x5a) << i;

        constexpr double kMark = 12345.0;
        std::vector<double> y(len + kGuard, kMark);
        double state[kLowpassTaps - 1] = {};
        fir_run(x.data(), y.data(), n, h, kLowpassTaps, state);
        for (size_t i = 0; i < len; ++i) {
            double plain = 0.0;
            for (size_t k = 0; k < kLowpassTaps && k <= i; ++k) plain += h[k] * x[i - k];
            ASSERT_NEAR(y[i], plain, 1e-12) << i;
        }
        for (size_t i = len; i < y.size(); ++i) ASSERT_EQ(y[i], kMark) << i;
    }
}

TEST(Filters, Design) {
    EXPECT_EQ(binomial(4, 2), 6);
    EXPECT_EQ(binomial(3, 3), 1);
    EXPECT_EQ(binomial(7, 3), 35);
    EXPECT_EQ(binomial(5, 0), 1);

    // 1 / (s + 1) at fs: b = (1, 1) / (2 fs + 1), a = (1, (1 - 2 fs) / (2 fs + 1)), by hand.
    const double num[1] = {1.0}, den[2] = {1.0, 1.0};
    const iir_design first = bilinear(num, 1, den, 2, 100.0);
    ASSERT_EQ(first.b.size(), 2u);
    EXPECT_NEAR(first.b[0], 1.0 / 201.0, 1e-15);
    EXPECT_NEAR(first.b[1], 1.0 / 201.0, 1e-15);
    EXPECT_DOUBLE_EQ(first.a[0], 1.0);
    EXPECT_NEAR(first.a[1], -199.0 / 201.0, 1e-15);

    // The low-pass: symmetric, summing to 0.99999997.
    const double* h = lowpass_taps();
    double sum = 0;
    for (int k = 0; k < kLowpassTaps; ++k) {
        sum += h[k];
        EXPECT_EQ(h[k], h[kLowpassTaps - 1 - k]);
    }
    EXPECT_NEAR(sum, 0.99999997, 1e-12);
    EXPECT_EQ(h[10], 0.09634441);

    // The model filter of the sample actuator against its analog response: a sine at 100,
    // 170 and 400 Hz comes out with the analog gain (frequency warping of the bilinear
    // transform stays well inside 2 % here).
    const auto c = tuningwriter::sample_contents();
    const double L = c.model[6], R = c.model[5], Bl = c.model[7], m = c.model[8],
                 damping = c.model[10], K = c.model[9];
    iir_design model = design_model_filter({L, R, Bl, m, damping, K});
    ASSERT_EQ(model.a.size(), 4u);
    for (double f : {100.0, 170.0, 400.0}) {
        SCOPED_TRACE(f);
        const double w = 2 * M_PI * f;
        const std::complex<double> jw(0, w);
        const double analog =
                std::abs(Bl / ((L * jw + R) * (m * jw * jw + damping * jw + K) + Bl * Bl * jw));
        std::vector<double> x(24000), y(24000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(w * static_cast<double>(i) / 24000.0);
        double st[3] = {};
        iir_run(x.data(), y.data(), 24000, model.a.data(), model.b.data(), 4, st);
        double peak = 0;
        for (size_t i = 12000; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
        EXPECT_NEAR(peak / analog, 1.0, 0.02);
    }

    // The equaliser: zeros on the actuator's poles (its numerator vanishes there), and a gain
    // that maps a static displacement to the voltage that holds it (R K / Bl at DC).
    double gain = 0;
    const double C = damping + Bl * Bl / R;
    iir_design eq = design_equaliser(K, C, m, R, Bl, &gain);
    const double w0 = std::sqrt(K / m), zeta = C / (2 * std::sqrt(K * m));
    const std::complex<double> pole =
            std::exp(std::complex<double>(-zeta * w0, w0 * std::sqrt(1 - zeta * zeta)) / 24000.0);
    const std::complex<double> zinv = 1.0 / pole;
    EXPECT_LT(std::abs(eq.b[0] + eq.b[1] * zinv + eq.b[2] * zinv * zinv), 1e-12);
    const double dc = gain * (eq.b[0] + eq.b[1] + eq.b[2]) / (eq.a[0] + eq.a[1] + eq.a[2]);
    EXPECT_NEAR(dc, R * K / Bl, 1e-9 * R * K / Bl);
    // Denominator poles at three times the resonance, damping 0.5.
    const double F = 3 * w0 / 24000.0;
    EXPECT_NEAR(eq.a[2], std::exp(-F), 1e-15);
}

TEST(Renderer, OutputScaleAndDriveGain) {
    EXPECT_EQ(DispEqualiza::to_int8(8.0), 127);
    EXPECT_EQ(DispEqualiza::to_int8(-8.0), -128);
    EXPECT_EQ(DispEqualiza::to_int8(1.0), 16);
    EXPECT_EQ(DispEqualiza::to_int8(std::nan("")), 0);
    // The block conversion gives the single one's result for every sample, at every place in
    // a block.
    const double edge[] = {std::nan(""), INFINITY, -INFINITY, -0.0, 7.99,   7.9375,
                           8.1,          -7.99,    -8.0625,   -9.0, 0.0624, -0.0624,
                           0.0625,       -0.0625,  3e9,       -3e9, 1e-310};
    std::vector<double> x;
    for (int r = 0; r < 3; ++r) x.insert(x.end(), std::begin(edge), std::end(edge));
    std::vector<int8_t> block(x.size());
    DispEqualiza::to_int8(x.data(), block.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(block[i], DispEqualiza::to_int8(x[i])) << x[i];
    tuning_blocks t;
    fill_sample_actuator(t);
    const auto c = tuningwriter::sample_contents();
    DispEqualiza r;
    ASSERT_EQ(r.configure(&t.actuator), 0);
    // In the band around f0 the drive is the output limit; outside it, 8 V's displacement.
    const double limit = c.model[4];
    EXPECT_DOUBLE_EQ(r.drive_gain(170.0), limit);
    const double w = 2 * M_PI * 100.0, K = c.model[9], m = c.model[8], R = c.model[5];
    const double C = c.model[10] + 1.0 / R;  // Bl = 1
    const double k = K - w * w * m;
    EXPECT_NEAR(r.drive_gain(100.0), 8.0 / (R * std::hypot(k, w * C)), 1e-6);
    EXPECT_DOUBLE_EQ(r.amplitude_limit(170.2), 6.17);
    EXPECT_DOUBLE_EQ(r.amplitude_limit(20.0), 6.05);
    EXPECT_EQ(r.configure(nullptr), 1);
}

}  // namespace
