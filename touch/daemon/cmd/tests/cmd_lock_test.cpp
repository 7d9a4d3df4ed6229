// The command lock under priority inversion: an ordinary thread holds it, a real-time thread waits
// for it, and a second real-time thread of middle priority keeps the one processor busy. The
// waiting thread must get the lock once the holder's own work is done, not once the busy thread
// stops. Needs SCHED_FIFO (root or CAP_SYS_NICE); skipped without it.
#include "thp_cmd.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool run_as(int policy, int priority, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
    sched_param sp{};
    sp.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &sp) == 0;
}

// Burns processor time (not wall time) of the calling thread.
void work_for(std::chrono::milliseconds cpu) {
    timespec start, now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
             cpu.count());
}

TEST(CommandLock, RealTimeWaiterIsNotHeldUpByAMiddlePriorityThread) {
    const int cpu = sched_getcpu();
    std::atomic<bool> held{false}, acquired{false}, refused{false};
    std::atomic<int64_t> waited_ms{-1};

    std::thread low([&] {
        if (!run_as(SCHED_OTHER, 0, cpu)) refused = true;
        thp_cmd_lock();
        held = true;
        work_for(std::chrono::milliseconds(100));  // a long answer-file write, say
        thp_cmd_unlock();
    });
    while (!held) std::this_thread::yield();

    std::thread middle([&] {
        if (!run_as(SCHED_FIFO, 20, cpu)) {
            refused = true;
            return;
        }
        const auto give_up = Clock::now() + std::chrono::milliseconds(2500);
        while (!acquired && Clock::now() < give_up) {
        }
    });
    std::thread high([&] {
        if (!run_as(SCHED_FIFO, 30, cpu)) {
            refused = true;
            acquired = true;
            return;
        }
        const auto start = Clock::now();
        thp_cmd_lock();
        waited_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        acquired = true;
        thp_cmd_unlock();
    });
    high.join();
    middle.join();
    low.join();
    if (refused) GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    // The holder needs 100 ms of processor time; without priority inheritance it gets only the
    // real-time throttling's 5 % while the middle thread spins, about 2 s.
    EXPECT_LT(waited_ms.load(), 1000);
}

}  // namespace
