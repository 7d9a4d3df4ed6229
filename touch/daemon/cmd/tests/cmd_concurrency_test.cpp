// Commands from eight threads while the daemon processes frames: every frame sees each command's
// update whole (checked on the frame-loop thread), and under ThreadSanitizer nothing races.
#include "daemon_env.h"

#include "child_process.h"
#include "log_capture.h"
#include "thp_log.h"
#include "touchsim/frame_layouts.h"
#include "touchsim/frame_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace cmdtest;

// The log sink adds to both counters while the command threads read g_frames to decide when to
// stop, so they are atomic.
std::atomic<int> g_frames{0};
std::atomic<int> g_torn{0};

// Differs from the 4 portrait zones and from 0, so that zones_whole can tell by the count alone
// which command wrote the set.
constexpr int32_t kLongZones = 12;

// The zone a long-value record of this test stores in slot g.
void long_zone(int g, int32_t out[5]) {
    // The stored form after scaling by 10: slot 0 holds type 1, start 10, 20 and end 500, 1000.
    const int32_t z[5] = {1, 10 * (g + 1), 20 * (g + 1), 10 * (g + 50), 20 * (g + 50)};
    std::memcpy(out, z, sizeof z);
}

// Gives the zones in panel pixels, which the handler multiplies by the super-resolution factor.
// Slot 0 sends 1, 2, 50, 100 and must come out as long_zone(0). Each slot has its own numbers, so
// a swapped or stale slot is noticed.
common_data long_value_record() {
    common_data d = record(COMMON_DATA_CMD_SET_LONG, CMD_MODE_EDGE_FILTER, 0,
                           kLongZones * CMD_EDGE_ZONE_GROUP);
    for (int g = 0; g < kLongZones; ++g) {
        int32_t* v = &d.value[g * CMD_EDGE_ZONE_GROUP];
        v[0] = 1;
        v[2] = g + 1;
        v[3] = 2 * (g + 1);
        v[4] = g + 50;
        v[5] = 2 * (g + 50);
    }
    return d;
}

// Accepts exactly three states: no zones yet, the portrait game zones of thread 0, or the
// long-value zones of thread 2. Other counts are torn, since no thread here sends a landscape
// orientation.
bool zones_whole(const touch_param* p) {
    const int32_t portrait[4][5] = {{0, 0, 27999, 2500, 31999},
                                    {0, 11899, 27999, 14399, 31999},
                                    {1, 0, 0, 600, 31999},
                                    {1, 13799, 0, 14399, 31999}};
    if (p->edge_zone_count == 4) {
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 5; ++k)
                if (p->edge_zones[i][k] != portrait[i][k]) return false;
        return true;
    }
    if (p->edge_zone_count == kLongZones) {
        for (int g = 0; g < kLongZones; ++g) {
            int32_t z[5];
            long_zone(g, z);
            for (int k = 0; k < 5; ++k)
                if (p->edge_zones[g][k] != z[k]) return false;
        }
        return true;
    }
    return p->edge_zone_count == 0;
}

// The pairs belong to the normal, thick film (102), film (101) and glove (201) statuses. A mixture
// such as 300 with 207 means that a frame saw half an update.
bool thresholds_whole(const touch_param* p) {
    const int32_t pairs[][2] = {{300, 220}, {260, 207}, {280, 214}, {170, 150}};
    for (const auto& pair : pairs)
        if (p->touch_down_threshold_cur == pair[0] && p->touch_up_threshold_cur == pair[1])
            return true;
    return false;
}

// The idle time follows from the game mode, so a frame that sees a new flag beside the old time
// has caught a command midway.
bool idle_times_whole(const touch_param* p) {
    return p->game_mode ? p->idle_time_active == 30000 : p->idle_time_active == 1000;
}

// Log sink: the algorithm's entry line is written on the frame-loop thread at the start of every
// processed frame, where the frame reads the fields the commands write.
void check_frame(int, const char*, const char* text, void*) {
    // Other log lines are passed over: handlers log too, and a check made from inside one could
    // see its own unfinished update.
    if (text == nullptr || std::strstr(text, "alg_compute_points:Enter") == nullptr) return;
    const touch_param* p = param();
    g_frames.fetch_add(1);
    if (!zones_whole(p) || !thresholds_whole(p) || !idle_times_whole(p)) g_torn.fetch_add(1);
}

// One command of thread t in round i.
void command(int t, int i) {
    // Threads 0 and 2 compete for the same zone slots, while the others change thresholds,
    // counters and suspend state around them.
    switch (t) {
        case 0:
            // Odd rounds turn game mode on, so the orientation command then rebuilds the portrait
            // zones; even rounds turn it off and build none.
            process(record(COMMON_DATA_CMD_SET, 0, i % 2));
            process(record(COMMON_DATA_CMD_SET, 8, 0));
            break;
        case 1: {
            static const int kStatus[] = {101, 102, 100, 201, 200};
            process(record(COMMON_DATA_CMD_SET, CMD_MODE_MODEL_STATUS, kStatus[i % 5]));
            break;
        }
        case 2:
            process(long_value_record());
            break;
        case 3:
            process(record(COMMON_DATA_CMD_GET_CUR, static_cast<uint16_t>(i % 6)));
            process(record(COMMON_DATA_CMD_GET_CUR, CMD_MODE_TOUCH_BOOST));
            break;
        case 4:
            process(record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, i % 3));
            break;
        case 5:
            // One record of each kind per round, so that the totals checked at the end can be
            // derived from the round count.
            process(record(COMMON_DATA_CMD_SET, 2500, i));
            process(record(COMMON_DATA_CMD_SET_IC, 3500, i));
            break;
        case 6:
            // Round 0 resumes, round 25 suspends, round 50 resumes again, and so on. The
            // controller query below still goes out in every round.
            if (i % 25 == 0) process(record(COMMON_DATA_CMD_SET, CMD_MODE_SUSPEND, (i / 25) % 2));
            process(record(COMMON_DATA_CMD_GET_IC, 1040));
            break;
        default:
            process(record(COMMON_DATA_CMD_SET, static_cast<uint16_t>(3 + i % 3), i % 5));
            process(record(COMMON_DATA_CMD_SET, 1081, 1 + i % 10));
            break;
    }
}

class CmdConcurrency : public DaemonTest {};

TEST_F(CmdConcurrency, CommandsFromEightThreadsWhileFramesFlow) {
    // Installed before any frame is pushed, so that the first processed frame is already checked.
    log_capture_set(check_frame, nullptr);
    thp_cmd_lock();  // the frame loop reads the level under the same lock
    thp_alg_log_set_level(THP_LOG_TRACE);
    thp_cmd_unlock();
    std::atomic<bool> done{false};
    std::thread frames([&] {
        touchsim::FrameStream stream;
        touchsim::Touch finger;
        int n = 0;
        while (!done.load()) {
            finger.x = 300.0f + static_cast<float>(n % 40) * 10.0f;
            finger.y = 1500.0f;
            // The finger is down for 20 frames and then up for 20, so the frames cover touches as
            // well as lifts.
            const bool touching = (n / 20) % 2 == 0;
            std::vector<touchsim::Touch> touches;
            if (touching) touches.push_back(finger);
            // Read before the push; read afterwards, the count might already include this frame
            // and the wait would run to its timeout.
            const uint64_t before = driver().frames_taken();
            driver().push_frame(
                    touchsim::encode_frame(touchsim::FrameLayout::C, stream.next_fields(touches)));
            testsupport::wait_until([&] { return driver().frames_taken() > before; }, 1000);
            ++n;
        }
    });
    // Every thread runs at least kRounds rounds and on until kFrames frames were processed.
    constexpr int kRounds = 150;
    constexpr int kFrames = 60;
    std::atomic<int> rounds[8] = {};
    std::vector<std::thread> threads;
    // Bounds the wait for frames: if they stall, the threads stop after 30 seconds and the frame
    // count check fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &rounds, deadline] {
            for (int i = 0; i < kRounds || (g_frames.load() < kFrames &&
                                            std::chrono::steady_clock::now() < deadline);
                 ++i) {
                command(t, i);
                rounds[t].fetch_add(1);
            }
        });
    for (auto& th : threads) th.join();
    // Set only after the command threads have ended, since they may still be waiting for more
    // frames to be processed.
    done = true;
    frames.join();
    thp_cmd_lock();
    thp_alg_log_set_level(THP_LOG_STATE);
    thp_cmd_unlock();
    log_capture_set(nullptr, nullptr);

    EXPECT_GE(g_frames.load(), kFrames);
    EXPECT_EQ(g_torn.load(), 0);
    // Records of cmd 8 (thread 5) and cmd 9 (thread 6) are counted; thread 5's reach the
    // controller and its generic modes are acknowledged.
    EXPECT_EQ(thp_cmd_ic_command_count(), unsigned(rounds[5].load() + rounds[6].load()));
    EXPECT_EQ(commands_of(3500).size(), size_t(rounds[5].load()));
    // Thread 5's last value is its round count minus one, so this expects a count of commands, not
    // the last value sent.
    EXPECT_EQ(+param()->last_generic_cmd[0], rounds[5].load());
}

}  // namespace
