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

void MixController::configure(VibratorPerformer* performer, actuator_info* info) {
    performer_ = performer;
    if (!main_thread_) main_thread_ = new PerformerThread(performer, 0);
    if (!mix_thread_) mix_thread_ = new PerformerThread(performer, 1);
    main_thread_->renderer().configure(info);
    mix_thread_->renderer().configure(info);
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
    mix_count_.store(0, std::memory_order_relaxed);
    mix_ready_.store(0, std::memory_order_relaxed);
    mix_done_.store(0, std::memory_order_relaxed);
    phase_block_.store(block, std::memory_order_release);
    mixing_.store(1, std::memory_order_release);
    current_block = block;
    mix_cond.notify_all();
}

void MixController::end_block() {
    mixing_.store(0, std::memory_order_release);
    signal_peer();
    // The mix thread holds the mix mutex while it plays its share.
    std::lock_guard<std::mutex> lock(mix_mutex);
    current_block = nullptr;
    phase_block_.store(nullptr, std::memory_order_release);
    mix_count_.store(0, std::memory_order_relaxed);
    mix_ready_.store(0, std::memory_order_relaxed);
}

void MixController::reset_mix() {
    mix_ready_.store(0, std::memory_order_relaxed);
    mix_count_.store(0, std::memory_order_release);
    signal_peer();
}

int MixController::mix_samples(const double* x, int n) {
    if (!performer_ || !performer_->playing() || !running()) return kStopped;
    if (t_role == 1) {
        if (!mixing()) return kStopped;
        if (mix_ready_.load(std::memory_order_acquire) == 0 &&
            mix_count_.load(std::memory_order_acquire) == 0) {
            const int k = std::min(n, kMixBufferSamples);
            std::copy(x, x + k, mix_buf_);
            pos_[1].fetch_add(k, std::memory_order_relaxed);
            mix_count_.store(k, std::memory_order_release);
            signal_peer();
            return n - k;
        }
        return n;
    }
    // The mix thread's finish is read first: once it is seen, all its samples are visible.
    const bool done = mix_done_.load(std::memory_order_acquire) != 0;
    const int count = mix_count_.load(std::memory_order_acquire);
    const int lead =
            pos_[1].load(std::memory_order_relaxed) - pos_[0].load(std::memory_order_relaxed);
    if (lead > 0 && count >= lead) {
        double* dst = mix_buf_ + (count - lead);
        if (n < lead) {
            for (int j = 0; j < n; ++j) dst[j] += x[j];
            pos_[0].fetch_add(n, std::memory_order_relaxed);
            return 0;
        }
        for (int j = 0; j < lead; ++j) dst[j] += x[j];
        pos_[0].fetch_add(lead, std::memory_order_relaxed);
        mix_ready_.store(1, std::memory_order_release);
        return n - lead;  // the caller writes the buffer out and resets it, which signals
    }
    if (done && count == 0) return kMixOver;
    return n;
}

void MixController::signal_peer() {
    // The lock is taken only when the other side sleeps (sequentially consistent counters: a
    // waiter either sees the new generation or is seen here).
    generation_.fetch_add(1);
    if (waiters_.load() > 0) {
        std::lock_guard<std::mutex> lock(hand_mutex_);
        hand_cond_.notify_all();
    }
}

void MixController::wait_for_peer(uint64_t seen) {
    waiters_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(hand_mutex_);
        hand_cond_.wait_for(lock, std::chrono::milliseconds(2),
                            [&] { return generation_.load() != seen; });
    }
    waiters_.fetch_sub(1);
}

}  // namespace quavrel
