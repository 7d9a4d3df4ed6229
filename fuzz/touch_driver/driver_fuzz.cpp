// The driver's answers to the daemon's open sequence and its record stream: the first 214 bytes
// are the hardware record the driver hands over, the rest a series of record reads (two bytes of
// length, then that many bytes). A fake node in this process answers the daemon's calls.
#include "cmd_channel.h"
#include "common_data.h"
#include "device_seam.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touch_hal.h"
#include "touch_ioctl.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Puts fake device nodes in the driver's place and runs the hardware layer's open, read and close
// against them. Each run refills the shared script from the input before hal_open, since the open
// already asks for the hardware record; the later reads then take the queued records in order. The
// nodes are registered once and stay for the whole process.
constexpr size_t kMaxMapping = 64u << 20;  // a larger region is refused, as by a real driver

// The entry point fills this and FakeFile consumes it, both under the mutex.
struct Script {
    std::mutex mutex;
    hw_info hw{};
    std::deque<std::vector<uint8_t>> reads;
};
Script g_script;

class FakeFile : public devseam::File {
  public:
    // Descriptors given out by map_source stay owned here; a mapping made from one outlasts its
    // close.
    ~FakeFile() override {
        for (int fd : memfds_) ::close(fd);
    }
    int ioctl(unsigned long request, void* arg) override {
        switch (_IOC_NR(request)) {
            case TOUCH_IOC_NR_BIND:
            case TOUCH_IOC_NR_MMAP_REGION:
                return 0;
            case TOUCH_IOC_NR_HW_INFO: {
                std::lock_guard<std::mutex> lock(g_script.mutex);
                // The size encoded in the request bounds the copy, so a caller's smaller struct is
                // not overrun.
                std::memcpy(arg, &g_script.hw, std::min<size_t>(_IOC_SIZE(request), sizeof(hw_info)));
                return 0;
            }
            case TOUCH_IOC_NR_RAW_BUF:
                if (_IOC_DIR(request) == _IOC_WRITE) return 0;
                errno = ENODATA;
                return -1;
            default:
                errno = ENOTTY;
                return -1;
        }
    }
    // Backs the region with a new memfd of the length asked for, which reads as zeros until
    // something writes to it.
    int map_source(size_t length, int, off_t, off_t* source_offset) override {
        if (length == 0 || length > kMaxMapping) {
            errno = ENOMEM;
            return -1;
        }
        int fd = memfd_create("fuzz-region", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) __builtin_trap();
        memfds_.push_back(fd);
        *source_offset = 0;
        return fd;
    }
    // Each call uses up one queued record, whatever its length: a 1000-byte record read with a
    // count of 520 loses its last 480 bytes, and a 20-byte one gives a short read. An empty record
    // returns 0, just as an empty queue does.
    ssize_t pread(void* buf, size_t count, off_t) override {
        std::lock_guard<std::mutex> lock(g_script.mutex);
        if (g_script.reads.empty()) return 0;
        std::vector<uint8_t> next = std::move(g_script.reads.front());
        g_script.reads.pop_front();
        const size_t n = std::min(count, next.size());
        if (n > 0) std::memcpy(buf, next.data(), n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const void*, size_t count) override { return static_cast<ssize_t>(count); }
    // Readiness does not depend on the queue, so its end shows as a pread of 0, not as a poll that
    // waits.
    short poll_ready() override { return POLLRDNORM; }

  private:
    std::vector<int> memfds_;
};

class FakeNode : public devseam::Node {
  public:
    std::shared_ptr<devseam::File> open(int) override { return std::make_shared<FakeFile>(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        thp_hal_log_set_level(-1);
        thp_dae_log_set_level(-1);
        auto node = std::make_shared<FakeNode>();
        for (const char* path : {KORVAN_TOUCH_NODE, TOUCH_SYSFS_ABNORMAL_EVENT,
                                 TOUCH_SYSFS_FINGER_STATUS})
            devseam::register_node(path, node);
        return true;
    }();
    (void)ready;
    {
        std::lock_guard<std::mutex> lock(g_script.mutex);
        g_script.hw = hw_info{};
        std::memcpy(&g_script.hw, data, std::min(size, sizeof(hw_info)));
        g_script.reads.clear();
        size_t at = std::min(size, sizeof(hw_info));
        while (at + 2 <= size) {
            // The length is little-endian: bytes 0x10 0x05 give 1296, which wraps to 196, and is
            // cut to 50 if only 50 bytes are left.
            const size_t n = std::min<size_t>((data[at] | data[at + 1] << 8) % 1100, size - at - 2);
            g_script.reads.emplace_back(data + at + 2, data + at + 2 + n);
            at += 2 + n;
        }
    }
    static hw_project_info info;
    std::memset(&info, 0, sizeof info);
    if (hal_open(&info) == 0) {
        // The same reader the record thread uses, until the driver has nothing more.
        common_data record;
        // The cap keeps an input of many tiny records from making a run long.
        for (int i = 0; i < 64; ++i)
            if (hal_get_commont_data(&record) <= 0) break;
    }
    hal_close();
    return 0;
}
