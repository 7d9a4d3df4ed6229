// The simulated touch controller driver: the node "/dev/korvan-touch" with its request codes,
// two shared memory regions (frame buffers and copy-raw buffers), per-open queues of command
// records and of completed copy-raw buffers, poll readiness, and the driver's sysfs and procfs
// files. Everything user space does to it is recorded; faults can be injected.
#pragma once

#include "device_seam.h"
#include "touchsim/attribute_file.h"
#include "touchsim/records.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace touchsim {

// Request codes of the driver (type 'T').
constexpr unsigned long kReqCommandWrite = 0x42085400;      // nr 0, record in
constexpr unsigned long kReqCommandExchange = 0xC2085400;   // nr 0, record in and answer out
constexpr unsigned long kReqHwInfo = 0x80D65401;            // nr 1, 214 bytes out
constexpr unsigned long kReqHwInfoTool = 0x40D65401;        // nr 1 as the raw view tool codes it
constexpr unsigned long kReqSelectRegion = 0x40005402;      // nr 2, value 1 or 2
constexpr unsigned long kReqSelectRegionTool = 0x40D65402;  // nr 2 as the raw view tool codes it
constexpr unsigned long kReqBind = 0x40005403;              // nr 3, touch id as a value
constexpr unsigned long kReqReadyFrame = 0x80005404;        // nr 4, result = buffer index
constexpr unsigned long kReqCopyRawDone = 0x40005405;       // nr 5, writer's buffer complete
constexpr unsigned long kReqCopyRawTake = 0x80005405;       // nr 5, result = completed index

constexpr const char* kTouchNodePath = "/dev/korvan-touch";
constexpr const char* kIcCmdDataPath = "/sys/class/touch/touch_dev/touch_thp_ic_cmd_data";
constexpr const char* kAbnormalEventPath = "/sys/class/touch/touch_dev/abnormal_event";
constexpr const char* kFingerStatusPath = "/sys/class/touch/touch_dev/touch_finger_status";
constexpr const char* kFwVersionPath = "/proc/tp_fw_version";
constexpr const char* kLockdownPath = "/proc/tp_lockdown_info";

constexpr int kFrameRegion = 1;
constexpr int kCopyRawRegion = 2;

// One request as the driver saw it.
struct IoctlCall {
    int open_id = 0;   // which open file (1, 2, … in open order)
    int touch_id = 0;  // its bound touch id at the time
    unsigned long request = 0;
    unsigned nr = 0;
    uintptr_t value = 0;        // the argument when it is a value
    std::vector<uint8_t> data;  // the bytes handed in (record of nr 0)
    int result = 0;
    int error = 0;  // errno when result is -1
};

// A controller command: the record of a nr-0 request.
struct ControllerCommand {
    int touch_id = 0;
    bool exchange = false;  // 0xC2085400
    CommandRecord record;
};

class TouchDriver : public std::enable_shared_from_this<TouchDriver> {
  public:
    static std::shared_ptr<TouchDriver> create(const HwInfo& hw = HwInfo{});
    ~TouchDriver();
    TouchDriver(const TouchDriver&) = delete;
    TouchDriver& operator=(const TouchDriver&) = delete;

    // Registers the node and the driver's files in this process through the device seam. Under
    // a device root an empty placeholder is also made at each host path that is still free, so
    // that existence checks see the node; uninstall() removes the node and those placeholders.
    void install();
    void uninstall();
    // Every system path of the driver with its node (the touch node first), for a server.
    std::vector<std::pair<std::string, std::shared_ptr<devseam::Node>>> nodes();

    const HwInfo& hw() const { return hw_; }
    void set_hw_info(const HwInfo& hw);  // changes the reported record only, not the regions

    // --- Frames ---
    // Writes a frame into the next frame buffer (round robin) and marks it ready (POLLPRI).
    // A buffer that is still ready and not taken is overwritten and counted as an overflow.
    // Returns the buffer index, or -1 when the frame does not fit in one buffer.
    int push_frame(const std::vector<uint8_t>& bytes);
    size_t frame_buffer_size() const;
    const uint8_t* frame_buffer(int index) const;
    int ready_frames() const;
    uint64_t frames_pushed() const;
    uint64_t frames_taken() const;
    uint64_t overflows() const;

    // --- Command records from the driver (POLLRDNORM) ---
    // Queues the record for every open file, or only for files bound to touch_id (0 or 1).
    void push_record(const CommandRecord& record, int touch_id = -1);
    // Answers of the exchange request (0xC2085400): the handler may rewrite the record and
    // returns the request's result. Without one the record comes back unchanged with result 0.
    void set_exchange_handler(std::function<int(CommandRecord&)> handler);

    // --- Copy-raw buffers ---
    size_t copy_raw_buffer_size() const;
    uint8_t* copy_raw_buffer(int index);
    // Marks the buffer at the writer's index complete, as the write form of nr 5 does.
    void complete_copy_raw();
    int copy_raw_writer_index() const;

    // --- Records for tests ---
    std::vector<IoctlCall> ioctl_calls() const;
    std::vector<ControllerCommand> controller_commands() const;
    // Hands over the commands kept so far and forgets them (for a reader that follows a long run).
    std::vector<ControllerCommand> take_controller_commands();
    // Keeps only the newest `limit` ioctl records (a server that runs for long).
    void set_ioctl_record_limit(size_t limit);
    // Keeps only the newest `limit` writes of each driver file (the same for a long run).
    void set_file_write_limit(size_t limit);
    std::vector<CommandRecord> ic_cmd_data_writes() const;         // touch_thp_ic_cmd_data
    std::vector<std::array<uint16_t, 3>> abnormal_events() const;  // 6-byte records
    std::string finger_status() const;                             // '1'/'0' written, in order
    std::vector<std::string> fw_version_writes() const;
    void clear_records();
    int open_files() const;
    int opens() const;  // successful opens so far

    void set_lockdown_text(const std::string& text);
    std::shared_ptr<AttributeFile> attribute(const std::string& system_path) const;

    // --- Faults ---
    void fail_opens(int count, int error = ENOENT);
    // Requests of number nr fail with error (count times; -1 for ever).
    void fail_ioctl(unsigned nr, int error, int count = 1);
    // Added to every open file's readiness (POLLERR, POLLHUP) until cleared with 0.
    void set_poll_fault(short bits);

  private:
    class NodeImpl;
    class OpenFile;
    friend class NodeImpl;
    friend class OpenFile;

    struct OpenState {
        int open_id = 0;
        int touch_id = 0;
        int region = kFrameRegion;
        std::deque<CommandRecord> records;
        std::deque<int> completed;
    };

    explicit TouchDriver(const HwInfo& hw);
    std::shared_ptr<devseam::File> open_file(int flags);
    int ioctl(OpenState& st, unsigned long request, void* arg);
    // The steps of ioctl: the error that refuses the request before it is served (a missing
    // buffer, an unknown request, an injected fault) or 0; the request served under the lock (its
    // error or 0); an exchanged command handed to the exchange handler without the lock.
    int refusal_locked(unsigned long request, void* arg);
    int serve_locked(OpenState& st, unsigned long request, void* arg, IoctlCall& call, int* result,
                     CommandRecord* exchanged, short* notify);
    int exchange(IoctlCall& call, CommandRecord& record, void* arg);
    ssize_t read_record(OpenState& st, void* buf, size_t count);
    short readiness(const OpenState& st) const;
    int region_fd(int region, size_t length, off_t offset) const;
    void close_file(OpenFile* file);
    void copy_raw_done_locked();
    void record_call_locked(const IoctlCall& call);
    // Wakes the pollers of every open file that wait for one of the `changed` readiness bits.
    void notify_all(short changed);

    HwInfo hw_;
    std::array<uint8_t, kHwInfoSize> hw_bytes_{};
    platform::UniqueFd frame_fd_;
    platform::UniqueFd raw_fd_;
    uint8_t* frame_map_ = nullptr;
    uint8_t* raw_map_ = nullptr;
    size_t frame_size_ = 0;
    size_t raw_size_ = 0;
    size_t frame_count_ = 0;
    size_t raw_count_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<OpenFile>> files_;
    int next_open_id_ = 1;
    int opens_ = 0;
    int failing_opens_ = 0;
    int open_error_ = ENOENT;
    std::map<unsigned, std::pair<int, int>> ioctl_faults_;  // nr -> (errno, count)
    short poll_fault_ = 0;

    std::deque<int> ready_;
    int next_frame_ = 0;
    uint64_t pushed_ = 0, taken_ = 0, overflows_ = 0;
    int raw_writer_ = 0;
    std::function<int(CommandRecord&)> exchange_handler_;

    std::deque<IoctlCall> calls_;
    size_t call_limit_ = static_cast<size_t>(-1);
    std::vector<ControllerCommand> commands_;

    std::shared_ptr<devseam::Node> node_;
    std::map<std::string, std::shared_ptr<AttributeFile>> attributes_;
    std::vector<std::string> placeholders_;
    bool installed_ = false;
};

}  // namespace touchsim
