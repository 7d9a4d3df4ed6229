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

// The policy first, then the processor: a real-time thread arrives there at its priority.
bool run_as(int policy, int priority, int cpu) {
    sched_param sp{};
    sp.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), policy, &sp) != 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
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

// Keeps the calling thread off `cpu` while it lives (when it may run elsewhere), so that the
// thread starting the others is not starved by them.
class AwayFrom {
  public:
    explicit AwayFrom(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        cpu_set_t others = saved_;
        CPU_CLR(cpu, &others);
        if (CPU_COUNT(&others) > 0) pthread_setaffinity_np(pthread_self(), sizeof others, &others);
    }
    ~AwayFrom() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }

  private:
    cpu_set_t saved_;
};

TEST(CommandLock, RealTimeWaiterIsNotHeldUpByAMiddlePriorityThread) {
    const int cpu = sched_getcpu();
    AwayFrom away(cpu);
    std::atomic<bool> held{false}, spinning{false}, waiting{false}, acquired{false},
            refused{false};
    std::atomic<int64_t> waited_ms{-1};

    // The holder starts its work only once the waiter is about to block: then all of it lies
    // within the wait. Before that the middle thread leaves it no processor time.
    std::thread low([&] {
        if (!run_as(SCHED_OTHER, 0, cpu)) refused = true;
        thp_cmd_lock();
        held = true;
        while (!waiting) std::this_thread::yield();
        work_for(std::chrono::milliseconds(100));  // a long answer-file write, say
        thp_cmd_unlock();
    });
    while (!held) std::this_thread::yield();

    std::thread middle([&] {
        if (!run_as(SCHED_FIFO, 20, cpu)) {
            refused = true;
            spinning = true;
            return;
        }
        spinning = true;
        const auto give_up = Clock::now() + std::chrono::milliseconds(2500);
        while (!acquired && Clock::now() < give_up) {
        }
    });
    while (!spinning) std::this_thread::yield();

    std::thread high([&] {
        if (!run_as(SCHED_FIFO, 30, cpu)) {
            refused = true;
            acquired = true;
            waiting = true;
            return;
        }
        const auto start = Clock::now();
        waiting = true;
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
    // The holder needs 100 ms of processor time. Inheriting the waiter's priority it gets them at
    // once: about 100 ms. Without inheritance it runs only in the gaps the real-time throttling
    // leaves (50 ms after each 950 ms of real-time work), or not before the middle thread gives
    // up when there is no throttling: at least about 1 s either way.
    EXPECT_LT(waited_ms.load(), 500);
}

}  // namespace
