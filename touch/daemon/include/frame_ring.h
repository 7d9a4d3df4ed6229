// The 16-slot frame ring between "touch-frame-fi" and the frame loop.
#pragma once

#include "frame_data.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_project_info;

#define FRAME_RING_SLOTS 16

int hal_frame_init(struct hw_project_info* info);
// Stops "touch-frame-fi" (joined) and frees the ring's slots: for a start-up that fails after
// hal_frame_init. The frame loop must not be running.
void hal_frame_exit(void);
tp_frame* hal_frame_fetch(void);
int vendor_get_frame_data(struct FRAME_DATA* out, struct hw_project_info* info);
struct FRAME_DATA* hal_get_frame_data(struct hw_project_info* info);
uint8_t* hal_mmap_get_frame(void);

// Frames dropped because the ring was full.
uint32_t hal_frame_overflow_count(void);
// Frames waiting in the ring.
int hal_frame_ring_count(void);

#ifdef __cplusplus
}
#endif
