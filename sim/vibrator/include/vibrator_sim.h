// Simulated vibrator driver node, served in-process behind the device seam. It answers the
// driver's ioctls, maps a 16,384-byte sample ring (16 blocks of 1,000 samples with status bytes)
// and consumes filled blocks at 24 samples per millisecond (or at once, or never), recording
// every ioctl, and every consumed sample with a time stamp while samples are recorded (each
// sample is kept once). Faults can be injected.
#pragma once

#include <device_seam.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vibratorsim {

enum class Pace {
    realtime,  // 24 samples per millisecond
    fast,      // every filled block is taken as soon as it is seen
    stall,     // filled blocks are never taken
};

struct IoctlRecord {
    int64_t t_us;  // monotonic
    unsigned long request;
    int64_t value;  // the by-value argument, or the word read at the pointer before the call
    int result;
};

struct BlockRecord {
    int64_t t_us;  // when the block was taken
    int block;     // ring index
    uint16_t count;
    size_t first_sample;  // index in stream_samples()
};

struct RamRecord {
    int64_t t_us;
    std::vector<int8_t> samples;  // empty while samples are not recorded
    size_t stream_before;         // stream samples recorded before this effect played
};

class VibratorSimulator : public devseam::Node,
                          public std::enable_shared_from_this<VibratorSimulator> {
  public:
    static constexpr size_t kRingBytes = 16384;

    // Creates a simulator and registers it under system_path.
    static std::shared_ptr<VibratorSimulator> install(const std::string& system_path,
                                                      Pace pace = Pace::fast);
    VibratorSimulator(std::string system_path, Pace pace);
    ~VibratorSimulator() override;
    VibratorSimulator(const VibratorSimulator&) = delete;
    VibratorSimulator& operator=(const VibratorSimulator&) = delete;

    std::shared_ptr<devseam::File> open(int flags) override;
    void uninstall();

    // Whether played samples are kept for stream_samples, blocks, ram_plays and played_samples
    // (on by default). A long run whose samples nobody reads turns it off before anything
    // plays; the counts below go on either way.
    void record_samples(bool on);

    // Behaviour.
    void set_pace(Pace pace);
    void set_device_type(uint32_t type);
    void set_f0_x10(int32_t f0_x10);
    void set_f0_update_word(uint32_t word);
    // In real-time pace, a stream's first sample plays this long after its start (a driver that
    // is slow to get going); 0 by default.
    void set_start_delay_ms(int ms);
    // A stall: in every stream, once it has taken this many blocks the driver takes no more, as
    // in stall pace (-1, the default, clears it).
    void stall_after_blocks(int blocks);
    // Faults: errno of every open / of every call of one ioctl / of the mapping (0 clears);
    // EINTR once on the next open (request 0) or the next call of one ioctl.
    void fail_open(int err);
    void fail_ioctl(unsigned long request, int err);
    void eintr_once(unsigned long request);
    void fail_mmap(int err);
    // The next open waits until release_open(); wait_open_held tells when it has arrived.
    void hold_next_open();
    bool wait_open_held(int timeout_ms);
    void release_open();

    // Observation.
    std::vector<IoctlRecord> ioctls() const;
    std::vector<unsigned long> ioctl_requests() const;
    std::vector<int8_t> stream_samples() const;
    std::vector<BlockRecord> blocks() const;
    std::vector<RamRecord> ram_plays() const;
    // Every sample the driver played, RAM effects and streams in the order they started.
    std::vector<int8_t> played_samples() const;
    // Samples played and RAM effects played, recorded or not.
    size_t played_sample_count() const;
    int ram_play_count() const;
    // Bytes of samples held for the calls above.
    size_t recorded_sample_bytes() const;
    int streams_started() const;
    int streams_ended() const;            // end-of-stream marks seen (and taken)
    std::vector<int> end_blocks() const;  // ring index of each end-of-stream mark
    // Real-time pace: blocks that were not filled when a playing stream came to them.
    int underruns() const;
    int stops() const;
    bool streaming() const;
    // Waits until no stream runs and no RAM effect plays (in real-time pace), up to timeout_ms.
    bool wait_idle(int timeout_ms) const;
    // Time of the last ioctl or taken block (monotonic microseconds).
    int64_t last_activity_us() const;
    uint8_t* ring() { return ring_; }
    int open_count() const;
    // Time of every successful open (monotonic microseconds), in order.
    std::vector<int64_t> open_times() const;
    // How far the running stream's samples reach past now: the samples taken and those waiting
    // in filled blocks from the driver's cursor on, played at 24 per millisecond from the
    // stream's first sample, less the time since then (microseconds; 0 when no stream runs or
    // the samples handed over are already due).
    int64_t ahead_us() const;

  private:
    class OpenFile;
    friend class OpenFile;

    int handle_ioctl(unsigned long request, void* arg);
    void* handle_mmap(size_t length, int prot, int flags, off_t offset);
    void consumer_loop();

    const std::string path_;
    int memfd_ = -1;
    uint8_t* ring_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    Pace pace_;
    uint32_t device_type_ = 6;
    int32_t f0_x10_ = 1700;
    uint32_t f0_update_word_ = 0;
    int fail_open_ = 0;
    int fail_mmap_ = 0;
    std::map<unsigned long, int> fail_ioctl_;
    std::set<unsigned long> eintr_once_;
    bool open_eintr_once_ = false;
    bool hold_next_open_ = false;
    bool open_held_ = false;

    std::vector<IoctlRecord> ioctls_;
    bool recording_ = true;
    // The sample records grow in chunks (a deque): growing a vector would copy the whole record
    // on the driver's own thread, and a long run would stall the ring for hundreds of ms. Each
    // sample is kept once: the RAM effects' in their records, which say where they fall among
    // the stream samples.
    std::deque<int8_t> stream_samples_;
    std::vector<BlockRecord> blocks_;
    std::vector<RamRecord> ram_;
    std::vector<int> end_blocks_;
    size_t played_count_ = 0;
    int ram_count_ = 0;
    int streams_started_ = 0;
    int streams_ended_ = 0;
    int stops_ = 0;
    int underruns_ = 0;
    bool underrun_counted_ = false;
    std::vector<int64_t> opens_;
    bool streaming_ = false;
    int cursor_ = 0;
    int64_t start_delay_us_ = 0;
    int64_t stream_start_us_ = 0;  // when the running stream's first sample plays
    size_t stream_taken_ = 0;      // samples taken in the running stream
    int stream_blocks_ = 0;        // blocks taken in the running stream
    int stall_after_blocks_ = -1;
    int64_t ram_end_us_ = 0;
    int64_t last_activity_us_ = 0;
    bool quit_ = false;
    std::thread consumer_;
};

int64_t monotonic_us();

}  // namespace vibratorsim
