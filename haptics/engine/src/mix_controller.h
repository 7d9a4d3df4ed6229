// MixController: ties a performer's two render threads. The main thread ("VibratorThread") plays
// the chain of events that follow one another; the mix thread ("VibratorMixThread") plays the
// events that start while another one sounds. The mix thread hands its samples over one buffer
// at a time into a queue of buffers; the main thread adds its own samples into the oldest one and
// writes the sum to the ring. The queue lets the mix thread run ahead, and a thread that has to
// wait sleeps until half the queue has moved, so the two threads seldom wake each other.
#pragma once

#include "he_event.h"

#include <utils/RefBase.h>
#include <utils/Thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quavrel {

class VibratorPerformer;
class DispEqualiza;
struct actuator_info;
struct renderer_design;

class PerformerThread;

class MixController : public android::RefBase {
  public:
    static constexpr int kMixBufferSamples = 1000;
    static constexpr uint32_t kMixBuffers = 8;
    // A waiting thread is woken when this many buffers are ready for it.
    static constexpr uint32_t kWakeBuffers = kMixBuffers / 2;
    // Results of mix_samples besides the count of samples not taken.
    static constexpr int kStopped = -1;
    static constexpr int kMixOver = -2;  // main thread: the mix thread has finished its share

    MixController() = default;
    ~MixController() override;

    // Creates both thread objects when missing and configures their renderers (before the
    // threads run).
    void configure(VibratorPerformer* performer, actuator_info* info);
    // Main thread, between two commands: both renderers take the design and the actuator block
    // it was made from up (under the mix mutex, so the mix thread, idle then, sees them when it
    // next plays).
    void adopt(const renderer_design& design, actuator_info* info);
    void start(int priority);
    // Clears the running flag and ends both threads (never from one of them). wake is called to
    // wake the main thread from its wait.
    template <typename Wake>
    void shutdown(Wake wake) {
        running_ = 0;
        wake();
        {
            std::lock_guard<std::mutex> lock(mix_mutex);
            mix_cond.notify_all();
        }
        join_threads();
    }
    bool running() const { return running_.load(); }
    bool has_mix_thread() const;

    // The renderer of the calling thread (the main thread's for any other caller).
    DispEqualiza* renderer();
    // 0 for the main thread (and any other caller), 1 for the mix thread.
    static int caller_role();

    // Positions (samples the caller produced in the current block) and totals.
    int position() const { return pos_[caller_role()].load(std::memory_order_relaxed); }
    int position_ms() const { return position() / 24; }
    int total() const { return total_[caller_role()].load(std::memory_order_relaxed); }
    void advance_position(int n) { pos_[caller_role()].fetch_add(n, std::memory_order_relaxed); }
    // Main thread without mixing: position 0, total set.
    void reset_main(int total);
    // Under the mix mutex: both positions 0, both totals, the block for the mix thread, an empty
    // queue, mixing set; then the mix thread is signalled.
    void set_block(he_block* block, int total);
    // Called by the main thread when its block is done: mixing ends, and the block is released
    // only after the mix thread has let go of it.
    void end_block();

    bool mixing() const { return mixing_.load(std::memory_order_acquire) != 0; }
    // Whether the caller's samples go through the mix: always for the mix thread, for the main
    // thread while mixing.
    bool caller_mixing() const { return caller_role() == 1 || mixing(); }
    // The block whose events the threads play while mixing (for the reference phase).
    const he_block* mixing_block() const { return phase_block_.load(std::memory_order_acquire); }

    // The mixing entry: n samples offered by the calling render thread. Returns the number not
    // yet taken (the caller offers them again), kStopped, or kMixOver.
    int mix_samples(const double* x, int n);
    // Main thread: the oldest buffer holds both threads' samples and is to be written out.
    bool mix_ready_for_caller() const { return caller_role() == 0 && ready_; }
    double* mix_buffer() { return buffers_[head_.load(std::memory_order_relaxed) % kMixBuffers]; }
    int mix_count() const { return counts_[head_.load(std::memory_order_relaxed) % kMixBuffers]; }
    // Main thread: the written buffer is free again.
    void reset_mix();
    // A render thread whose samples were not taken waits until half the queue is ready for it
    // (the main thread: filled buffers or the mix thread's finish; the mix thread: free
    // buffers), the block ends, or 2 ms have passed (which covers a stop).
    void wait_for_peer();

    // The mix thread has played its share of the block.
    void mark_mix_done() {
        mix_done_.store(1);
        wake(0);
    }

    // Lock order: mix_mutex (held by the mix thread while it plays its share), then hand_mutex_
    // (held only to sleep or to notify, never across another lock).
    std::mutex mix_mutex;
    std::condition_variable mix_cond;
    he_block* current_block = nullptr;  // guarded by mix_mutex

  private:
    void join_threads();
    // Whether the waiting thread of the role may go on.
    bool may_go_on(int role) const;
    // Wakes the thread of the role if it waits and may go on.
    void wake(int role);

    std::atomic<uint8_t> running_{0};
    VibratorPerformer* performer_ = nullptr;
    android::sp<PerformerThread> main_thread_, mix_thread_;

    std::atomic<int> pos_[2] = {0, 0};
    std::atomic<int> total_[2] = {0, 0};
    std::atomic<uint8_t> mixing_{0};
    std::atomic<uint8_t> mix_done_{0};
    std::atomic<const he_block*> phase_block_{nullptr};
    // The queue: buffers head_ .. tail_ - 1 (counted, not wrapped) are filled by the mix thread;
    // the main thread has added its samples to the first covered_ of buffer head_. The mix
    // thread writes a buffer and its count before moving tail_ past it; the main thread is done
    // with it before moving head_. covered_ and ready_ belong to the main thread.
    double buffers_[kMixBuffers][kMixBufferSamples] = {};
    int counts_[kMixBuffers] = {};
    std::atomic<uint32_t> head_{0}, tail_{0};
    int covered_ = 0;
    bool ready_ = false;
    // A thread sets its flag under hand_mutex_ before it checks whether it may go on and sleeps;
    // the other side changes the queue, then reads the flag (sequentially consistent both), and
    // takes the mutex before it notifies, so no wake-up is lost.
    std::atomic<int> waiting_[2] = {0, 0};
    std::mutex hand_mutex_;
    std::condition_variable hand_cond_;
};

}  // namespace quavrel
