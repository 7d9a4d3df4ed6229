/*
 * Tests the platform helpers for reference counting, threads, time, scheduling and file
 * descriptors. Objects report what happened to them through counters and members that the test
 * reads from outside, such as the destruction count of Counted or the loop count of Looper. The
 * tests that touch wider state contain it: the environment variable is unset at the end, and
 * scheduling is changed on a thread made for the purpose.
 */
#include <utils/RefBase.h>
#include <utils/Thread.h>
#include <utils/Timers.h>
#include <utils/rt_sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The destructor counts in an int owned by the test, since a member could not be read once the
// object is gone. That int must therefore outlive the last strong reference.
struct Counted : public android::RefBase {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    void onFirstRef() override { ++first_refs; }
    int first_refs = 0;
    int* destroyed_;
};

TEST(RefBase, StrongAndWeakReferencesControlLifetime) {
    int destroyed = 0;
    // Declared outside the block so that it outlives the strong references and can be asked for
    // the object afterwards.
    android::wp<Counted> weak;
    {
        android::sp<Counted> a = new Counted(&destroyed);
        // onFirstRef runs when the first sp takes the object; the copy into b below raises the
        // count without running it again.
        EXPECT_EQ(a->first_refs, 1);
        android::sp<Counted> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
        weak = a;
        a.clear();
        EXPECT_EQ(destroyed, 0);
        // Works because b still holds the object after a.clear(). The promoted pointer is a strong
        // reference too, so the object goes when both leave the block.
        android::sp<Counted> promoted = weak.promote();
        ASSERT_TRUE(promoted);
        EXPECT_EQ(promoted.get(), b.get());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(weak.promote());  // the object is gone, the weak record is still valid
    weak.clear();
}

TEST(RefBase, MoveAndReassignReleaseTheOldObject) {
    int destroyed = 0;
    android::sp<Counted> a = new Counted(&destroyed);
    android::sp<Counted> b = std::move(a);
    EXPECT_FALSE(a);
    // Assigning over b drops its reference to the first object, the last one since the move
    // emptied a. Both objects share the counter, so it reads 1 here and 2 once b is set to null.
    b = new Counted(&destroyed);
    EXPECT_EQ(destroyed, 1);
    b = nullptr;
    EXPECT_EQ(destroyed, 2);
}

// The thread calls threadLoop again as long as it returns true. With limit 5 the fifth pass raises
// loops to 5, 5 < 5 is false and the thread ends. loops is atomic because the test reads it while
// the thread runs; seen_name is a plain string and may be read only after join.
struct Looper : public android::Thread {
    bool threadLoop() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen_name = name;
        return ++loops < limit;
    }
    std::atomic<int> loops{0};
    int limit = 1000000;
    std::string seen_name;
};

TEST(Thread, LoopsUntilItReturnsFalseOrIsAskedToExit) {
    android::sp<Looper> t = new Looper();
    t->limit = 5;
    ASSERT_EQ(t->run("VibratorMixThread"), android::OK);
    EXPECT_EQ(t->join(), android::OK);
    EXPECT_EQ(t->loops.load(), 5);
    EXPECT_EQ(t->seen_name, "VibratorMixThre");  // thread names hold 15 characters
    EXPECT_FALSE(t->isRunning());

    android::sp<Looper> endless = new Looper();
    ASSERT_EQ(endless->run("endless"), android::OK);
    // Waits for the first pass, for about two seconds at the least before giving up (2000 sleeps
    // of 1 ms). Without the wait the exit request could come before the loop has run, and the
    // check for loops above 0 would fail.
    for (int i = 0; i < 2000 && endless->loops.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(endless->requestExitAndWait(), android::OK);
    EXPECT_FALSE(endless->isRunning());
    EXPECT_GT(endless->loops.load(), 0);
}

TEST(Timers, MonotonicTimeAdvances) {
    nsecs_t a = systemTime(SYSTEM_TIME_MONOTONIC);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    nsecs_t b = systemTime();
    // Only a lower bound is checked, because a sleep may last longer than asked. The difference
    // has a meaning only if systemTime() without an argument reads the monotonic clock as well.
    EXPECT_GE(ns2us(b - a), 2000);
    EXPECT_EQ(ms2ns(3), 3000000);
}

TEST(RtSched, FifoIsSkippedForAnyValueButEmptyOrZero) {
    struct Case {
        const char* value;  // nullptr: unset
        bool disabled;
    };
    // "00" and "no" show that the text itself is compared: neither a numeric zero nor a word of
    // refusal counts as "0".
    const Case cases[] = {{nullptr, false}, {"", false},  {"0", false},
                          {"1", true},      {"00", true}, {"no", true}};
    for (const Case& c : cases) {
        // setenv needs a real string, so the unset case takes its own branch. The last argument 1
        // lets a row replace the value left by the row before.
        if (c.value == nullptr)
            unsetenv(platform::kNoSchedFifoEnv);
        else
            setenv(platform::kNoSchedFifoEnv, c.value, 1);
        EXPECT_EQ(platform::sched_fifo_disabled(), c.disabled) << (c.value ? c.value : "unset");
    }
    unsetenv(platform::kNoSchedFifoEnv);
}

// Callers log errno on failure: the thread call's error number must arrive there.
TEST(RtSched, FailureSetsErrnoAndLeavesTheThreadAsItWas) {
    // Scheduling and errno belong to a thread, so a thread of its own keeps the change away from
    // the test runner.
    std::thread([] {
        const platform::ThreadSched before = platform::current_thread_sched();
        errno = 0;
        // SCHED_OTHER takes no priority but 0, so 5 is refused with EINVAL whatever rights the
        // process has.
        EXPECT_EQ(platform::set_thread_sched(SCHED_OTHER, 5), -1);
        EXPECT_EQ(errno, EINVAL);
        const platform::ThreadSched after = platform::current_thread_sched();
        EXPECT_EQ(after.policy, before.policy);
        EXPECT_EQ(after.priority, before.priority);
        EXPECT_EQ(platform::set_thread_sched(SCHED_OTHER, 0), 0);
        EXPECT_EQ(platform::current_thread_sched().policy, SCHED_OTHER);
        EXPECT_STREQ(platform::sched_policy_name(SCHED_OTHER), "OTHER");
    }).join();
}

}  // namespace

#include <fcntl.h>
#include <utils/unique_fd.h>

TEST(UniqueFd, ClosesOnScopeExitAndMoveAndHandsBackOnRelease) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::UniqueFd owner(raw);
        // The move leaves owner empty, so at the end of the block moved alone closes raw.
        platform::UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.ok());
        EXPECT_EQ(moved.get(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed exactly once, by the last owner

    platform::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // After release the descriptor belongs to the test, which has to close it by hand.
    int handed = kept.release();
    EXPECT_FALSE(kept.ok());
    EXPECT_NE(::fcntl(handed, F_GETFD), -1);
    ::close(handed);
}
