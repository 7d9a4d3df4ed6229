// Values of FRAME_DATA.frame_type that the daemon, the algorithm and the tools act on.
#pragma once

#define FRAME_TYPE_LOW_RATE 4        // reported below 130 Hz: sets rate_flag
#define FRAME_TYPE_BASE_REFRESH 14   // the controller refreshed its baseline
#define FRAME_TYPE_LOW_RATE_BASE 15  // a baseline frame reported below 130 Hz: sets rate_flag
#define FRAME_TYPE_BASE 16           // a baseline frame
// A normalisation B-data frame: counted and dumped, never handed to the algorithm.
#define FRAME_TYPE_NORMALIZE_B 17
// Frames of types 14 to 16 carry the controller's baseline: the algorithm backs them up and the
// replay tool reloads its baselines from them.
