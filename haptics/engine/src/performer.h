// VibratorPerformer: the player of one actuator. It owns the actuator's device path, the shared
// sample ring, the gain and timing state of the current stream, its command queue and its two
// render threads ("VibratorThread" and "VibratorMixThread").
#pragma once

#include "device_protocol.h"

#include <device_seam.h>
#include "he_event.h"
#include "mix_controller.h"
#include "renderer.h"
#include "tuning_file.h"

#include <utils/RefBase.h>
#include <utils/Thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace quavrel {

class VibratorPerformer;

// An act file descriptor shared by the act commands of every actuator: each reads it at its own
// offset, and it is closed once, when the last of them is done with it.
class act_file {
  public:
    explicit act_file(int fd) : fd_(fd) {}
    int fd() const { return fd_.get(); }
    // Gives the descriptor back to the caller (no actuator took the file).
    [[nodiscard]] int release() { return fd_.release(); }

  private:
    platform::UniqueFd fd_;
};

enum command_type : int32_t {
    kCommandHe = 10,
    kCommandPatternItem = 11,
    kCommandPrebaked = 12,
    kCommandOn = 13,
    kCommandAct = 14,
    kCommandEnvelope = 15,
};

struct command_node {
    uint8_t active = 1;
    int32_t type = 0;
    int32_t env_flag = 0;
    std::shared_ptr<act_file> act;
    int32_t effect_id = 0;
    int32_t duration_ms = 0;
    int32_t strength = 0;
    std::unique_ptr<he_block> block;
    int32_t time_ms = 0, index = 0, total = 0;
    std::unique_ptr<ActHead> act_head;
    std::unique_ptr<int[]> envelope;
};

class PerformerThread : public android::Thread {
  public:
    PerformerThread(VibratorPerformer* performer, int role) : performer_(performer), role_(role) {}
    DispEqualiza& renderer() { return renderer_; }

  private:
    android::status_t readyToRun() override;
    bool threadLoop() override;

    VibratorPerformer* performer_;
    int role_;  // 0 main, 1 mix
    DispEqualiza renderer_;
};

class VibratorPerformer : public android::RefBase {
  public:
    VibratorPerformer(const char* device_path, std::shared_ptr<tuning_blocks> tuning,
                      uint8_t vib_id);
    ~VibratorPerformer() override;

    // Device and ring, with the table's blocks (take_tuning). init_device may run while the
    // performer plays: the renderers are then set up anew only between two commands
    // (configure_renderers).
    int init_device(int* type);
    // Sets the renderers up for the table's blocks as they are now (working f0 included): at
    // once while the render threads do not run yet, otherwise handed over to them, and the main
    // thread puts the new set-up, and the blocks with it, in place before its next command.
    void configure_renderers();
    // A later initialisation's blocks for this actuator, which the f0 calls change from then on:
    // they become the table's blocks and the renderers are set up for them.
    void take_tuning(std::shared_ptr<tuning_blocks> tuning);
    virtual int init_buf_list(int fd);
    virtual int8_t* envelope_callback(int count);
    int set_gain(uint8_t gain);
    int stop(int* out);
    bool stream_end_time(int64_t* end_us);

    // Effect operations (run on the main render thread).
    virtual int perform_id(int effect_id, int strength);
    virtual void perform_on(int duration_ms);
    virtual void perform_envelope(const int env[12], bool flag);
    virtual void perform_rtp(const ActHead* header, act_file* file);
    virtual void perform_he(he_block* block);
    virtual void perform_pattern_item();

    // Queuing (called by the effect API).
    void queue_he(const he_block& block);
    void queue_pattern_item(const he_block& block, int index, int total, int time_ms);
    void queue_prebaked(int effect_id, int strength);
    void queue_on(int duration_ms);
    void queue_act(const ActHead& header, std::shared_ptr<act_file> file);
    void queue_envelope(const int env[12], bool flag);
    void cancel_all(int* out, int* result);
    void start_threads(int priority);

    // Render-loop steps of the two threads.
    bool main_loop_step();
    bool mix_loop_step();

    // Scheduling of an HE block on this actuator (single-actuator overlap limiting included).
    // Returns the block's total length in samples.
    int prepare_block(he_block* block);
    // The renderer's view of the performer.
    MixController& mix() { return mix_; }
    bool playing() const { return m_playing.load() != 0; }
    int pattern_index() const { return m_pattern_index.load(); }
    // Raises the index of the highest event started in the running stream.
    void note_event_started(int index);
    // The mix thread's share of the current block.
    void play_mix_share(he_block* block);

    // For the renderer: the sample area of the block the next samples go to (empty when
    // stopped).
    int8_t* ring_samples();
    uint8_t vib_id() const { return vib_id_; }
    void request_gain(uint8_t gain) { m_gain_requested = gain; }
    // The table's blocks (for the effect calls' own threads).
    std::shared_ptr<const tuning_blocks> tuning() const;
    // The actuator block the render threads play with (their threads only).
    actuator_info* info() { return valid_actuator(tuning_.get()); }

  private:
    // Plays one HE block into the open stream (silence, events, mixing); both for HE commands
    // and pattern items.
    void play_block(he_block* block);
    static actuator_info* valid_actuator(tuning_blocks* blocks) {
        return blocks && blocks->actuator.valid ? &blocks->actuator : nullptr;
    }
    // Renders one event on the calling thread; returns false when stopped.
    bool render_event(const he_internal_event& e);
    devseam::DevUniqueFd open_node();
    int ioctl_retry(int fd, unsigned long request, void* arg);
    // Starts a stream (every ring block free first); envelope selects the envelope's log text.
    bool start_stream(bool envelope = false);
    // Marks the end of the stream after the last filled block.
    void end_stream();
    // Before a new stream: when the last stream ended normally, waits until the driver has
    // taken its end mark (it plays out the blocks before it first), until a stop, or until the
    // driver, its samples' time over, has taken no block for the ring time-out's 61 polls.
    void wait_end_taken();
    // Ring blocks filled and not yet taken by the driver.
    int filled_blocks() const;
    // Waits until a block is no longer held by the driver: 61 polls of 2 ms, or until stopped.
    // False on a time-out (the stream is then stopped and the queue cancelled).
    bool wait_block_free(BufListBlock* block);
    void link(std::unique_ptr<command_node> node, bool take_queue_mutex);
    // With the list mutex held.
    void reclaim_done_nodes();
    // Main thread, list mutex held, a pattern list's stream open and no item queued: waits for
    // the next item until m_pattern_end_us, then ends the stream.
    void wait_for_pattern_item(std::unique_lock<std::mutex>& list_lock);
    void wake_main_thread();
    // Main thread, queue mutex held, no command playing: the set-up handed over by
    // configure_renderers replaces both renderers' own.
    void adopt_pending_design();
    // Before a stream starts: every ring block is freed, and samples that the driver did not
    // take and no stop dropped are told (see the definition).
    void free_ring();
    static uint8_t load_status(const BufListBlock* b);
    static void store_status(BufListBlock* b, uint8_t v);

    MixController mix_;
    uint8_t vib_id_;
    std::atomic<uint8_t> m_playing{0};
    char device_path_[256];
    // The actuator's blocks as the engine's table holds them: set at construction and by
    // take_tuning, read by init_device and configure_renderers, all of them under the engine's
    // table mutex; set under design_mutex_ too, for tuning().
    std::shared_ptr<tuning_blocks> table_tuning_;
    // The blocks the render threads play with: the table's as the last set-up handed over found
    // them, put in place before the threads run or by the main thread between two commands.
    std::shared_ptr<tuning_blocks> tuning_;
    std::atomic<uint8_t> m_clear_pending{0};
    std::list<std::unique_ptr<command_node>> commands_;
    // Lock order: queue_mutex_, then list_mutex_, then start_mutex_; queue_mutex_ also comes
    // before the MixController's mix mutex (the main thread sets blocks and set-ups under it).
    // start_mutex_ is held across the check of m_playing and the ioctl that starts the driver
    // (RAM or stream mode), and by stop() while it clears m_playing, so a stop is never
    // overtaken by a start it cancelled. The simulated or real driver calls nothing back into
    // the engine, so the ioctl is safe under it. design_mutex_ is held only to hand the pending
    // renderer set-up over, or to set or copy table_tuning_, with no other lock taken under it.
    std::mutex queue_mutex_;
    std::mutex list_mutex_;
    std::mutex start_mutex_;
    mutable std::mutex design_mutex_;
    // Guarded by design_mutex_: the set-up handed over and the blocks that go with it.
    std::shared_ptr<const renderer_design> pending_design_;
    std::shared_ptr<tuning_blocks> pending_tuning_;
    std::condition_variable queue_cond_;
    std::atomic<int32_t> m_pattern_index{-1};
    std::atomic<int64_t> m_start_us{0};
    std::atomic<int32_t> m_sent_samples{0};
    std::atomic<int32_t> m_gain_applied{255};
    std::atomic<int32_t> m_gain_requested{255};
    std::atomic_flag m_sem_stop = ATOMIC_FLAG_INIT;  // set while a stop runs
    // The pattern list the open stream plays: the previous item's start and length (ms).
    bool m_pattern_open = false;
    int32_t m_prev_pattern_time_ms = 0;
    int32_t m_prev_pattern_length_ms = 0;
    int64_t m_pattern_end_us = 0;  // monotonic; see wait_for_pattern_item
    // Counts stops that reached the device path: an end mark written before a stop is never
    // taken by the stopped driver.
    std::atomic<uint32_t> m_stops{0};
    // The end mark of the last stream when it ended normally (main thread only), the stop count
    // then, and when the samples before it have played (monotonic).
    BufListBlock* m_end_mark = nullptr;
    uint32_t m_end_mark_stops = 0;
    int64_t m_end_mark_due_us = 0;
    // The stop count when the ring was last freed (main thread only).
    uint32_t m_ring_freed_stops = 0;
    BufListBlock* m_ring = nullptr;
    BufListBlock* m_ring_cur = nullptr;
    ram_block ram_{};
};

int64_t now_us();

}  // namespace quavrel
