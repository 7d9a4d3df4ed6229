/*
 * Runs threadLoop() on a detached pthread and keeps the object alive meanwhile. run() sets the
 * state and a self-reference under mLock, entry() takes that reference over on the new thread, and
 * its last locked block publishes the end. As a detached thread cannot be joined through pthreads,
 * join() and requestExitAndWait() wait on the condition variable for mRunning to clear.
 */
#include <utils/Thread.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace android {

Thread::Thread(bool) {}

Thread::~Thread() = default;

status_t Thread::readyToRun() {
    return OK;
}

status_t Thread::run(const char* name, int32_t priority, size_t stack) {
    std::unique_lock<std::mutex> lock(mLock);
    if (mRunning) return INVALID_OPERATION;
    mStatus = OK;
    mExitPending = false;
    mRunning = true;
    // Taken before the thread exists, so the object survives even if the caller drops its last
    // reference right after run().
    mHoldSelf = this;

    struct Start {
        Thread* self;
        std::string name;
        int32_t priority;
    };
    auto* start = new Start{this, name ? name : "", priority};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    int err = pthread_create(
            &mThread, &attr,
            [](void* arg) -> void* {
                auto* s = static_cast<Start*>(arg);
                if (!s->name.empty()) {
                    pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
                }
                if (s->priority != PRIORITY_DEFAULT) {
                    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), s->priority);
                }
                Thread* self = s->self;
                delete s;
                return entry(self);
            },
            start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        mRunning = false;
        mStatus = UNKNOWN_ERROR;
        // Dropping this reference may destroy the object and its mutex, so the lock is released
        // before self goes out of scope.
        sp<Thread> self = std::move(mHoldSelf);
        lock.unlock();
        return UNKNOWN_ERROR;
    }
    // mLock is still held, so entry() cannot get past its first lock until mThread and mHasThread
    // are written.
    mHasThread = true;
    return OK;
}

void* Thread::entry(void* arg) {
    Thread* self = static_cast<Thread*>(arg);
    sp<Thread> strong;
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        strong = std::move(self->mHoldSelf);
    }
    status_t status = self->readyToRun();
    // A non-OK status skips the loop and is what join() later returns.
    bool go = status == OK && !self->exitPending();
    while (go) {
        bool result = self->threadLoop();
        // Locked only after the pass, so threadLoop() may itself call requestExit() or
        // exitPending().
        std::lock_guard<std::mutex> lock(self->mLock);
        if (!result || self->mExitPending) go = false;
    }
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mStatus = status;
        self->mExitPending = true;
        self->mRunning = false;
        self->mHasThread = false;
        self->mThreadExitedCondition.notify_all();
    }
    // Outside the locked block, because the mutex belongs to the object that may go here.
    strong.clear();  // may destroy the object
    return nullptr;
}

void Thread::requestExit() {
    std::lock_guard<std::mutex> lock(mLock);
    mExitPending = true;
}

status_t Thread::requestExitAndWait() {
    std::unique_lock<std::mutex> lock(mLock);
    if (mHasThread && pthread_equal(mThread, pthread_self())) return WOULD_BLOCK;
    mExitPending = true;
    mThreadExitedCondition.wait(lock, [this] { return !mRunning; });
    // Cleared after the end so that the request does not outlast this run. If nothing was running,
    // the wait returns at once.
    mExitPending = false;
    return mStatus;
}

status_t Thread::join() {
    std::unique_lock<std::mutex> lock(mLock);
    if (mHasThread && pthread_equal(mThread, pthread_self())) return WOULD_BLOCK;
    mThreadExitedCondition.wait(lock, [this] { return !mRunning; });
    return mStatus;
}

bool Thread::isRunning() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mRunning;
}

bool Thread::exitPending() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mExitPending;
}

}  // namespace android
