/*
 * Drives one actuator through its device node, either by handing the driver a whole effect in a
 * RAM block or by streaming samples through a ring of blocks shared with it. A stream runs
 * start_stream, then blocks filled and published one at a time, then end_stream, whose end mark
 * the next start_stream waits for before it frees the ring. A block's status passes it between the
 * two sides, and m_playing, which stop() and the time-outs clear, ends the loops here. New tuning
 * blocks arrive from other threads and are parked until the main thread adopts them between two
 * commands.
 */
#include "performer.h"

#include "act_data.h"
#include "engine_log.h"
#include "prebaked.h"

#include <device_seam.h>
#include <utils/Timers.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quavrel {

namespace {

constexpr const char* kLibraryVersion = "so v1.9.1_20220622";
// Both waits on the driver give up after 61 sleeps of 2 ms, so a stalled driver holds the main
// thread for at least 122 ms.
constexpr int kFreeWaitPolls = 61;
constexpr auto kFreeWaitStep = std::chrono::milliseconds(2);

// For requests that take the number itself in the pointer-sized ioctl argument, not the address of
// a variable.
void* by_value(long v) {
    return reinterpret_cast<void*>(v);
}

}  // namespace

int64_t now_us() {
    return ns2us(systemTime(SYSTEM_TIME_MONOTONIC));
}

// table_tuning_ is declared before tuning_, so the copy is made before the move empties the
// parameter; swapping the two members would leave table_tuning_ null. A device path over 255
// characters is cut, and the last byte stays zero.
VibratorPerformer::VibratorPerformer(const char* device_path, std::shared_ptr<tuning_blocks> tuning,
                                     uint8_t vib_id)
    : vib_id_(vib_id), table_tuning_(tuning), tuning_(std::move(tuning)) {
    std::memset(device_path_, 0, sizeof device_path_);
    std::strncpy(device_path_, device_path, sizeof device_path_ - 1);
    QLOGD(kTagPerformer, "VibratorPerformer construct for vib_id:%d", vib_id_);
}

VibratorPerformer::~VibratorPerformer() {
    QLOGD(kTagPerformer, "VibratorPerformer deconstruct for vib_id:%d", vib_id_);
    // The render threads wait on this object's conditions: end them before anything goes.
    m_playing = 0;
    // Must come before the unmapping: the render threads write into the ring until they are
    // joined.
    mix_.shutdown([this] { wake_main_thread(); });
    if (m_ring) devseam::dev_munmap(m_ring, kRingBytes);
}

// Acquire pairs with a release store of the status, so a reader that sees the new status also sees
// the count and samples written before it.
uint8_t VibratorPerformer::load_status(const BufListBlock* b) {
    return __atomic_load_n(&b->status, __ATOMIC_ACQUIRE);
}

// Call it last, once the block's samples and count are complete: storing kBlockFilled hands the
// block to the driver.
void VibratorPerformer::store_status(BufListBlock* b, uint8_t v) {
    __atomic_store_n(&b->status, v, __ATOMIC_RELEASE);
}

// Each operation opens its own descriptor, which closes when the returned owner goes out of scope.
// An open broken off by a signal is repeated; any other failure comes back as an empty owner that
// the caller has to test.
devseam::DevUniqueFd VibratorPerformer::open_node() {
    int fd;
    do {
        fd = devseam::dev_open(device_path_, O_RDWR);
    } while (fd < 0 && errno == EINTR);
    return devseam::DevUniqueFd(fd);
}

int VibratorPerformer::ioctl_retry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = devseam::dev_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The type is checked before the ring is mapped, and *type is written even when the type is
// refused. May run again later: the ring is then kept, and the renderers are set up once more for
// the blocks as they stand.
int VibratorPerformer::init_device(int* type) {
    actuator_info* a = valid_actuator(table_tuning_.get());
    if (!a) return -1;
    devseam::DevUniqueFd fd = open_node();
    if (!fd) {
        QLOGE(kTagPerformer, " open vibra device failed");
        return fd.get();
    }
    uint32_t word = 0;
    int r = ioctl_retry(fd.get(), SONVEX_DEVICE_TYPE, &word);
    *type = static_cast<int>(word);
    if (r != 0 || word < 5 || word > 7) {
        QLOGE(kTagPerformer, " invalid device type: %d", static_cast<int>(word));
        return -EOPNOTSUPP;
    }
    if (init_buf_list(fd.get()) != 0) {
        QLOGE(kTagPerformer, " buf list init failed");
        return -ENODEV;
    }
    QLOGD(kTagPerformer, " default effect lib info: %s, jnd effect lib info: %s, vib %s",
          default_library_version(table_tuning_.get()), jnd_library_version(table_tuning_.get()),
          kLibraryVersion);
    ioctl_retry(fd.get(), SONVEX_INIT_STEP, by_value(2));

    // A working f0 within 15 of the configured one is kept and the driver is not asked.
    if (std::fabs(a->values[kWorkingF0] - a->values[kConfiguredF0]) > 15.0) {
        int32_t f0_word = 0;
        int fr = ioctl_retry(fd.get(), SONVEX_F0, &f0_word);
        if (fr == 0) {
            // The driver's word counts tenths: 1700 gives 170. A reading too far off is dropped:
            // with 170 configured, a word of 1520 gives 152, which is 18 away, so 170 is used.
            int f0 = f0_word / 10;
            const int configured = static_cast<int>(a->values[kConfiguredF0]);
            if (std::abs(f0 - configured) > 15) f0 = configured;
            a->values[kWorkingF0] = f0;
        } else {
            QLOGE(kTagPerformer, "failed to get device f0 via ioctl, ret: %d!", fr);
            a->values[kWorkingF0] = a->values[kConfiguredF0];
        }
    }
    configure_renderers();
    return 0;
}

void VibratorPerformer::configure_renderers() {
    actuator_info* a = valid_actuator(table_tuning_.get());
    if (!a) return;
    // Until the threads run nobody reads tuning_, so it can be replaced directly and the renderers
    // configured at once.
    if (!mix_.running()) {
        tuning_ = table_tuning_;
        mix_.configure(this, a);
        return;
    }
    // The render threads play: the new set-up is built here and put in place by the main
    // thread between two commands, never under a playing stream.
    note_conversion_bounds(a);
    // Built before the lock is taken, so the main thread never waits for the calculation. A second
    // set-up handed over before the first is adopted replaces it; design and blocks change under
    // one lock and so always match.
    auto design = std::make_shared<const renderer_design>(design_renderer(*a));
    std::lock_guard<std::mutex> lock(design_mutex_);
    pending_design_ = std::move(design);
    pending_tuning_ = table_tuning_;
}

void VibratorPerformer::take_tuning(std::shared_ptr<tuning_blocks> tuning) {
    {
        // Released before configure_renderers, which may lock design_mutex_ itself; the mutex is
        // not recursive, so holding it across the call would deadlock.
        std::lock_guard<std::mutex> lock(design_mutex_);
        table_tuning_ = std::move(tuning);
    }
    configure_renderers();
}

std::shared_ptr<const tuning_blocks> VibratorPerformer::tuning() const {
    std::lock_guard<std::mutex> lock(design_mutex_);
    return table_tuning_;
}

void VibratorPerformer::adopt_pending_design() {
    std::shared_ptr<const renderer_design> design;
    std::shared_ptr<tuning_blocks> blocks;
    {
        std::lock_guard<std::mutex> lock(design_mutex_);
        // Moving leaves both pointers null, so a set-up is adopted once and later calls return
        // early until another is handed over.
        design = std::move(pending_design_);
        blocks = std::move(pending_tuning_);
    }
    if (!design) return;
    // Has to precede adopt: info() reads the actuator block out of tuning_, and the design was
    // made from the new one.
    tuning_ = std::move(blocks);
    mix_.adopt(*design, info());
}

int VibratorPerformer::init_buf_list(int fd) {
    // The ring is mapped and linked once and then kept until the destructor, so a repeated
    // initialisation cannot reset blocks that are playing.
    if (m_ring) return 0;
    void* map = devseam::dev_mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        QLOGE(kTagPerformer, "mmap buf list failed");
        return -ENODEV;
    }
    m_ring = static_cast<BufListBlock*>(map);
    for (int k = 0; k < kRingBlocks; ++k) {
        // The last block points back to the first, so writers follow next without ever checking
        // for an end.
        m_ring[k].next = &m_ring[(k + 1) % kRingBlocks];
        store_status(&m_ring[k], kBlockFree);
    }
    m_ring_cur = m_ring;
    return 0;
}

int8_t* VibratorPerformer::ring_samples() {
    return (m_playing && m_ring_cur) ? m_ring_cur->samples : nullptr;
}

// True means only that the wait did not time out: a stop also breaks the loop and returns true,
// perhaps with the block still filled. Callers therefore test m_playing, or use ring_samples,
// before they write.
bool VibratorPerformer::wait_block_free(BufListBlock* block) {
    for (int i = 0; load_status(block) == kBlockFilled; ++i) {
        if (i == kFreeWaitPolls) {
            QLOGE(kTagPerformer, "envelope_callback timeout");
            m_playing = 0;
            m_clear_pending = 1;
            return false;
        }
        std::this_thread::sleep_for(kFreeWaitStep);
        if (!m_playing) break;
    }
    return true;
}

// Publishes the current block with count samples, moves to the next, waits for it and returns its
// sample area. A negative count publishes nothing and just returns the current area. Null tells
// the renderer to end: stopped, timed out, or no ring. A gain requested meanwhile is applied here,
// between two blocks, on the rendering thread.
int8_t* VibratorPerformer::envelope_callback(int count) {
    if (m_gain_applied != m_gain_requested) set_gain(static_cast<uint8_t>(m_gain_requested.load()));
    if (count >= 0 && m_ring_cur) {
        m_sent_samples += count;
        m_ring_cur->count = static_cast<uint16_t>(count);
        store_status(m_ring_cur, kBlockFilled);
        m_ring_cur = m_ring_cur->next;
        if (!wait_block_free(m_ring_cur)) return nullptr;
    }
    return ring_samples();
}

int VibratorPerformer::set_gain(uint8_t gain) {
    devseam::DevUniqueFd fd = open_node();
    if (!fd) {
        QLOGE(kTagPerformer, " open %s failed, %d", device_path_, 0);
        return -1;
    }
    // The driver gets half the gain: 255 is sent as 127, and 0 and 1 both as 0.
    int r = ioctl_retry(fd.get(), SONVEX_GAIN, by_value((gain & 0xFF) >> 1));
    if (r < 0) QLOGE(kTagPerformer, " ioctl failed, %d", r);
    m_gain_applied = gain;
    m_gain_requested = gain;
    return r;
}

int VibratorPerformer::stop(int* out) {
    // Only one stop runs at a time; a second one arriving meanwhile returns -EBUSY and leaves *out
    // untouched.
    if (m_sem_stop.test_and_set()) {
        QLOGE(kTagPerformer, " stop is doing.");
        return -EBUSY;
    }
    {
        // After this, no start that has not reached the driver yet will.
        std::lock_guard<std::mutex> start_lock(start_mutex_);
        m_playing = 0;
    }
    // Counted after m_playing is cleared, while end_stream reads the two in the opposite order. So
    // an end mark saved just before a stop carries the old count, and wait_end_taken does not wait
    // for it.
    ++m_stops;
    // Elapsed time as whole milliseconds turned into samples, the unit of m_sent_samples.
    const int64_t elapsed = (now_us() - m_start_us) / 1000 * kSamplesPerMs;
    *out = elapsed < m_sent_samples ? 255 : m_pattern_index.load();
    m_pattern_index = -1;
    int r = -1;
    devseam::DevUniqueFd fd = open_node();
    if (!fd) {
        QLOGE(kTagPerformer, " open %s failed, ret = %d.", device_path_, -errno);
    } else {
        r = ioctl_retry(fd.get(), SONVEX_STOP_MODE, by_value(0));
        if (r < 0) QLOGE(kTagPerformer, " SONVEX_STOP_MODE failed, ret = %d.", r);
    }
    m_sem_stop.clear();
    return r;
}

// Answers only when no pattern index is set and at most 1319 samples remain to play. The end is
// the start plus the playing time plus 15 ms: 100 * kSamplesPerMs samples give start + 100000 +
// 15000 us.
bool VibratorPerformer::stream_end_time(int64_t* end_us) {
    if (m_pattern_index != -1) return false;
    const int64_t start = m_start_us;
    const int64_t sent = m_sent_samples;
    const int64_t remaining = sent - (now_us() - start) / 1000 * kSamplesPerMs;
    if (remaining > 1319) return false;
    *end_us = start + sent * 1000 / kSamplesPerMs + 15000;
    return true;
}

bool VibratorPerformer::start_stream(bool envelope) {
    devseam::DevUniqueFd fd = open_node();
    if (!fd) {
        if (envelope) {
            QLOGE(kTagPerformer, " open %s failed", device_path_);
        } else {
            QLOGE(kTagPerformer, "open %s failed", device_path_);
        }
        return false;
    }
    // This order matters: free_ring overwrites every status, the end mark included, so freeing
    // first would cut off the tail of the previous stream.
    wait_end_taken();
    free_ring();
    int r;
    {
        std::lock_guard<std::mutex> start_lock(start_mutex_);
        if (!m_playing) return false;  // cancelled between the pick and the start
        r = ioctl_retry(fd.get(), SONVEX_STREAM_MODE, by_value(0));
    }
    if (r < 0) {
        QLOGE(kTagPerformer, "ioctl SONVEX_STREAM_MODE failed, error = %d", r);
        return false;
    }
    m_start_us = now_us();
    m_sent_samples = 0;
    m_ring_cur = m_ring;
    return true;
}

// Does nothing when the current block is still filled, since the mark would overwrite samples the
// driver has not taken.
void VibratorPerformer::end_stream() {
    if (!m_ring_cur || load_status(m_ring_cur) == kBlockFilled) return;
    // The stop count is read before m_playing: a stop that clears the flag after this read
    // also changes the count.
    const uint32_t stops = m_stops;
    store_status(m_ring_cur, kBlockEnd);
    if (!m_playing) return;  // stopped or timed out: the driver will not come to the mark
    m_end_mark = m_ring_cur;
    m_end_mark_stops = stops;
    // Widened before the multiplication: in 32 bits the product would overflow beyond 2147483
    // samples.
    m_end_mark_due_us = m_start_us + int64_t{m_sent_samples} * 1000 / kSamplesPerMs;
}

void VibratorPerformer::free_ring() {
    // No block of an earlier stream may play again in this one. After a stop the driver leaves
    // blocks behind on purpose; any other samples still here are those of a driver given up as
    // stalled (by the end-mark wait or the ring time-out), dropped now: said once per stream
    // start, with their number.
    int dropped = 0;
    for (int k = 0; k < kRingBlocks; ++k) {
        if (load_status(&m_ring[k]) == kBlockFilled)
            dropped += std::min<int>(m_ring[k].count, kRingBlockSamples);
    }
    const uint32_t stops = m_stops;
    // An unchanged stop count means no stop happened since the ring was last freed, so the
    // leftover samples point to a stall and are logged.
    if (dropped > 0 && stops == m_ring_freed_stops)
        QLOGE(kTagPerformer, "driver stalled: %d samples it did not take are dropped", dropped);
    m_ring_freed_stops = stops;
    for (int k = 0; k < kRingBlocks; ++k) store_status(&m_ring[k], kBlockFree);
}

int VibratorPerformer::filled_blocks() const {
    int n = 0;
    for (int k = 0; k < kRingBlocks; ++k) n += load_status(&m_ring[k]) == kBlockFilled;
    return n;
}

void VibratorPerformer::wait_end_taken() {
    BufListBlock* mark = m_end_mark;
    // Cleared first, so one mark is waited for at most once.
    m_end_mark = nullptr;
    if (!mark) return;
    // The driver is given up as stalled as the ring time-out does it: when, once the samples
    // have had their time, it has taken no block in 61 polls. Counted in polls from the later
    // of the samples' time and this wait's start, never against a clock deadline: the mark may
    // be written late (a slow writer), and the driver may take it late yet still be playing.
    int idle_polls = 0;
    int filled = filled_blocks();
    while (load_status(mark) == kBlockEnd && m_playing && m_stops == m_end_mark_stops) {
        const int now_filled = filled_blocks();
        // Any change in the number of filled blocks shows the driver is alive and restarts the
        // count. Checks before the due time are not counted; after it, the 62nd idle check in a
        // row gives up.
        if (now_filled != filled) {
            filled = now_filled;
            idle_polls = 0;
        } else if (now_us() >= m_end_mark_due_us && ++idle_polls > kFreeWaitPolls) {
            break;
        }
        std::this_thread::sleep_for(kFreeWaitStep);
    }
}

// Returns the samples sent, 0 when nothing was played, or -1 without a valid actuator. The effect
// is rendered whole into ram_, so neither the ring nor an end mark is involved.
int VibratorPerformer::perform_id(int effect_id, int strength) {
    actuator_info* a = info();
    if (!a) {
        QLOGE(kTagPerformer, "id:%d,actuator has not init,please wait a while", vib_id_);
        return -1;
    }
    // Rejected before the cast below, which would turn -1 into 4294967295.
    if (strength < 0) {
        QLOGE(kTagPerformer, " invalid strength %d", strength);
        return 0;
    }
    prebaked_pick pick;
    prebaked_status st =
            pick_prebaked(&tuning_->prebak, effect_id, static_cast<uint32_t>(strength), &pick);
    if (st == prebaked_status::not_found) {
        QLOGE(kTagPerformer, " invalid effect id %d", effect_id);
        return 0;
    }
    if (st == prebaked_status::too_long) {
        QLOGE(kTagPerformer, " effect length exceed max length %d", pick.effect.length);
        return 0;
    }
    // The f0s of the design the main thread's renderer plays with.
    const DispEqualiza* renderer = mix_.renderer();
    const double configured = renderer ? renderer->configured_f0() : a->values[kConfiguredF0];
    const double working = renderer ? renderer->working_f0() : a->values[kWorkingF0];
    const int length =
            render_prebaked_ram(configured, working, pick, ram_.samples, kRamBlockSamples);
    if (length < 0) {
        QLOGE(kTagPerformer, " effect length exceed max length %d",
              static_cast<int>(
                      scaled_length(static_cast<int>(pick.effect.length), configured, working)));
        return 0;
    }
    ram_.length = length;
    devseam::DevUniqueFd fd = open_node();
    if (!fd) {
        QLOGE(kTagPerformer, " open %s failed, %d", device_path_, 0);
        return 0;
    }
    int r;
    {
        std::lock_guard<std::mutex> start_lock(start_mutex_);
        // Checked under the lock stop() takes to clear the flag: either the stop comes first and
        // nothing starts, or the start completes and the stop's own ioctl follows it.
        if (!m_playing) return 0;  // cancelled between the pick and the start
        m_start_us = now_us();
        m_sent_samples = length;
        r = ioctl_retry(fd.get(), SONVEX_RAM_MODE, &ram_);
    }
    if (r < 0) {
        QLOGE(kTagPerformer, " ioctl SONVEX_RAM_MODE failed, ret = %d.", r);
        return 0;
    }
    return length;
}

void VibratorPerformer::perform_on(int duration_ms) {
    if (!info()) {
        QLOGE(kTagPerformer, " id:%d,actuator has not init,please wait a while", vib_id_);
        return;
    }
    struct step {
        int up_to_ms, effect_id, strength;
    };
    static constexpr step kShort[] = {{15, 0x300B, 100},
                                      {25, 0x300A, 100},
                                      {35, 0x3009, 100},
                                      {45, 0x3008, 85},
                                      {55, 0x3007, 100}};
    // The first row that covers the duration wins: 30 ms passes 15 and 25 and plays 0x3009 at 100,
    // and zero or less takes the first row. Anything over 55 ms falls through to the envelope.
    for (const step& s : kShort) {
        if (duration_ms <= s.up_to_ms) {
            perform_id(s.effect_id, s.strength);
            return;
        }
    }
    // Four points of three values, the first being the time: 200 ms gives points at 0, 3, 199 and
    // 200. Durations here are at least 56, so the times always increase.
    const int env[12] = {0, 0, 0, 3, 100, 0, duration_ms - 1, 100, 0, duration_ms, 0, 0};
    perform_envelope(env, false);
}

void VibratorPerformer::perform_envelope(const int env[12], bool flag) {
    (void)flag;
    if (!start_stream(true)) return;
    // While the envelope renders, the index differs from -1, which keeps stream_end_time from
    // reporting an end.
    m_pattern_index = 0;
    if (DispEqualiza* r = mix_.renderer()) r->render_envelope(env, this);
    end_stream();
    m_pattern_index = -1;
}

void VibratorPerformer::perform_rtp(const ActHead* header, act_file* file) {
    if (DispEqualiza* r = mix_.renderer()) r->reset_state();
    DispEqualiza* renderer = mix_.renderer();
    if (!start_stream()) return;
    BufListBlock* block = m_ring;
    int64_t left = header->data_length;
    off_t offset = sizeof(ActHead);
    while (left > 0 && m_playing) {
        if (!wait_block_free(block) || !m_playing) break;
        const int size = static_cast<int>(std::min<int64_t>(left, kRingBlockSamples));
        ssize_t got;
        do {
            // Reads at an explicit offset and leaves the file's own position alone, so several
            // actuators can play the same descriptor at once. A short read is fine: the loop goes
            // on from where it ended.
            got = devseam::dev_pread(file->fd(), block->samples, static_cast<size_t>(size), offset);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;  // a short file plays what it holds
        const int n = static_cast<int>(got);
        offset += n;
        // Converts in place before the block is published. On an unknown format the block stays
        // unpublished, and the end mark can go into it.
        if (!act_convert_samples(renderer, header->format, block->samples, n)) {
            QLOGE(kTagPerformer, "Invalid act file format %d", header->format);
            break;
        }
        m_sent_samples += n;
        block->count = static_cast<uint16_t>(n);
        store_status(block, kBlockFilled);
        block = block->next;
        left -= n;
    }
    // The loop advances its own pointer, so the position is handed back here for end_stream to put
    // the mark right after the last filled block.
    m_ring_cur = block;
    if (wait_block_free(block)) end_stream();
}

}  // namespace quavrel
