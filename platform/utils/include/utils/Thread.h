// A reference-counted thread object: run() starts a thread that calls threadLoop() until it
// returns false or an exit is requested. The running thread holds a strong reference to the
// object, so it stays alive until the loop ends.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace android {

enum {
    PRIORITY_DEFAULT = 0,
    PRIORITY_URGENT_AUDIO = -19,
};

class Thread : virtual public RefBase {
  public:
    explicit Thread(bool canCallJava = true);
    ~Thread() override;

    // Starts the thread; the name is truncated to the 15 characters a thread name can hold.
    virtual status_t run(const char* name, int32_t priority = PRIORITY_DEFAULT, size_t stack = 0);
    // Asks the loop to end after the current pass; does not wait.
    virtual void requestExit();
    // Called once on the new thread before the first threadLoop(); non-OK ends the thread.
    virtual status_t readyToRun();
    // Asks the loop to end and waits for it; WOULD_BLOCK when called from the thread itself.
    status_t requestExitAndWait();
    // Waits for the loop to end without asking it to; WOULD_BLOCK from the thread itself.
    status_t join();
    bool isRunning() const;

  protected:
    bool exitPending() const;

  private:
    virtual bool threadLoop() = 0;
    static void* entry(void* self);

    mutable std::mutex mLock;
    std::condition_variable mThreadExitedCondition;
    status_t mStatus = OK;
    bool mExitPending = false;
    bool mRunning = false;
    sp<Thread> mHoldSelf;
    pthread_t mThread{};
    bool mHasThread = false;
};

}  // namespace android
