// Open sequence of the touch node: bind, hardware record, the frame and copy-raw mappings, the
// copy-raw index, and the driver's event files.
#include "touch_hal.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"

#include "device_seam.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

// Brings the touch node into use and fills the hal_context that the frame and copy-raw steps work
// from. The descriptor is published first, because korvan_touch_ioctl takes it from the shared
// state. The hardware record read next supplies the sizes and counts for two mappings of the same
// descriptor, each split into equal buffers. A failed step returns at once and leaves earlier
// steps in place; hal_close is what unmaps and resets them.
extern "C" void hal_set_touch_fd(int fd);
extern "C" void hal_set_sysfs_fds(int abnormal, int finger);

namespace {

int ioctl_fail(unsigned nr, int result) {
    thp_hal_log(THP_LOG_ERR, "%s:err korvan-touch ioctl cmd %d result is %d", "hal_fops_open", nr,
                result);
    return THP_START_NO_NODE;
}

// Bounds the count before it is used to index the fixed buffer arrays in the context.
uint32_t capped(uint8_t count) {
    if (count > TOUCH_MAX_BUFFERS) {
        thp_hal_log(THP_LOG_ERR, "%s:err buffer count %d above %d", "hal_fops_open", count,
                    TOUCH_MAX_BUFFERS);
        return TOUCH_MAX_BUFFERS;
    }
    return count;
}

}  // namespace

extern "C" {

int hal_fops_open(struct hw_project_info* info) {
    thp_hal_log(THP_LOG_TRACE, "%s:Enter", "hal_fops_open");
    hal_context* ctx = hal_get_context();
    // Blocks until the node opens, so the descriptor is valid from here on.
    const int fd = file_access_and_open(KORVAN_TOUCH_NODE);
    hal_set_touch_fd(fd);

    int r = korvan_touch_ioctl(TOUCH_IOC_NR_BIND, 0, nullptr, TOUCH_IOC_DIR_WRITE);
    if (r != 0) return ioctl_fail(TOUCH_IOC_NR_BIND, r);

    ctx->hw_info = info;
    r = korvan_touch_ioctl(TOUCH_IOC_NR_HW_INFO, sizeof(hw_info), &info->info, TOUCH_IOC_DIR_READ);
    if (r != 0) return ioctl_fail(TOUCH_IOC_NR_HW_INFO, r);
    const hw_info& hw = info->info;

    // Both mappings use this descriptor at offset 0, so the region must be selected before each
    // mmap. The region number travels as the argument value itself, not as a pointer to it.
    r = korvan_touch_ioctl(TOUCH_IOC_NR_MMAP_REGION, 0,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(TOUCH_MMAP_REGION_FRAME)),
                           TOUCH_IOC_DIR_WRITE);
    if (r != 0) return ioctl_fail(TOUCH_IOC_NR_MMAP_REGION, r);

    std::memset(ctx->frame_buf, 0, sizeof ctx->frame_buf);
    // If TOUCH_PAGE_SIZE is 4096, 2 pages and 5 buffers give 8192 bytes per buffer and 40960 bytes
    // to map.
    const uint32_t frame_size = static_cast<uint32_t>(hw.frame_data_page_size) * TOUCH_PAGE_SIZE;
    const uint32_t frame_len = frame_size * hw.frame_data_buf_size;
    // mmap rejects a zero length, so an empty region takes the same failure path without the call.
    void* base = frame_len == 0
                         ? MAP_FAILED
                         : devseam::dev_mmap(nullptr, frame_len, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        thp_hal_log(THP_LOG_ERR, "%s:err mmap fail", "hal_fops_open");
        return THP_START_NO_NODE;
    }
    // Keeps the full mapped length even when the buffer count is capped below, since hal_close has
    // to unmap all of it.
    ctx->frame_map_len = frame_len;
    ctx->frame_buf_size = frame_size;
    ctx->frame_buf_num = capped(hw.frame_data_buf_size);
    for (uint32_t i = 0; i < ctx->frame_buf_num; ++i)
        ctx->frame_buf[i] = static_cast<uint8_t*>(base) + i * frame_size;

    r = korvan_touch_ioctl(TOUCH_IOC_NR_MMAP_REGION, 0,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(TOUCH_MMAP_REGION_RAW)),
                           TOUCH_IOC_DIR_WRITE);
    if (r != 0) return ioctl_fail(TOUCH_IOC_NR_MMAP_REGION, r);

    const uint32_t raw_size = static_cast<uint32_t>(hw.raw_data_page_size) * TOUCH_PAGE_SIZE;
    const uint32_t raw_len = raw_size * hw.raw_data_buf_size;
    // Unlike the frame region, this one is mapped writable, because the copy-raw step writes into
    // it.
    base = raw_len == 0
                   ? MAP_FAILED
                   : devseam::dev_mmap(nullptr, raw_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        thp_hal_log(THP_LOG_ERR, "%s:err mmap copy raw base fail", "hal_fops_open");
        return THP_START_NO_NODE;
    }
    ctx->raw_map_len = raw_len;
    ctx->raw_buf_size = raw_size;
    ctx->raw_buf_num = capped(hw.raw_data_buf_size);
    std::memset(ctx->raw_buf, 0, sizeof ctx->raw_buf);
    for (uint32_t i = 0; i < ctx->raw_buf_num; ++i)
        ctx->raw_buf[i] = static_cast<uint8_t*>(base) + i * raw_size;

    korvan_touch_ioctl(TOUCH_IOC_NR_RAW_BUF, 0, nullptr, TOUCH_IOC_DIR_WRITE);
    // Completed copy-raw buffers: the next copy follows the newest one (at most one round).
    ctx->raw_index = 0;
    // Each read returns a completed buffer's index, or a negative value that ends the loop. Reads
    // of 0, 1, 2 and then -1 leave raw_index at 3, which stays 3 with four buffers and wraps to 0
    // with three. The bound ends the loop even if the driver keeps answering.
    for (uint32_t n = 0; n <= ctx->raw_buf_num; ++n) {
        const int done = korvan_touch_ioctl(TOUCH_IOC_NR_RAW_BUF, 0, nullptr, TOUCH_IOC_DIR_READ);
        if (done < 0) break;
        ctx->raw_index = static_cast<uint32_t>(done) + 1;
    }
    if (ctx->raw_index >= ctx->raw_buf_num) ctx->raw_index = 0;
    thp_hal_log(THP_LOG_STATE, "%s:raw_ data buf index  is %d", "hal_fops_open",
                static_cast<int>(ctx->raw_index));

    // Each of these opens also waits until its file can be opened, so start-up does not finish
    // without them.
    const int abnormal = file_access_and_open(TOUCH_SYSFS_ABNORMAL_EVENT);
    const int finger = file_access_and_open(TOUCH_SYSFS_FINGER_STATUS);
    hal_set_sysfs_fds(abnormal, finger);
    return 0;
}

// The null check comes first because hal_fops_open reads the hardware record into info.
int hal_open(struct hw_project_info* info) {
    thp_hal_log(THP_LOG_TRACE, "%s:Enter", "hal_open");
    if (info == nullptr || hal_fops_open(info) != 0) return THP_START_NO_NODE;
    thp_hal_log(THP_LOG_TRACE, "%s:Exit", "hal_open");
    return 0;
}

}  // extern "C"
