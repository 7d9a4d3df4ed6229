/*
 * Runs the two render threads of a performer and lets them share the work of mixing one block. The
 * mix thread (role 1) copies its samples into a ring of buffers; the main thread (role 0) adds its
 * own samples on top and hands each buffer back through reset_mix once it is written out. Only the
 * mix thread moves the tail and, during a block, only the main side moves the head, so samples
 * pass without a lock. set_block opens a block and end_block closes it, while wait_for_peer and
 * wake let a thread sleep until the other has made progress.
 */
#include "mix_controller.h"

#include "engine_log.h"
#include "performer.h"

#include <algorithm>
#include <chrono>

namespace quavrel {

namespace {
// The role of the render thread that runs on this OS thread (0 for any other thread).
thread_local int t_role = 0;
}  // namespace

// Runs on the new thread before its first loop, which is what makes the thread-local role belong
// to that thread.
android::status_t PerformerThread::readyToRun() {
    t_role = role_;
    return android::OK;
}

bool PerformerThread::threadLoop() {
    if (role_ == 0) return performer_->main_loop_step();
    if (role_ == 1) return performer_->mix_loop_step();
    return true;
}

MixController::~MixController() = default;

int MixController::caller_role() {
    return t_role;
}

bool MixController::has_mix_thread() const {
    return mix_thread_ != nullptr && mix_thread_->isRunning();
}

// Threads are created once, but both renderers are configured on each call. After join_threads
// this has to run again before start, which passes over absent threads.
void MixController::configure(VibratorPerformer* performer, actuator_info* info) {
    performer_ = performer;
    if (!main_thread_) main_thread_ = new PerformerThread(performer, 0);
    if (!mix_thread_) mix_thread_ = new PerformerThread(performer, 1);
    main_thread_->renderer().configure(info);
    mix_thread_->renderer().configure(info);
}

void MixController::adopt(const renderer_design& design, actuator_info* info) {
    std::lock_guard<std::mutex> lock(mix_mutex);
    if (main_thread_) main_thread_->renderer().adopt(design, info);
    if (mix_thread_) mix_thread_->renderer().adopt(design, info);
}

void MixController::start(int priority) {
    running_ = 1;
    if (main_thread_ && !main_thread_->isRunning() &&
        main_thread_->run("VibratorThread", priority) != android::OK) {
        QLOGE(kTagMix, "performer thread started failed id:%d", performer_->vib_id());
    }
    if (mix_thread_ && !mix_thread_->isRunning() &&
        mix_thread_->run("VibratorMixThread", priority) != android::OK) {
        QLOGE(kTagMix, "performer mix_thread started failed id:%d", performer_->vib_id());
    }
}

void MixController::join_threads() {
    if (main_thread_) main_thread_->requestExitAndWait();
    if (mix_thread_) mix_thread_->requestExitAndWait();
    main_thread_.clear();
    mix_thread_.clear();
}

// Any thread other than the mix thread gets the main renderer, or null when there is none.
DispEqualiza* MixController::renderer() {
    if (t_role == 1 && mix_thread_) return &mix_thread_->renderer();
    return main_thread_ ? &main_thread_->renderer() : nullptr;
}

void MixController::reset_main(int total) {
    pos_[0].store(0, std::memory_order_relaxed);
    total_[0].store(total, std::memory_order_relaxed);
}

void MixController::set_block(he_block* block, int total) {
    std::lock_guard<std::mutex> lock(mix_mutex);
    for (int r = 0; r < 2; ++r) {
        pos_[r].store(0, std::memory_order_relaxed);
        total_[r].store(total, std::memory_order_relaxed);
    }
    head_.store(0);
    tail_.store(0);
    covered_ = 0;
    ready_ = false;
    mix_done_.store(0, std::memory_order_relaxed);
    phase_block_.store(block, std::memory_order_release);
    // Set after the ring and counters are reset, so a thread that sees mixing on also sees the
    // fresh state.
    mixing_.store(1, std::memory_order_release);
    current_block = block;
    mix_cond.notify_all();
}

void MixController::end_block() {
    // Cleared first, so that a sleeping or full mix thread gives up and releases the mutex taken
    // below.
    mixing_.store(0);
    wake(1);
    // The mix thread holds the mix mutex while it plays its share.
    std::lock_guard<std::mutex> lock(mix_mutex);
    current_block = nullptr;
    phase_block_.store(nullptr, std::memory_order_release);
    head_.store(0);
    tail_.store(0);
    covered_ = 0;
    ready_ = false;
}

// Moving the head frees the buffer just written out; the main side must be finished with it by
// then.
void MixController::reset_mix() {
    ready_ = false;
    covered_ = 0;
    head_.fetch_add(1);
    wake(1);
}

// Returns how many of the n samples were not taken, or a stop or end code.
int MixController::mix_samples(const double* x, int n) {
    if (!performer_ || !performer_->playing() || !running()) return kStopped;
    if (t_role == 1) {
        if (!mixing()) return kStopped;
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        // The counters run on without being reduced, and unsigned subtraction stays right when
        // they wrap.
        if (tail - head_.load() >= kMixBuffers) return n;
        const int k = std::min(n, kMixBufferSamples);
        std::copy(x, x + k, buffers_[tail % kMixBuffers]);
        counts_[tail % kMixBuffers] = k;
        pos_[1].fetch_add(k, std::memory_order_relaxed);
        tail_.store(tail + 1);
        wake(0);
        return n - k;
    }
    // The mix thread's finish is read first: once it is seen, all its buffers are visible.
    const bool done = mix_done_.load() != 0;
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head != tail_.load()) {
        const int count = counts_[head % kMixBuffers];
        // With 60 samples in the buffer, 20 covered and n = 100, 40 are added and 60 returned.
        const int m = std::min(n, count - covered_);
        double* dst = buffers_[head % kMixBuffers] + covered_;
        for (int j = 0; j < m; ++j) dst[j] += x[j];
        covered_ += m;
        pos_[0].fetch_add(m, std::memory_order_relaxed);
        // The caller writes the buffer out and frees it, which wakes the mix thread.
        ready_ = covered_ == count;
        return n - m;
    }
    if (done) return kMixOver;
    return n;
}

bool MixController::may_go_on(int role) const {
    if (!mixing()) return true;
    const uint32_t filled = tail_.load() - head_.load();
    if (role == 0) return filled >= kWakeBuffers || mix_done_.load() != 0;
    return kMixBuffers - filled >= kWakeBuffers;
}

void MixController::wake(int role) {
    if (waiting_[role].load() == 0 || !may_go_on(role)) return;
    { std::lock_guard<std::mutex> lock(hand_mutex_); }
    hand_cond_.notify_all();
}

void MixController::wait_for_peer() {
    const int role = t_role;
    std::unique_lock<std::mutex> lock(hand_mutex_);
    waiting_[role].store(1);
    // The wait ends after 2 ms even without progress, so the caller must check again.
    hand_cond_.wait_for(lock, std::chrono::milliseconds(2), [&] { return may_go_on(role); });
    waiting_[role].store(0);
}

}  // namespace quavrel
