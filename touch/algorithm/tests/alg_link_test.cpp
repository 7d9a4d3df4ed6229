// The algorithm on its own: linked with the shared vocabulary and platform libraries only, its
// event-report timer writes through the report sink a program registers, and through nothing
// when none is registered.
#include "alg_context.h"
#include "alg_report_sink.h"
#include "thp_param.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the timer did through the sink, in order: "lock", "point x,y", "up n", "sync", "unlock".
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool report_mutex_held_on_write = true;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // Waits until `n` ticks have ended (their input-report unlock), at most 5 s.
    std::vector<std::string> wait_unlocks(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] {
            size_t unlocks = 0;
            for (const std::string& c : calls) unlocks += c == "unlock";
            return unlocks >= n;
        });
        return calls;
    }
};

Recorder* g_rec = nullptr;
// The sink's input-report lock.
pthread_mutex_t g_input_lock = PTHREAD_MUTEX_INITIALIZER;

// A write of a tick is made with the point_report mutex held (by the timer's thread).
void note_report_mutex() {
    if (pthread_mutex_trylock(&alg_point_report()->lock) == 0) {
        pthread_mutex_unlock(&alg_point_report()->lock);
        g_rec->report_mutex_held_on_write = false;
    }
}

const alg_report_sink kRecordingSink{
        .input_report_lock =
                [] {
                    pthread_mutex_lock(&g_input_lock);
                    g_rec->add("lock");
                },
        .input_report_unlock =
                [] {
                    g_rec->add("unlock");
                    pthread_mutex_unlock(&g_input_lock);
                },
        .event_report =
                [](report_point* p) {
                    note_report_mutex();
                    g_rec->add("point " + std::to_string(p->abs_x) + "," +
                               std::to_string(p->abs_y));
                },
        .up =
                [](int id) {
                    note_report_mutex();
                    g_rec->add("up " + std::to_string(id));
                },
        .sync =
                [] {
                    note_report_mutex();
                    g_rec->add("sync");
                },
        .point_event_report = [](touch_param*, point_report*) { g_rec->add("direct"); },
};

class AlgLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = &rec;
        hw.hw.hal_row_num = 18;
        hw.hw.hal_col_num = 40;
        hw.x_res = 14400;
        hw.y_res = 32000;
        hw.super_resolution = 10;
        if (*get_alg_context_cell() == nullptr) {
            ASSERT_EQ(alg_init(&hw), 0);
        }
        std::memset(static_cast<void*>(&param), 0, sizeof param);
        param.super_report_active = 1;
        param.report_rate.super_report_rate = 2;
        param.super_report_interval_us = 2000;
        alg_pass_param(&param);
        ASSERT_EQ(event_report_timer_init(), 0);
        report = alg_point_report();
        std::memset(static_cast<void*>(report), 0, offsetof(point_report, lock));
    }
    void TearDown() override {
        event_report_timer_reset();  // returns once the ticks under way have ended
        alg_set_report_sink(nullptr);
        g_rec = nullptr;
    }

    // One finger at (x, y) handed to the timer as the report step does: under the input-report
    // lock.
    void hand_over(int32_t x, int32_t y) {
        pthread_mutex_lock(&g_input_lock);
        report_point& p = report->points[0];
        p.need_report = 1;
        p.touch_status = 1;
        p.abs_x = x;
        p.abs_y = y;
        report->point_num = 1;
        send_event_report_signal(&param, report);
        pthread_mutex_unlock(&g_input_lock);
    }

    Recorder rec;
    hw_project_info hw{};
    touch_param param{};
    point_report* report = nullptr;
};

TEST_F(AlgLinkTest, TicksWriteThroughTheRegisteredSinkUnderBothLocks) {
    alg_set_report_sink(&kRecordingSink);
    hand_over(700, 1500);
    // Two points per frame: two ticks write, later ticks find nothing pending.
    const std::vector<std::string> calls = rec.wait_unlocks(2);
    event_report_timer_stop();
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"lock", "point 0,0", "sync", "unlock"}));
    EXPECT_EQ(calls[4], "lock");
    EXPECT_EQ(calls[5].rfind("point ", 0), 0u);
    EXPECT_EQ(calls[6], "sync");
    EXPECT_EQ(calls[7], "unlock");
    EXPECT_TRUE(rec.report_mutex_held_on_write);
}

TEST_F(AlgLinkTest, AFrameWithoutPeriodGoesToTheSinkDirectly) {
    alg_set_report_sink(&kRecordingSink);
    param.super_report_interval_us = 0;
    hand_over(700, 1500);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"direct"});
    EXPECT_EQ(event_report_timer_armed(), 0);
}

TEST_F(AlgLinkTest, WithoutASinkTheTimerWritesNothing) {
    alg_set_report_sink(nullptr);
    hand_over(700, 1500);
    event_report_timer_func(sigval{});
    param.super_report_interval_us = 0;
    hand_over(700, 1500);
    EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
