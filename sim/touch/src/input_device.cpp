/*
 * Simulates a Linux evdev input device inside the process. Each open file has its own event queue,
 * and events arrive either through write or through emit; both fill the queues under the device's
 * mutex and wake readers only after releasing it. Written events and ioctl requests are also
 * logged so that they can be inspected later. Attaching publishes the device under a path together
 * with a placeholder file, and detaching undoes both.
 */
#include "touchsim/input_device.h"

#include "placeholder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace touchsim {

namespace {

// A reader that falls behind loses its oldest events past this count, so an undrained queue stays
// bounded.
constexpr size_t kReaderQueueLimit = 4096;

// Bit 330 lands in byte 41 as bit 2. A bit beyond the buffer is dropped, so a caller with a short
// buffer gets a truncated map instead of an overrun.
void set_bit(uint8_t* bits, size_t size, int bit) {
    if (bit >= 0 && static_cast<size_t>(bit) / 8 < size)
        bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

}  // namespace

InputDeviceConfig InputDeviceConfig::touchscreen(int x_max, int y_max, int slots) {
    InputDeviceConfig c;
    c.name = "korvan-touchscreen";
    c.event_types = {EV_SYN, EV_KEY, EV_ABS};
    c.keys = {BTN_TOUCH, BTN_TOOL_FINGER};
    auto axis = [](int min, int max) {
        input_absinfo a{};
        a.minimum = min;
        a.maximum = max;
        return a;
    };
    // Axis maxima are inclusive, so 10 slots give the range 0 to 9.
    c.axes[ABS_MT_SLOT] = axis(0, slots - 1);
    c.axes[ABS_MT_WIDTH_MINOR] = axis(0, 255);
    c.axes[ABS_MT_POSITION_X] = axis(0, x_max);
    c.axes[ABS_MT_POSITION_Y] = axis(0, y_max);
    c.axes[ABS_MT_TOOL_TYPE] = axis(0, MT_TOOL_MAX);
    c.axes[ABS_MT_TRACKING_ID] = axis(0, 65535);
    return c;
}

InputDeviceConfig InputDeviceConfig::volume_keys(std::vector<int> keys) {
    InputDeviceConfig c;
    c.name = "korvan-volume-keys";
    c.event_types = {EV_SYN, EV_KEY};
    c.keys = std::move(keys);
    return c;
}

// One opener's view of the device. It holds the device strongly, so the device outlives its open
// files, while the device keeps only weak references back and no ownership cycle forms.
class InputDevice::OpenFile : public devseam::File {
  public:
    explicit OpenFile(std::shared_ptr<InputDevice> dev) : dev_(std::move(dev)) {}
    int ioctl(unsigned long request, void* arg) override { return dev_->ioctl(request, arg); }
    ssize_t write(const void* buf, size_t count) override { return dev_->write_events(buf, count); }
    // Whole events are always taken, unless write failures are armed.
    size_t one_way_write_unit() const override {
        std::lock_guard<std::mutex> lock(dev_->mutex_);
        return dev_->failing_writes_ > 0 ? 0 : sizeof(input_event);
    }
    // Does not block: an empty queue gives EAGAIN. The size check comes first, so a buffer too
    // small for one event gives EINVAL even when nothing is queued.
    ssize_t read(void* buf, size_t count) override {
        std::lock_guard<std::mutex> lock(dev_->mutex_);
        if (count < sizeof(input_event)) {
            errno = EINVAL;
            return -1;
        }
        if (queue_.empty()) {
            errno = EAGAIN;
            return -1;
        }
        size_t n = 0;
        // Only whole events are handed out: with 24-byte events, a 100-byte buffer takes at most
        // four and returns 96.
        while (!queue_.empty() && n + sizeof(input_event) <= count) {
            std::memcpy(static_cast<char*>(buf) + n, &queue_.front(), sizeof(input_event));
            queue_.pop_front();
            n += sizeof(input_event);
        }
        return static_cast<ssize_t>(n);
    }
    // Writing is reported as possible at all times, reading only while this file has queued
    // events.
    short poll_ready() override {
        std::lock_guard<std::mutex> lock(dev_->mutex_);
        return static_cast<short>(POLLOUT | POLLWRNORM |
                                  (queue_.empty() ? 0 : POLLIN | POLLRDNORM));
    }

    std::deque<input_event> queue_;  // guarded by the device's mutex

  private:
    std::shared_ptr<InputDevice> dev_;
};

// The device must be owned by a shared_ptr from the start, because open and attach call
// shared_from_this.
std::shared_ptr<InputDevice> InputDevice::create(InputDeviceConfig config) {
    return std::shared_ptr<InputDevice>(new InputDevice(std::move(config)));
}

InputDevice::~InputDevice() {
    remove_placeholder(placeholder_);
}

std::shared_ptr<devseam::File> InputDevice::open(int) {
    auto f = std::make_shared<OpenFile>(shared_from_this());
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of closed files are swept out on each open, so repeated opening and closing does not
    // grow the list.
    files_.erase(std::remove_if(files_.begin(), files_.end(), [](auto& w) { return w.expired(); }),
                 files_.end());
    files_.push_back(f);
    return f;
}

// A device has at most one path, so an earlier one is given up first. The node is registered
// before its placeholder appears, so a watcher that reacts to the file finds the node in place.
// Calls to attach and detach must not overlap, as path_ and placeholder_ are used outside the
// mutex.
void InputDevice::attach(const std::string& system_path) {
    detach();
    path_ = system_path;
    devseam::register_node(path_, shared_from_this());
    placeholder_ = create_placeholder(path_);
}

void InputDevice::detach() {
    if (path_.empty()) return;
    devseam::unregister_node(path_);
    remove_placeholder(placeholder_);
    path_.clear();
}

// Requests are logged before any check, so refused ones appear in requests() too. Fixed requests
// are compared whole; those that carry the caller's buffer size are matched by direction and
// number instead.
int InputDevice::ioctl(unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    const unsigned type = _IOC_TYPE(request);
    const unsigned nr = _IOC_NR(request);
    const size_t size = _IOC_SIZE(request);
    if (type != 'E' || arg == nullptr) {
        errno = type != 'E' ? ENOTTY : EFAULT;
        return -1;
    }
    if (request == EVIOCGVERSION) {
        *static_cast<int*>(arg) = config_.version;
        return 0;
    }
    if (request == EVIOCSCLOCKID) {
        int id = *static_cast<int*>(arg);
        if (id != CLOCK_REALTIME && id != CLOCK_MONOTONIC && id != CLOCK_BOOTTIME) {
            errno = EINVAL;
            return -1;
        }
        clock_id_ = id;
        return 0;
    }
    // The terminator is copied only if it fits: a 4-byte buffer receives four characters and no
    // terminating zero.
    if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGNAME(0))) {
        size_t n = std::min(size, config_.name.size() + 1);
        std::memcpy(arg, config_.name.c_str(), n);
        return static_cast<int>(n);
    }
    // The number above 0x20 is the event type asked about: 0x20 itself lists the types, 0x21 the
    // keys and 0x23 the axes. The range ends at 0x40, where the axis queries begin.
    if (_IOC_DIR(request) == _IOC_READ && nr >= 0x20 && nr < 0x20 + EV_CNT) {
        const int ev = static_cast<int>(nr - 0x20);
        size_t bytes = ev == 0        ? (EV_MAX + 8) / 8
                       : ev == EV_KEY ? (KEY_MAX + 8) / 8
                       : ev == EV_ABS ? (ABS_MAX + 8) / 8
                                      : 0;
        // Rounds up to 8-byte words before limiting to the caller's buffer: the type map needs 4
        // bytes but is returned as 8. Types without a map succeed with 0 bytes.
        bytes = std::min(size, (bytes + 7) / 8 * 8);
        auto* bits = static_cast<uint8_t*>(arg);
        std::memset(bits, 0, bytes);
        if (ev == 0)
            for (int t : config_.event_types) set_bit(bits, bytes, t);
        if (ev == EV_KEY)
            for (int k : config_.keys) set_bit(bits, bytes, k);
        if (ev == EV_ABS)
            for (auto& [axis, info] : config_.axes) set_bit(bits, bytes, axis);
        return static_cast<int>(bytes);
    }
    // The axis number is the offset from 0x40. An axis that was not configured gives EINVAL.
    if (_IOC_DIR(request) == _IOC_READ && nr >= 0x40 && nr < 0x40 + ABS_CNT &&
        size == sizeof(input_absinfo)) {
        auto it = config_.axes.find(static_cast<int>(nr - 0x40));
        if (it == config_.axes.end()) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(arg, &it->second, sizeof(input_absinfo));
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// Reads the clock last chosen through EVIOCSCLOCKID, so the caller must hold the mutex.
timeval InputDevice::now_locked() const {
    timespec ts;
    clock_gettime(clock_id_, &ts);
    return timeval{ts.tv_sec, ts.tv_nsec / 1000};
}

// The caller holds the mutex, which guards both the file list and the queues.
void InputDevice::queue_locked(const input_event& ev) {
    for (auto& w : files_) {
        auto f = w.lock();
        if (!f) continue;
        f->queue_.push_back(ev);
        while (f->queue_.size() > kReaderQueueLimit) f->queue_.pop_front();
    }
}

// Strong references are gathered under the lock and used after it is released. The files therefore
// stay alive during the calls, and a wake-up that leads back into read or poll_ready can take the
// mutex without deadlock.
void InputDevice::notify_readers() {
    std::vector<std::shared_ptr<OpenFile>> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& w : files_)
            if (auto f = w.lock()) files.push_back(std::move(f));
    }
    for (auto& f : files) f->notify();
}

ssize_t InputDevice::write_events(const void* buf, size_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An armed failure is used up before the size check, so even a write that is too short
        // counts as one of the failures.
        if (failing_writes_ > 0) {
            --failing_writes_;
            errno = write_error_;
            return -1;
        }
        if (count < sizeof(input_event)) {
            errno = EINVAL;
            return -1;
        }
        // One timestamp covers the whole batch and replaces the times supplied by the writer.
        const timeval now = now_locked();
        const size_t events = count / sizeof(input_event);
        for (size_t i = 0; i < events; ++i) {
            input_event ev;
            std::memcpy(&ev, static_cast<const char*>(buf) + i * sizeof ev, sizeof ev);
            ev.input_event_sec = now.tv_sec;
            ev.input_event_usec = now.tv_usec;
            written_.push_back(ev);
            queue_locked(ev);
        }
        // A trailing partial event is left out of the result: with 24-byte events, 60 bytes in
        // gives 48.
        count = events * sizeof(input_event);
    }
    notify_readers();
    return static_cast<ssize_t>(count);
}

std::vector<input_event> InputDevice::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

// Reading and clearing happen under one lock, so no event can slip in between, as it could with
// written followed by clear_written.
std::vector<input_event> InputDevice::take_written() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<input_event> out;
    out.swap(written_);
    return out;
}

void InputDevice::clear_written() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
}

std::vector<unsigned long> InputDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int InputDevice::clock_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_id_;
}

// Reaches the readers only; the event is not added to the written log. A null time means the
// device's current clock.
void InputDevice::emit(uint16_t type, uint16_t code, int32_t value, const timeval* time) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_event ev{};
        const timeval t = time ? *time : now_locked();
        ev.input_event_sec = t.tv_sec;
        ev.input_event_usec = t.tv_usec;
        ev.type = type;
        ev.code = code;
        ev.value = value;
        queue_locked(ev);
    }
    notify_readers();
}

// Sends press and release, each closed by its own SYN_REPORT. A positive time is shared by all
// four events, so 1500000 becomes 1 s and 500000 us; otherwise each event takes the clock when
// emitted.
void InputDevice::press_key(uint16_t code, int64_t time_us) {
    timeval t{};
    if (time_us > 0)
        t = timeval{static_cast<time_t>(time_us / 1000000),
                    static_cast<suseconds_t>(time_us % 1000000)};
    const timeval* at = time_us > 0 ? &t : nullptr;
    emit(EV_KEY, code, 1, at);
    emit(EV_SYN, SYN_REPORT, 0, at);
    emit(EV_KEY, code, 0, at);
    emit(EV_SYN, SYN_REPORT, 0, at);
}

void InputDevice::fail_writes(int count, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_writes_ = count;
    write_error_ = error;
}

}  // namespace touchsim
