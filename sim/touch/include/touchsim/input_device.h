// Simulated evdev input devices under "/dev/input/eventN": the touch screen the daemon writes
// multi-touch events into, and volume-key devices that emit key presses. Every event written is
// kept, stamped with the device's clock on arrival, and passed on to the device's readers.
#pragma once

#include "device_seam.h"

#include <linux/input.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace touchsim {

struct InputDeviceConfig {
    std::string name;
    std::vector<int> event_types;       // EV_SYN, EV_KEY, EV_ABS, …
    std::vector<int> keys;              // key and button codes
    std::map<int, input_absinfo> axes;  // absolute axes with their ranges
    int version = 0x010001;

    // A multi-touch screen (protocol B) with positions 0 .. x_max and 0 .. y_max.
    static InputDeviceConfig touchscreen(int x_max = 14399, int y_max = 31999, int slots = 12);
    // Volume keys: KEY_VOLUMEDOWN and KEY_VOLUMEUP, or only the given ones.
    static InputDeviceConfig volume_keys(std::vector<int> keys = {KEY_VOLUMEDOWN, KEY_VOLUMEUP});
};

class InputDevice : public devseam::Node, public std::enable_shared_from_this<InputDevice> {
  public:
    static std::shared_ptr<InputDevice> create(InputDeviceConfig config);
    ~InputDevice() override;

    std::shared_ptr<devseam::File> open(int flags) override;

    // Appears in this process at a system path ("/dev/input/event0"): registered with the device
    // seam, and under a device root an empty file is made at the host path so that a watch on
    // the folder sees it come. detach() takes both away again.
    void attach(const std::string& system_path);
    void detach();
    const std::string& path() const { return path_; }
    const InputDeviceConfig& config() const { return config_; }

    // Events written to the device, in order.
    std::vector<input_event> written() const;
    // Hands over the events kept so far and forgets them.
    std::vector<input_event> take_written();
    void clear_written();
    // Requests seen, in order.
    std::vector<unsigned long> requests() const;
    int clock_id() const;

    // Queues one event for every reader (the time is now on the device clock unless given).
    void emit(uint16_t type, uint16_t code, int32_t value, const timeval* time = nullptr);
    // A key press and release, each followed by a report, at time_us (0: now).
    void press_key(uint16_t code, int64_t time_us = 0);

    // The next `count` writes fail with `error`.
    void fail_writes(int count, int error = EIO);

  private:
    class OpenFile;
    friend class OpenFile;
    explicit InputDevice(InputDeviceConfig config) : config_(std::move(config)) {}
    int ioctl(unsigned long request, void* arg);
    ssize_t write_events(const void* buf, size_t count);
    timeval now_locked() const;
    void queue_locked(const input_event& ev);
    void notify_readers();

    InputDeviceConfig config_;
    std::string path_;
    std::string placeholder_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<OpenFile>> files_;
    std::vector<input_event> written_;
    std::vector<unsigned long> requests_;
    int clock_id_ = CLOCK_REALTIME;
    int failing_writes_ = 0;
    int write_error_ = EIO;
};

}  // namespace touchsim
