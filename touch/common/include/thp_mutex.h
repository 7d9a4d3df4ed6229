// The scoped mutex guard and the priority-inheriting mutex of the touch daemon and its libraries.
// The daemon's lock order is written in thp_locks.h.
#pragma once

#include <pthread.h>

#ifdef __cplusplus

namespace thp {

// Holds a pthread mutex for one scope.
class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  private:
    pthread_mutex_t* mutex_;
};

// A priority-inheriting mutex (recursive when asked): a real-time thread that waits for it lends
// its priority to the holder. Lives for the whole process; define it as a function-local static.
class PiMutex {
  public:
    explicit PiMutex(bool recursive) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;
    pthread_mutex_t* get() { return &mutex_; }

  private:
    pthread_mutex_t mutex_;
};

}  // namespace thp

#endif
