// Finger disconnection detection: runs after the algorithm on every frame when enabled.
#include "alg_context.h"
#include "alg_tracking.h"

#include <cstring>

extern "C" {

void disconnect_detect_init(struct touch_param*) {}

// Ends by keeping this frame's block table for the next frame's tracking.
void finger_disconnect_detect(struct point_report*) {
    alg_context* ctx = alg_ctx();
    if (ctx != nullptr) std::memcpy(ctx->last_blocks, ctx->blocks, sizeof ctx->last_blocks);
}

}  // extern "C"

void disconnect_set_slot_reported(int, int) {}
