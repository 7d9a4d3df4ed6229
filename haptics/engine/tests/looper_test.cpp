// The looper against the simulated vibrator driver in real time: scheduling, loops, interrupt
// protection, parameters, pattern lists, and the parsing of posts.
#include "haptics_rig.h"
#include "kv_export.h"
#include "looper.h"
#include "zel_vibra_looper.h"

#include <child_process.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace quavrel;
using vibratorsim::Pace;

// Every close and lseek of this program comes here (it is linked with --wrap for both). A close
// of a number that is not open, a descriptor closed twice, is counted. A seek hook, once set, runs
// at the next lseek: the effect call's first look at an act file, before it reads the actuators.
std::atomic<int> g_bad_closes{0};
std::mutex g_seek_mutex;
std::function<void()> g_seek_hook;
extern "C" int __real_close(int fd);
extern "C" KV_EXPORT int __wrap_close(int fd) {
    const int r = __real_close(fd);
    if (r != 0 && errno == EBADF) g_bad_closes.fetch_add(1);
    return r;
}
extern "C" off_t __real_lseek(int fd, off_t offset, int whence);
extern "C" KV_EXPORT off_t __wrap_lseek(int fd, off_t offset, int whence) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_seek_mutex);
        hook.swap(g_seek_hook);
    }
    if (hook) hook();
    return __real_lseek(fd, offset, whence);
}

namespace {

// A 17-int continuous record of `ms` milliseconds (duration word = ms).
std::vector<int> continuous17(int ms) {
    return {0x1000, 0, 100, 50, ms, 0, 0, 0, 10, 100, 0, ms - 10, 100, 0, ms, 0, 0};
}

// Descriptors the process holds.
int open_descriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

class Looper : public HapticsRig {
  protected:
    void TearDown() override {
        looper().shutdown();
        HapticsRig::TearDown();
    }
    void begin(Pace pace = Pace::realtime) {
        start(1, pace);
        ASSERT_EQ(zel_vibra_looper_start(), 0);
    }
    // Times (ms after t0_us) at which the driver was told to start a stream (or RAM effect).
    std::vector<double> starts(unsigned long request, int64_t t0_us) {
        std::vector<double> out;
        for (const auto& r : sims[0]->ioctls())
            if (r.request == request && r.t_us >= t0_us)
                out.push_back(static_cast<double>(r.t_us - t0_us) / 1000.0);
        return out;
    }
    static void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(Looper, CallsBeforeInitialisationAnswerTheirFailureValues) {
    const int env[12] = {};
    EXPECT_EQ(zel_vibra_looper_post(env, 12, 0, 1, 255, 0), -1);
    EXPECT_EQ(zel_vibra_looper_performParam(0, 0, 0), 0);
    EXPECT_EQ(zel_vibra_looper_stopPerformHe(), 0);
    EXPECT_EQ(zel_vibra_looper_on(10), -1);
    EXPECT_EQ(zel_vibra_looper_prebaked_effect(0x3001, 100), -1);
    EXPECT_EQ(zel_vibra_looper_envelope(env, 12, false), -1);
    EXPECT_EQ(zel_vibra_looper_rtp(-1), -1);
    EXPECT_EQ(logs.count_containing("actuator has not init,you should init fisrt"), 14);
}

TEST_F(Looper, PostsAreParsedWithinTheirLength) {
    // Header 1 and 35 ints: two 17-int records ((35 - 1) / 17).
    std::vector<int> post = {1};
    for (int r = 0; r < 2; ++r) {
        const auto c = continuous17(40);
        post.insert(post.end(), c.begin(), c.end());
    }
    std::vector<int> he = parse_he_post(post.data(), 35);
    ASSERT_EQ(he.size(), 2u * 55);
    EXPECT_EQ(he[0], 0x1000);
    EXPECT_EQ(he[4], 40);  // duration
    EXPECT_EQ(he[5], 0);   // every actuator
    EXPECT_EQ(he[6], 4);   // four points from words 5..16
    EXPECT_EQ(he[7 + 3 * 3], 40);
    // 55-int records keep their point count, bounded to 16, and read nothing past the length.
    std::vector<int> long_post(1 + 55, 0);
    long_post[0] = 3;
    long_post[1] = 0x1000;
    long_post[1 + 6] = 1000;
    he = parse_he_post(long_post.data(), 56);
    ASSERT_EQ(he.size(), 55u);
    EXPECT_EQ(he[6], 16);
    EXPECT_TRUE(parse_he_post(long_post.data(), 55).empty());
    // Nothing for an unknown header or a length that gives no record (negative included).
    const int unknown[17] = {7};
    EXPECT_TRUE(parse_he_post(unknown, 17).empty());
    EXPECT_TRUE(parse_he_post(post.data(), -34).empty());
    EXPECT_TRUE(parse_he_post(post.data(), 17).empty());

    // Pattern lists: an event of another type refuses the post; lengths are checked.
    std::vector<int> list = {2, 9, 8, 7, (1 << 16) | 0, 0, 30, 1, 0x1001, 0, 0, 5, 100, 50, 0};
    pattern_list parsed;
    ASSERT_TRUE(parse_pattern_list_post(list.data(), static_cast<int>(list.size()), parsed));
    EXPECT_EQ(parsed.total, 1);
    ASSERT_EQ(parsed.patterns->size(), 1u);
    EXPECT_EQ((*parsed.patterns)[0].time_ms, 30);
    EXPECT_EQ((*parsed.patterns)[0].events[0].time, 5);
    EXPECT_FALSE(parse_pattern_list_post(list.data(), static_cast<int>(list.size()) - 1, parsed));
    list[8] = 0x1002;
    EXPECT_FALSE(parse_pattern_list_post(list.data(), static_cast<int>(list.size()), parsed));
    list[8] = 0x1000;  // a continuous event whose point count runs past the post
    EXPECT_FALSE(parse_pattern_list_post(list.data(), static_cast<int>(list.size()), parsed));
}

// Each loop is planned one period after the step that played the one before, and the driver is
// told no earlier: with t0 taken before the post, loop k starts no earlier than t0 + k periods.
// How late a loop comes is up to the machine, which promises nothing, so no row bounds lateness
// by a guess. The long row judges the other side where a wrong plan would be a whole period
// away: the first loop comes before a period has passed (at once, not after a period), the
// second before two (one period, not two), whatever the machine's delays short of a period.
TEST_F(Looper, LoopsStartOnTheirPeriodsAndTheItemEnds) {
    begin();
    std::vector<int> post = {1};
    const auto c = continuous17(100);
    post.insert(post.end(), c.begin(), c.end());
    struct Case {
        const char* name;
        int interval_ms, loops, result, period_ms;
        bool long_period;  // judged from above; the end of the item is left to the short rows
    };
    // A 100 ms pattern: three loops 400 ms apart (starts at 0, 500 and 1000 ms); interval 0,
    // where the stored period gets 5 ms more and the result does not; two loops 2900 ms apart.
    for (const Case& k : {Case{"interval 400", 400, 3, 500, 500, false},
                          Case{"interval 0", 0, 3, 100, 105, false},
                          Case{"interval 2900", 2900, 2, 3000, 3000, true}}) {
        SCOPED_TRACE(k.name);
        const size_t loops = static_cast<size_t>(k.loops);
        const int64_t t0 = vibratorsim::monotonic_us();
        EXPECT_EQ(zel_vibra_looper_post(post.data(), 18, k.interval_ms, k.loops, 255, 0),
                  k.result);
        ASSERT_TRUE(testsupport::wait_until([&] { return starts(0x520a, t0).size() == loops; },
                                            (k.loops - 1) * k.period_ms + 3000))
                << logs.text();
        const auto s = starts(0x520a, t0);
        for (size_t i = 1; i < loops; ++i)
            EXPECT_GE(s[i], static_cast<double>(i) * k.period_ms) << i;
        if (k.long_period) {
            for (size_t i = 0; i < loops; ++i)
                EXPECT_LT(s[i], static_cast<double>(i + 1) * k.period_ms) << i;
            continue;
        }
        // The item ends: no further loop one period after the last.
        ASSERT_TRUE(sims[0]->wait_idle(2000));
        const int64_t last = t0 + static_cast<int64_t>(s.back() * 1000);
        while (vibratorsim::monotonic_us() < last + (k.period_ms + 100) * 1000) sleep_ms(10);
        EXPECT_EQ(starts(0x520a, t0).size(), loops);
    }
}

// A request that has played is never played again once a newer one has come, whatever its
// type.
TEST_F(Looper, AFinishedRequestIsNotReplayedAfterANewerOne) {
    begin();
    const int env[12] = {0, 0, 0, 10, 100, 0, 90, 100, 0, 100, 0, 0};
    struct Case {
        const char* name;
        std::function<void()> first;
        unsigned long request;  // how the driver is told to play it
    };
    const Case cases[] = {
            {"on", [] { zel_vibra_looper_on(100); }, 0x520a},
            {"envelope", [&] { zel_vibra_looper_envelope(env, 12, false); }, 0x520a},
            {"prebaked", [] { zel_vibra_looper_prebaked_effect(0x3001, 100); }, 0x5209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t t0 = vibratorsim::monotonic_us();
        c.first();
        ASSERT_TRUE(testsupport::wait_until([&] { return !starts(c.request, t0).empty(); }, 2000));
        sleep_ms(20);
        EXPECT_EQ(zel_vibra_looper_on(300), 300);
        // The newer request plays and its stream ends; the older one stays done.
        ASSERT_TRUE(testsupport::wait_until(
                [&] {
                    const auto s = starts(0x520a, t0);
                    return s.size() == (c.request == 0x520a ? 2u : 1u) &&
                           sims[0]->wait_idle(0);
                },
                3000));
        const int64_t idle_at = vibratorsim::monotonic_us();
        sleep_ms(150);
        EXPECT_EQ(starts(c.request, t0).size(), 1u + (c.request == 0x520a ? 1u : 0u))
                << "a request played again " << (vibratorsim::monotonic_us() - idle_at) / 1000
                << " ms after the driver went idle";
        EXPECT_EQ(starts(0x520a, t0).size(), c.request == 0x520a ? 2u : 1u);
    }
}

// A pattern list's duration is that of actuator 0; an HE post's is the longest over the
// actuators.
TEST_F(Looper, PatternListDurationIsActuatorZerosAndHeDurationTheLongest) {
    install(2, tuningwriter::sample_contents(), Pace::fast);
    // Actuator 1 plays JND effect 7 for 100 ms (a looper duration of 101 ms) instead of ~13.
    auto longer = tuningwriter::sample_contents();
    for (auto& e : longer.jnd.entries)
        if (e.number == 7) e.samples.resize(2400, 30);
    const auto bytes = tuningwriter::file(longer);
    root.write_file("/vendor/etc/sonvex1.bin", std::string(bytes.begin(), bytes.end()));
    int type = 0;
    ASSERT_EQ(zel_vibra_init(&type), 0) << logs.text();
    // One pattern at 30 ms of one transient (intensity 100, frequency 50: effect 7) at 0 ms.
    const std::vector<int> list = {2, 1, 2, 3, (1 << 16) | 0, 0, 30, 1, 0x1001, 0, 0, 0, 100, 50, 0};
    EXPECT_EQ(zel_vibra_looper_post(list.data(), static_cast<int>(list.size()), 0, 1, 255, 0),
              30 + 14);
    const std::vector<int> he = {1, 0x1001, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(zel_vibra_looper_post(he.data(), static_cast<int>(he.size()), 0, 1, 255, 0), 101);
}

// A stop in the middle of a loop's stream stops it at once, and no further loop comes. The
// performer hands a 3000 ms stream over until 2333 ms after it started (the ring holds the last
// 667 ms): a stop that waited for the playing command would come back after that.
TEST_F(Looper, StopDuringALoopReturnsAtOnceAndEndsIt) {
    begin();
    std::vector<int> post = {1};
    const auto c = continuous17(3000);
    post.insert(post.end(), c.begin(), c.end());
    const int64_t t0 = vibratorsim::monotonic_us();
    EXPECT_EQ(zel_vibra_looper_post(post.data(), 18, 50, 10, 255, 0), 3050);
    ASSERT_TRUE(testsupport::wait_until([&] { return starts(0x520a, t0).size() == 1; }, 3000));
    const int64_t started = t0 + static_cast<int64_t>(starts(0x520a, t0)[0] * 1000);
    EXPECT_EQ(zel_vibra_looper_stopPerformHe(), 1);
    EXPECT_LT(vibratorsim::monotonic_us(), started + 2000000) << "the stop waited for the stream";
    EXPECT_EQ(sims[0]->stops(), 1);  // mid-stream: really stopped
    // No further loop: the next one was planned a period (3050 ms) after the first.
    while (vibratorsim::monotonic_us() < started + 3250000) sleep_ms(10);
    EXPECT_EQ(sims[0]->streams_started(), 1);
}

TEST_F(Looper, InterruptProtection) {
    begin();
    // A stop within a stream's last samples does not stop it; effects posted then wait for its
    // end (+15 ms, as the performer answers it), and those shorter than twice the time left are
    // discarded. A 100 ms stream: its last 1319 samples are its last 55 ms.
    std::vector<int> post = {1};
    const auto c = continuous17(100);
    post.insert(post.end(), c.begin(), c.end());
    const auto he = parse_he_post(post.data(), 18);
    zel_vibra_performHe_with_len(he.data(), static_cast<int>(he.size() * sizeof(int)));
    int64_t end = 0;
    bool in_last_samples = false;
    for (int i = 0; i < 2000 && !in_last_samples; ++i) {
        // The whole stream handed over (the end it gives is the driver's start + 115 ms or
        // later) and within its last samples.
        const auto started = starts(0x520a, 0);
        in_last_samples = started.size() == 1 && performer_slot(0)->stream_end_time(&end) &&
                          static_cast<double>(end) >= started[0] * 1000 + 115000;
        if (!in_last_samples) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(in_last_samples);
    EXPECT_EQ(zel_vibra_looper_stopPerformHe(), 1);
    EXPECT_EQ(sims[0]->stops(), 0);
    // on(10) is discarded while 5 ms is less than what is left; when the post itself came too
    // late for that (a loaded machine), it may only be scheduled.
    const int short_on = zel_vibra_looper_on(10);
    const int64_t posted = vibratorsim::monotonic_us();
    if (posted + 5000 < end) {
        EXPECT_EQ(short_on, 0);
        EXPECT_TRUE(logged("vibrator_on(10ms) is discarded!"));
    } else {
        EXPECT_TRUE(short_on == 0 || short_on == 10) << short_on;
    }
    EXPECT_EQ(zel_vibra_looper_on(3000), 3000);
    ASSERT_TRUE(testsupport::wait_until([&] { return !starts(0x520a, end - 15000).empty(); },
                                        2000));
    const auto on_start = starts(0x520a, end - 15000);
    // The stream of the first on: not before the end the performer gave (the short one, when
    // it was scheduled, comes first and is a RAM effect).
    ASSERT_GE(on_start.size(), 1u);
    EXPECT_GE(on_start[0], 15.0);

    // A stop in the middle of a stream (the 3000 ms one, still being rendered) stops it; an
    // effect posted at once starts the protection time (20 ms in the sample tuning) after the
    // stop. The stream counts as in its middle once more than its last samples are handed over
    // (just after its start, with nothing handed over yet, it reads as about to end).
    int64_t unused_end = 0;
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return !performer_slot(0)->stream_end_time(&unused_end); }, 2000));
    const int streams = sims[0]->streams_started();
    const int64_t stop_at = vibratorsim::monotonic_us();
    EXPECT_EQ(zel_vibra_looper_stopPerformHe(), 1);
    EXPECT_EQ(sims[0]->stops(), 1);
    EXPECT_EQ(zel_vibra_looper_on(100), 100);
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return sims[0]->streams_started() == streams + 1; }, 2000));
    const auto later = starts(0x520a, stop_at);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GE(later[0], 20.0);
}

// performParam changes the active item's interval: the loop already planned keeps its start,
// the loop after it comes one new period after the step that plays the one before. Each row
// shows its fault as a loop earlier than the plan allows (bounded below from t0, whatever the
// machine's delays): a shorter period that reached the loop already planned, a longer one that
// reached no loop.
TEST_F(Looper, PerformParamChangesTheActiveItem) {
    begin();
    std::vector<int> post = {1};
    const auto c = continuous17(100);
    post.insert(post.end(), c.begin(), c.end());
    struct Case {
        const char* name;
        int interval_ms;
        double second_ms, third_ms;  // earliest starts after t0
    };
    // Three loops of a 100 ms pattern, 1400 ms apart (period 1500 ms), changed after the first.
    for (const Case& k : {Case{"longer", 2400, 1500.0, 1500.0 + 2500.0},
                          Case{"shorter", 100, 1500.0, 1500.0 + 200.0}}) {
        SCOPED_TRACE(k.name);
        const int64_t t0 = vibratorsim::monotonic_us();
        ASSERT_EQ(zel_vibra_looper_post(post.data(), 18, 1400, 3, 255, 0), 1500);
        ASSERT_TRUE(testsupport::wait_until([&] { return starts(0x520a, t0).size() == 1; }, 3000));
        // Amplitude 0 means 255.
        EXPECT_EQ(zel_vibra_looper_performParam(k.interval_ms, 0, 7), 1);
        // The step that plays the second loop (and plans the third) comes no earlier than
        // t0 + 1500 ms: a change back before then has reached the third loop. One later (a
        // machine stalled for a period) may have reached none.
        const bool in_time = vibratorsim::monotonic_us() < t0 + 1500000;
        ASSERT_TRUE(testsupport::wait_until([&] { return starts(0x520a, t0).size() == 3; },
                                            1500 + 2500 + 3000));
        const auto s = starts(0x520a, t0);
        EXPECT_GE(s[1], k.second_ms);
        if (in_time) {
            EXPECT_GE(s[2], k.third_ms);
        }
        ASSERT_TRUE(sims[0]->wait_idle(2000));
    }
    // Without an active item, amplitude -1 changes nothing.
    looper().stop_perform_he();
    EXPECT_EQ(zel_vibra_looper_performParam(-1, -1, 0), 1);
}

TEST_F(Looper, PatternListsWithOneIdentificationPlayInTurn) {
    begin(Pace::fast);
    // One pattern of one transient (intensity 100, frequency 50: JND effect 7) at 0 ms.
    const std::vector<int> post = {2, 1, 2, 3, (1 << 16) | 0, 0, 0, 1, 0x1001, 0, 0, 0, 100, 50, 0};
    const int n = static_cast<int>(post.size());
    EXPECT_EQ(zel_vibra_looper_post(post.data(), n, 0, 1, 255, 0), 14);  // use time of effect 7
    EXPECT_EQ(zel_vibra_looper_post(post.data(), n, 0, 1, 255, 0), 14);
    // The second pattern follows the first (in the same stream when it comes in time).
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return sims[0]->stream_samples().size() == 2u * 14 * 24 &&
                       sims[0]->streams_ended() == sims[0]->streams_started();
            },
            2000))
            << logs.text();
    const auto s = sims[0]->stream_samples();
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 336, s.begin() + 336));
}

TEST_F(Looper, ActStreamWithABadHeaderSchedulesNothing) {
    begin();
    root.write_file("/data/bad.act", std::string(64, 'x'));
    const int fd = ::open(root.host("/data/bad.act").c_str(), O_RDONLY);
    EXPECT_EQ(zel_vibra_looper_rtp(fd), 0);
    EXPECT_TRUE(logged("post_rtp: read act head failed."));
    sleep_ms(100);
    EXPECT_TRUE(sims[0]->ioctls().size() == 2u);  // the initialisation only: no stop, no stream
    ::close(fd);
    // A good one stops what plays and starts after the protection time.
    std::vector<int8_t> samples(2400, 10);
    auto bytes = tuningwriter::act_file(samples);
    root.write_file("/data/good.act", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(zel_vibra_looper_rtp(::open(root.host("/data/good.act").c_str(), O_RDONLY)), 101);
    ASSERT_TRUE(testsupport::wait_until([&] { return sims[0]->streams_ended() == 1; }, 2000));
    EXPECT_EQ(sims[0]->stream_samples().size(), 2400u);
}

// An act file given to the looper is closed once whichever way its item ends: played (the
// performers close it), dropped for a newer act file, dropped by a stop, forgotten when the
// looper shuts down, played while the performers come and go, or played with no performer to
// take it. Over a run of such items the process holds as many descriptors as before, and no
// close finds its descriptor already closed.
TEST_F(Looper, ActFilesAreClosedOnEveryWayOut) {
    begin();
    const auto bytes = tuningwriter::act_file(std::vector<int8_t>(2400, 10));
    root.write_file("/data/a.act", std::string(bytes.begin(), bytes.end()));
    const std::string path = root.host("/data/a.act");
    auto post = [&] { return zel_vibra_looper_rtp(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); };
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
            {"played",
             [&] {
                 // Handed over once: the performer reads the whole file.
                 const size_t played = sims[0]->stream_samples().size();
                 EXPECT_EQ(post(), 101);
                 ASSERT_TRUE(testsupport::wait_until(
                         [&] { return sims[0]->stream_samples().size() == played + 2400; }, 3000));
             }},
            {"superseded",
             [&] {
                 for (int i = 0; i < 20; ++i) EXPECT_EQ(post(), 101);
             }},
            {"stopped",
             [&] {
                 for (int i = 0; i < 20; ++i) {
                     EXPECT_EQ(post(), 101);
                     EXPECT_EQ(zel_vibra_looper_stopPerformHe(), 1);
                 }
             }},
            {"shut down",
             [&] {
                 for (int i = 0; i < 20; ++i) EXPECT_EQ(post(), 101);
                 looper().shutdown();
                 ASSERT_EQ(zel_vibra_looper_start(), 0);
             }},
            {"performers come and go",
             [&] {
                 // Between the looper's hand-over and the effect call's look at the actuators,
                 // a setting_f0 re-initialises the device: with the open failing the performer
                 // goes, with it working a new one comes.
                 bool present = true;
                 std::atomic<int> changes{0};
                 for (int i = 0; i < 10; ++i) {
                     {
                         std::lock_guard<std::mutex> lock(g_seek_mutex);
                         g_seek_hook = [&] {
                             sims[0]->fail_open(present ? ENODEV : 0);
                             EXPECT_EQ(zel_vibra_setting_f0(0, 170), 0);
                             present = !present;
                             changes.fetch_add(1);
                         };
                     }
                     EXPECT_EQ(post(), 101);
                     ASSERT_TRUE(testsupport::wait_until([&] { return changes == i + 1; }, 3000));
                     EXPECT_EQ(performer_slot(0) != nullptr, present);
                 }
                 EXPECT_TRUE(present);
             }},
            {"no performer",
             [&] {
                 release_performers();
                 const int calls = logs.count_containing("perform Rtp fd:");
                 EXPECT_EQ(post(), 101);
                 ASSERT_TRUE(testsupport::wait_until(
                         [&] { return logs.count_containing("perform Rtp fd:") == calls + 1; },
                         3000));
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = open_descriptors();
        g_bad_closes = 0;
        c.run();
        EXPECT_TRUE(testsupport::wait_until(
                [&] { return sims[0]->wait_idle(0) && open_descriptors() == before; }, 3000))
                << open_descriptors() - before << " descriptors more than before";
        EXPECT_EQ(g_bad_closes.load(), 0);
    }
}

}  // namespace
