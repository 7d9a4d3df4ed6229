/*
 * Stands in for a vibrator device node: clients open it, map a shared ring of sample blocks and
 * send ioctls, and what would play is recorded or counted instead. RAM effects are taken whole
 * inside the ioctl; streamed samples are taken block by block by a consumer thread started in the
 * constructor, which walks the ring from block 0 after a stream-mode request until an end mark or
 * a stop. One mutex guards the settings, records and stream state, while the ring is shared with
 * the client through each block's atomic status byte.
 */
#include "vibrator_sim.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace vibratorsim {

namespace {

// The driver's ioctl numbers.
constexpr unsigned long kDeviceType = 0x5203;
constexpr unsigned long kInitStep = 0x5204;
constexpr unsigned long kGain = 0x5205;
constexpr unsigned long kRamMode = 0x5209;
constexpr unsigned long kStreamMode = 0x520a;
constexpr unsigned long kF0 = 0x5211;
constexpr unsigned long kStopMode = 0x5212;
constexpr unsigned long kF0Update = 0x5213;

constexpr int kBlocks = 16;
constexpr size_t kBlockBytes = 1024;
constexpr size_t kSampleOffset = 24;
constexpr int kBlockSamples = 1000;
constexpr int kRamMaxSamples = 15996;
constexpr uint8_t kFilled = 0x55;
constexpr uint8_t kEnd = 0xAA;
constexpr uint8_t kTaken = 0x00;

// Requests whose argument points to at least four bytes: handle_ioctl reads those for its record
// and fails with EFAULT on null. The others carry their argument as a plain value, so null is fine
// for them.
bool is_pointer_request(unsigned long r) {
    return r == kDeviceType || r == kRamMode || r == kF0 || r == kF0Update;
}

}  // namespace

int64_t monotonic_us() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

class VibratorSimulator::OpenFile : public devseam::File {
  public:
    // Shares ownership, so the simulator and its ring outlive uninstall() for as long as a client
    // keeps the file.
    explicit OpenFile(std::shared_ptr<VibratorSimulator> sim) : sim_(std::move(sim)) {}
    int ioctl(unsigned long request, void* arg) override {
        return sim_->handle_ioctl(request, arg);
    }
    void* mmap(void*, size_t length, int prot, int flags, off_t offset) override {
        return sim_->handle_mmap(length, prot, flags, offset);
    }
    short poll_ready() override { return 0; }

  private:
    std::shared_ptr<VibratorSimulator> sim_;
};

std::shared_ptr<VibratorSimulator> VibratorSimulator::install(const std::string& system_path,
                                                              Pace pace) {
    // It has to be owned by a shared_ptr, since open() calls shared_from_this().
    auto sim = std::make_shared<VibratorSimulator>(system_path, pace);
    devseam::register_node(system_path, sim);
    return sim;
}

VibratorSimulator::VibratorSimulator(std::string system_path, Pace pace)
    : path_(std::move(system_path)), pace_(pace) {
    // A memfd lets the driver and its clients map the same pages. It starts with size zero, so it
    // must be grown before it is mapped. If a step fails the simulator still answers ioctls, but
    // the consumer idles while ring_ is null.
    memfd_ = memfd_create("vibrator-ring", MFD_CLOEXEC);
    if (memfd_ >= 0 && ftruncate(memfd_, kRingBytes) == 0) {
        void* m = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
        if (m != MAP_FAILED) ring_ = static_cast<uint8_t*>(m);
    }
    consumer_ = std::thread([this] { consumer_loop(); });
}

VibratorSimulator::~VibratorSimulator() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cond_.notify_all();
    // The thread must be gone before the ring is unmapped, since it reads blocks through ring_.
    consumer_.join();
    if (ring_) ::munmap(ring_, kRingBytes);
    if (memfd_ >= 0) ::close(memfd_);
}

void VibratorSimulator::uninstall() {
    devseam::unregister_node(path_);
}

std::shared_ptr<devseam::File> VibratorSimulator::open(int) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_next_open_) {
        // Held until the test lets it go: the caller sits between its decision and the device.
        hold_next_open_ = false;
        open_held_ = true;
        cond_.notify_all();
        // The wait gives up the mutex, so release_open() can get in from another thread. The
        // failures below still apply to an open that was held.
        cond_.wait(lock, [&] { return !open_held_ || quit_; });
    }
    if (open_eintr_once_) {
        open_eintr_once_ = false;
        errno = EINTR;
        return nullptr;
    }
    if (fail_open_) {
        errno = fail_open_;
        return nullptr;
    }
    // Only opens that succeed are noted, so failed ones do not count in open_count().
    opens_.push_back(monotonic_us());
    return std::make_shared<OpenFile>(shared_from_this());
}

// The error is chosen in a fixed order: a one-shot EINTR, a set failure, a null pointer, then what
// the request itself finds. A request that fails changes no play state, yet it is recorded with
// result -1.
int VibratorSimulator::handle_ioctl(unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = monotonic_us();
    IoctlRecord rec{now, request, 0, 0};
    if (is_pointer_request(request)) {
        // Read before the request runs, so for kF0 this is what the caller's buffer held, not the
        // answer. The cast restores the sign: on a little-endian machine FF FF FF FF is recorded
        // as -1.
        if (arg) std::memcpy(&rec.value, arg, 4), rec.value = static_cast<int32_t>(rec.value);
    } else {
        rec.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(arg));
    }
    int err = 0;
    if (eintr_once_.erase(request)) {
        err = EINTR;
    } else if (auto it = fail_ioctl_.find(request); it != fail_ioctl_.end()) {
        err = it->second;
    } else if (is_pointer_request(request) && !arg) {
        err = EFAULT;
    } else {
        switch (request) {
            case kDeviceType:
                std::memcpy(arg, &device_type_, 4);
                break;
            case kF0:
                std::memcpy(arg, &f0_x10_, 4);
                break;
            case kF0Update:
                std::memcpy(arg, &f0_update_word_, 4);
                break;
            case kInitStep:
            case kGain:
                break;
            case kRamMode: {
                int32_t len;
                std::memcpy(&len, arg, 4);
                if (len < 0 || len > kRamMaxSamples) {
                    err = EINVAL;
                    break;
                }
                const int8_t* s = static_cast<const int8_t*>(arg) + 4;
                // The stream length so far marks where the effect belongs among the streamed
                // samples; played_samples() merges by it.
                if (recording_)
                    ram_.push_back({now, std::vector<int8_t>(s, s + len), stream_samples_.size()});
                ++ram_count_;
                played_count_ += static_cast<size_t>(len);
                // 24 samples last one millisecond: 300 samples end 12500 us from now.
                ram_end_us_ = now + static_cast<int64_t>(len) * 1000 / 24;
                break;
            }
            case kStreamMode:
                underrun_counted_ = false;
                streaming_ = true;
                // Each stream is read from block 0 again, so the writer must start there too. Due
                // times count from stream_start_us_, which includes the start delay.
                cursor_ = 0;
                stream_start_us_ = now + start_delay_us_;
                stream_taken_ = 0;
                stream_blocks_ = 0;
                ++streams_started_;
                break;
            case kStopMode:
                streaming_ = false;
                ram_end_us_ = now;
                ++stops_;
                break;
            default:
                err = ENOTTY;
                break;
        }
    }
    rec.result = err ? -1 : 0;
    last_activity_us_ = now;
    ioctls_.push_back(rec);
    cond_.notify_all();
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

void* VibratorSimulator::handle_mmap(size_t length, int prot, int flags, off_t offset) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fail_mmap_) {
            errno = fail_mmap_;
            return MAP_FAILED;
        }
    }
    // A shorter mapping is allowed, but it must begin at the ring's first byte. The caller owns
    // the mapping and unmaps it.
    if (length > kRingBytes || offset != 0 || memfd_ < 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return ::mmap(nullptr, length, prot, flags, memfd_, offset);
}

void VibratorSimulator::consumer_loop() {
    // The mutex is held except during the waits, so after each wait the loop starts over: a stop,
    // a new stream or another pace may have come in.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        // A limit of 0 stalls before the first block and a negative one means no limit.
        // stream_blocks_ restarts with each stream, so the limit is per stream.
        const bool stalled = pace_ == Pace::stall ||
                             (stall_after_blocks_ >= 0 && stream_blocks_ >= stall_after_blocks_);
        if (!streaming_ || stalled || !ring_) {
            cond_.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        uint8_t* block = ring_ + static_cast<size_t>(cursor_) * kBlockBytes;
        // Acquire pairs with the writer's release store: once the mark is seen, the count and
        // samples behind it are complete.
        const uint8_t status = __atomic_load_n(block, __ATOMIC_ACQUIRE);
        if (status == kEnd) {
            // The end mark is taken like a block: the performer may reuse the ring from here.
            __atomic_store_n(block, kTaken, __ATOMIC_RELEASE);
            end_blocks_.push_back(cursor_);
            streaming_ = false;
            ++streams_ended_;
            cond_.notify_all();
            continue;
        }
        if (status != kFilled) {
            // Once a stream plays, a block that is not there when its samples are due is an
            // underrun (counted once per block).
            if (pace_ == Pace::realtime && stream_taken_ > 0 && !underrun_counted_ &&
                monotonic_us() >=
                        stream_start_us_ + static_cast<int64_t>(stream_taken_) * 1000 / 24) {
                underrun_counted_ = true;
                ++underruns_;
            }
            // A writer fills the ring without waking this thread, so it has to poll.
            cond_.wait_for(lock, std::chrono::microseconds(200));
            continue;
        }
        if (pace_ == Pace::realtime) {
            // A block is taken when the samples before it have played.
            const int64_t due = stream_start_us_ + static_cast<int64_t>(stream_taken_) * 1000 / 24;
            const int64_t now = monotonic_us();
            if (now < due) {
                cond_.wait_for(lock, std::chrono::microseconds(std::min<int64_t>(due - now, 1000)));
                continue;  // re-check: a stop may have come
            }
        }
        uint16_t count;
        std::memcpy(&count, block + 2, 2);
        // A larger count, say 5000, is cut to 1000 so that reading stays inside the block.
        count = std::min<uint16_t>(count, kBlockSamples);
        const int8_t* s = reinterpret_cast<const int8_t*>(block + kSampleOffset);
        if (recording_) {
            // Noted before the samples are added, so the last field is the index of the block's
            // first sample: 1000 when one full block was recorded before it.
            blocks_.push_back({monotonic_us(), cursor_, count, stream_samples_.size()});
            stream_samples_.insert(stream_samples_.end(), s, s + count);
        }
        stream_taken_ += count;
        ++stream_blocks_;
        played_count_ += count;
        // Given back only after the samples are copied, because the writer may overwrite the block
        // as soon as it sees this mark.
        __atomic_store_n(block, kTaken, __ATOMIC_RELEASE);
        underrun_counted_ = false;
        last_activity_us_ = monotonic_us();
        cursor_ = (cursor_ + 1) % kBlocks;
        cond_.notify_all();
    }
}

void VibratorSimulator::record_samples(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Switching off keeps the samples already recorded; only later ones are dropped, while the
    // counters go on.
    recording_ = on;
}
void VibratorSimulator::set_pace(Pace pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    pace_ = pace;
    cond_.notify_all();
}
void VibratorSimulator::set_start_delay_ms(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_delay_us_ = int64_t{ms} * 1000;
}
void VibratorSimulator::stall_after_blocks(int blocks) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_after_blocks_ = blocks;
}
void VibratorSimulator::set_device_type(uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_type_ = type;
}
void VibratorSimulator::set_f0_x10(int32_t f0_x10) {
    std::lock_guard<std::mutex> lock(mutex_);
    f0_x10_ = f0_x10;
}
void VibratorSimulator::set_f0_update_word(uint32_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    f0_update_word_ = word;
}
// The next open() blocks, so it must run on another thread: call this, start the open,
// wait_open_held(), then release_open().
void VibratorSimulator::hold_next_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_next_open_ = true;
}
bool VibratorSimulator::wait_open_held(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return open_held_; });
}
void VibratorSimulator::release_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_held_ = false;
    cond_.notify_all();
}
void VibratorSimulator::fail_open(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_open_ = err;
}
void VibratorSimulator::fail_ioctl(unsigned long request, int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (err)
        fail_ioctl_[request] = err;
    else
        fail_ioctl_.erase(request);
}
void VibratorSimulator::eintr_once(unsigned long request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request == 0)
        open_eintr_once_ = true;
    else
        eintr_once_.insert(request);
}
void VibratorSimulator::fail_mmap(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_mmap_ = err;
}

std::vector<IoctlRecord> VibratorSimulator::ioctls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioctls_;
}
std::vector<unsigned long> VibratorSimulator::ioctl_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<unsigned long> r;
    for (const auto& i : ioctls_) r.push_back(i.request);
    return r;
}
std::vector<int8_t> VibratorSimulator::stream_samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {stream_samples_.begin(), stream_samples_.end()};
}
std::vector<BlockRecord> VibratorSimulator::blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}
std::vector<RamRecord> VibratorSimulator::ram_plays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ram_;
}
std::vector<int8_t> VibratorSimulator::played_samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int8_t> out;
    out.reserve(stream_samples_.size());
    // Each effect is preceded by the stream samples taken before it. Effects at stream positions 0
    // and 1500 give effect, samples 0 to 1499, effect, then whatever was streamed later.
    size_t from = 0;
    for (const RamRecord& r : ram_) {
        out.insert(out.end(), stream_samples_.begin() + static_cast<std::ptrdiff_t>(from),
                   stream_samples_.begin() + static_cast<std::ptrdiff_t>(r.stream_before));
        out.insert(out.end(), r.samples.begin(), r.samples.end());
        from = r.stream_before;
    }
    out.insert(out.end(), stream_samples_.begin() + static_cast<std::ptrdiff_t>(from),
               stream_samples_.end());
    return out;
}
size_t VibratorSimulator::played_sample_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_count_;
}
int VibratorSimulator::ram_play_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ram_count_;
}
size_t VibratorSimulator::recorded_sample_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = stream_samples_.size();
    for (const RamRecord& r : ram_) n += r.samples.size();
    return n;
}
int VibratorSimulator::streams_started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_started_;
}
int VibratorSimulator::streams_ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_ended_;
}
int VibratorSimulator::underruns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return underruns_;
}
std::vector<int> VibratorSimulator::end_blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_blocks_;
}
int VibratorSimulator::stops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
}
bool VibratorSimulator::streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}
int64_t VibratorSimulator::last_activity_us() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_activity_us_;
}
int VibratorSimulator::open_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(opens_.size());
}
std::vector<int64_t> VibratorSimulator::open_times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int64_t VibratorSimulator::ahead_us() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!streaming_ || !ring_) return 0;
    // Adds to the samples taken those of the filled blocks from the cursor on, up to the first
    // gap. With 1000 taken and two full blocks waiting, 3000 samples last 125000 us; 50 ms after
    // the start the writer is 75000 us ahead.
    int64_t handed = static_cast<int64_t>(stream_taken_);
    for (int k = 0; k < kBlocks; ++k) {
        const uint8_t* block = ring_ + static_cast<size_t>((cursor_ + k) % kBlocks) * kBlockBytes;
        if (__atomic_load_n(block, __ATOMIC_ACQUIRE) != kFilled) break;
        uint16_t count;
        std::memcpy(&count, block + 2, 2);
        handed += std::min<uint16_t>(count, kBlockSamples);
    }
    return std::max<int64_t>(0, stream_start_us_ + handed * 1000 / 24 - monotonic_us());
}

bool VibratorSimulator::wait_idle(int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int64_t now = monotonic_us();
        int64_t busy_until = ram_end_us_;
        // Only real time has a playing time to wait out; at the other paces the simulator is idle
        // as soon as no stream runs.
        if (pace_ == Pace::realtime) {
            busy_until = std::max(
                    busy_until, stream_start_us_ + static_cast<int64_t>(stream_taken_) * 1000 / 24);
        } else {
            busy_until = 0;
        }
        if (!streaming_ && now >= busy_until) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        cond_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

}  // namespace vibratorsim
