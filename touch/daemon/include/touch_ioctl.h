// Requests of the touch driver node "/dev/korvan-touch" (type 'T').
#pragma once

#include <linux/ioctl.h>

#define KORVAN_TOUCH_NODE "/dev/korvan-touch"
#define KORVAN_TOUCH_IOC_TYPE 'T'

#define TOUCH_IOC_NR_COMMON_DATA 0  // one common_data record for the controller
#define TOUCH_IOC_NR_HW_INFO 1      // 214-byte hw_info
#define TOUCH_IOC_NR_MMAP_REGION 2  // region of the next mapping: 1 frames, 2 copy-raw
#define TOUCH_IOC_NR_BIND 3         // binds the open file to a touch id
#define TOUCH_IOC_NR_FRAME_INDEX 4  // index of the oldest ready frame buffer
#define TOUCH_IOC_NR_RAW_BUF 5      // write: copy-raw buffer complete; read: completed index

#define TOUCH_IOC_DIR_WRITE 1
#define TOUCH_IOC_DIR_READ 2
#define TOUCH_IOC_DIR_READ_WRITE 3

#define TOUCH_MMAP_REGION_FRAME 1
#define TOUCH_MMAP_REGION_RAW 2
#define TOUCH_PAGE_SIZE 4096
#define TOUCH_MAX_BUFFERS 16  // address tables of frame and copy-raw buffers

#define TOUCH_REQ_COMMON_DATA_W 0x42085400u
#define TOUCH_REQ_COMMON_DATA_RW 0xC2085400u
#define TOUCH_REQ_HW_INFO 0x80D65401u
#define TOUCH_REQ_MMAP_REGION 0x40005402u
#define TOUCH_REQ_BIND 0x40005403u
#define TOUCH_REQ_FRAME_INDEX 0x80005404u
#define TOUCH_REQ_RAW_DONE 0x40005405u
#define TOUCH_REQ_RAW_INDEX 0x80005405u

#ifdef __cplusplus
static_assert(_IOC(_IOC_WRITE, 'T', 0, 520) == TOUCH_REQ_COMMON_DATA_W);
static_assert(_IOC(_IOC_READ | _IOC_WRITE, 'T', 0, 520) == TOUCH_REQ_COMMON_DATA_RW);
static_assert(_IOC(_IOC_READ, 'T', 1, 214) == TOUCH_REQ_HW_INFO);
static_assert(_IOC(_IOC_WRITE, 'T', 2, 0) == TOUCH_REQ_MMAP_REGION);
static_assert(_IOC(_IOC_WRITE, 'T', 3, 0) == TOUCH_REQ_BIND);
static_assert(_IOC(_IOC_READ, 'T', 4, 0) == TOUCH_REQ_FRAME_INDEX);
static_assert(_IOC(_IOC_WRITE, 'T', 5, 0) == TOUCH_REQ_RAW_DONE);
static_assert(_IOC(_IOC_READ, 'T', 5, 0) == TOUCH_REQ_RAW_INDEX);
static_assert(_IOC_WRITE == TOUCH_IOC_DIR_WRITE && _IOC_READ == TOUCH_IOC_DIR_READ);
#endif
