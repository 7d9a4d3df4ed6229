// The touch node, the generic request wrapper and the small writers of the driver's files.
#include "touch_hal.h"
#include "thp_log.h"

#include "device_seam.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The touch node: its number is published to the request paths (hal_touch_fd), the descriptor
// held in g_touch_node.
int g_touch_fd = -1;
devseam::DevUniqueFd g_touch_node;
devseam::DevUniqueFd g_abnormal_fd;
devseam::DevUniqueFd g_finger_fd;

hal_context g_ctx;

}  // namespace

extern "C" {

struct hal_context* hal_get_context(void) {
    return &g_ctx;
}

int hal_touch_fd(void) {
    return __atomic_load_n(&g_touch_fd, __ATOMIC_ACQUIRE);
}

// Takes the node's descriptor (closing the one held before, after it is no longer published).
void hal_set_touch_fd(int fd) {
    __atomic_store_n(&g_touch_fd, fd, __ATOMIC_RELEASE);
    g_touch_node.reset(fd);
}
// Takes the driver's event files (closing the ones held before).
void hal_set_sysfs_fds(int abnormal, int finger) {
    g_abnormal_fd.reset(abnormal);
    g_finger_fd.reset(finger);
}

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
    unsigned dir = direction == TOUCH_IOC_DIR_WRITE  ? _IOC_WRITE
                   : direction == TOUCH_IOC_DIR_READ ? _IOC_READ
                                                     : (_IOC_READ | _IOC_WRITE);
    unsigned long request = _IOC(dir, KORVAN_TOUCH_IOC_TYPE, nr, size);
    return devseam::dev_ioctl(fd, request, arg);
}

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
    if (!g_abnormal_fd) return;
    uint16_t record[3] = {a, b, c};
    ssize_t n = devseam::dev_write(g_abnormal_fd.get(), record, sizeof record);
    (void)n;
}

void hal_write_finger_status(bool down) {
    if (!g_finger_fd) return;
    const char c = down ? '1' : '0';
    ssize_t n = devseam::dev_write(g_finger_fd.get(), &c, 1);
    (void)n;
}

void hal_send_kinora_result(int status) {
    if (status < 100) return;
    thp_hal_log(THP_LOG_STATE, "%s:Enter hal send cmd", "hal_send_kinora_result");
    hal_write_abnormal_event(1, 1, static_cast<uint16_t>(status));
}

void hal_close(void) {
    if (g_ctx.frame_buf[0] != nullptr && g_ctx.frame_map_len != 0)
        devseam::dev_munmap(g_ctx.frame_buf[0], g_ctx.frame_map_len);
    if (g_ctx.raw_buf[0] != nullptr && g_ctx.raw_map_len != 0)
        devseam::dev_munmap(g_ctx.raw_buf[0], g_ctx.raw_map_len);
    std::memset(g_ctx.frame_buf, 0, sizeof g_ctx.frame_buf);
    std::memset(g_ctx.raw_buf, 0, sizeof g_ctx.raw_buf);
    g_ctx.frame_map_len = g_ctx.raw_map_len = 0;
    g_ctx.frame_buf_num = g_ctx.raw_buf_num = 0;
    g_ctx.frame_buf_size = g_ctx.raw_buf_size = 0;
    g_ctx.raw_index = 0;
    g_ctx.frames_per_wake = 0;
    g_ctx.hw_info = nullptr;
    hal_set_touch_fd(-1);
    hal_set_sysfs_fds(-1, -1);
}

}  // extern "C"
