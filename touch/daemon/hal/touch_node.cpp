// The touch node, the generic request wrapper and the small writers of the driver's files.
#include "touch_hal.h"
#include "thp_context.h"
#include "thp_log.h"

#include "device_seam.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Holds the process-wide descriptors and buffer table of the touch node and gives the other steps
// access to them. Requests go through korvan_touch_ioctl, which loads the published descriptor on
// each call, while the event writers use descriptors kept open since hal_set_sysfs_fds. The
// version and command-data writers open their file anew for each write. hal_close returns the
// state to its unopened form.
thp_node_state& state() {
    return thp_daemon_context().node;
}

}  // namespace

extern "C" {

struct hal_context* hal_get_context(void) {
    return &state().hal;
}

int hal_touch_fd(void) {
    // Pairs with the release store in hal_set_touch_fd, since other threads may read the
    // descriptor while it is being replaced.
    return __atomic_load_n(&state().touch_fd, __ATOMIC_ACQUIRE);
}

// Takes the node's descriptor (closing the one held before, after it is no longer published).
void hal_set_touch_fd(int fd) {
    thp_node_state& st = state();
    __atomic_store_n(&st.touch_fd, fd, __ATOMIC_RELEASE);
    st.touch_node.reset(fd);
}
// Takes the driver's event files (closing the ones held before).
void hal_set_sysfs_fds(int abnormal, int finger) {
    thp_node_state& st = state();
    st.abnormal_fd.reset(abnormal);
    st.finger_fd.reset(finger);
}

// Never returns a failure: 50 tries with 100 ms between them make a round of about 5 seconds, then
// one line is logged and the next round starts.
int file_access_and_open(const char* path) {
    for (;;) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            int fd = devseam::dev_open(path, O_RDWR);
            if (fd >= 0) return fd;
            usleep(100 * 1000);
        }
        thp_hal_log(THP_LOG_ERR, "%s:err open %s failed, retry!", "file_access_and_open", path);
    }
}

int korvan_touch_ioctl(unsigned nr, unsigned size, void* arg, int direction) {
    const int fd = hal_touch_fd();
    if (fd < 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err open %s first", "korvan_touch_ioctl", KORVAN_TOUCH_NODE);
        return -1;
    }
    // Any direction other than write or read becomes both. The size is encoded in the request
    // number, so it must match what the driver expects for that command.
    unsigned dir = direction == TOUCH_IOC_DIR_WRITE  ? _IOC_WRITE
                   : direction == TOUCH_IOC_DIR_READ ? _IOC_READ
                                                     : (_IOC_READ | _IOC_WRITE);
    unsigned long request = _IOC(dir, KORVAN_TOUCH_IOC_TYPE, nr, size);
    return devseam::dev_ioctl(fd, request, arg);
}

// Returns -1 only when the file cannot be opened; a failed write or a length of zero or less gives
// 0. The descriptor closes when the function returns.
static int write_once(const char* path, const char* bytes, int length) {
    const devseam::DevUniqueFd fd(devseam::dev_open(path, O_WRONLY));
    if (!fd) {
        thp_hal_log(THP_LOG_ERR, "%s:err can't open:%s\n", "write_str", path);
        return -1;
    }
    const ssize_t n =
            length > 0 ? devseam::dev_write(fd.get(), bytes, static_cast<size_t>(length)) : 0;
    return n > 0 ? static_cast<int>(n) : 0;
}

void write_fw_version_str(const char* bytes, int length) {
    write_once(TOUCH_PROC_FW_VERSION, bytes, length);
}

int write_cmd_data_str(const char* bytes, int length) {
    return write_once(TOUCH_SYSFS_CMD_DATA, bytes, length);
}

void hal_write_abnormal_event(uint16_t a, uint16_t b, uint16_t c) {
    thp_node_state& st = state();
    if (!st.abnormal_fd) return;
    // The three values go out as one 6-byte binary record in a single write.
    uint16_t record[3] = {a, b, c};
    ssize_t n = devseam::dev_write(st.abnormal_fd.get(), record, sizeof record);
    (void)n;
}

void hal_write_finger_status(bool down) {
    thp_node_state& st = state();
    if (!st.finger_fd) return;
    // The file receives the character, not the number.
    const char c = down ? '1' : '0';
    ssize_t n = devseam::dev_write(st.finger_fd.get(), &c, 1);
    (void)n;
}

// Statuses below 100 are dropped; 205, for example, is written as the record 1, 1, 205.
void hal_send_kinora_result(int status) {
    if (status < 100) return;
    thp_hal_log(THP_LOG_STATE, "%s:Enter hal send cmd", "hal_send_kinora_result");
    hal_write_abnormal_event(1, 1, static_cast<uint16_t>(status));
}

// Buffer 0 starts at the base of its mapping, so its pointer and the saved length unmap the whole
// region. Clearing both makes a second call skip the unmapping, and the zero buffer count makes
// the copy-raw step return early. No thread may still be using the buffers, as nothing here waits
// for one.
void hal_close(void) {
    thp_node_state& st = state();
    if (st.hal.frame_buf[0] != nullptr && st.hal.frame_map_len != 0)
        devseam::dev_munmap(st.hal.frame_buf[0], st.hal.frame_map_len);
    if (st.hal.raw_buf[0] != nullptr && st.hal.raw_map_len != 0)
        devseam::dev_munmap(st.hal.raw_buf[0], st.hal.raw_map_len);
    std::memset(st.hal.frame_buf, 0, sizeof st.hal.frame_buf);
    std::memset(st.hal.raw_buf, 0, sizeof st.hal.raw_buf);
    st.hal.frame_map_len = st.hal.raw_map_len = 0;
    st.hal.frame_buf_num = st.hal.raw_buf_num = 0;
    st.hal.frame_buf_size = st.hal.raw_buf_size = 0;
    st.hal.raw_index = 0;
    st.hal.frames_per_wake = 0;
    st.hal.hw_info = nullptr;
    hal_set_touch_fd(-1);
    hal_set_sysfs_fds(-1, -1);
}

}  // extern "C"
