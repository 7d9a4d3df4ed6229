// SET handlers by mode family. Each returns true when it handled the mode; the dispatch
// (user_cmd_set_cur_value) tries them in turn and passes an unhandled mode on to the driver.
#pragma once

#include "common_data.h"

struct touch_param;

// Game mode, active mode, the sliders, report rate, super resolution, touch boost.
bool cmd_set_game_family(common_data* data, touch_param* param, int value);
// Input method, pocket, hand detection, fingerprint support, charging, water-proof property.
bool cmd_set_device_family(common_data* data, touch_param* param, int value);
// Dump controls, debug levels, break-line and disconnection detection, generic modes.
bool cmd_set_debug_family(common_data* data, touch_param* param, int value, int* forward);

// The working idle times from the configured normal keys, from the game keys, or from the
// game-performance keys.
void cmd_idle_times_normal(touch_param* param);
void cmd_idle_times_game(touch_param* param);
void cmd_idle_times_game_performance(touch_param* param);

// Super report on or off. Switching it off finishes the event-report timer first (what it still
// owed the last frame is written, then it stops), so that the next frame, which rebuilds the
// report without the point_report mutex, meets no tick. The caller holds the command lock and no
// other lock of the daemon.
void cmd_set_super_report(touch_param* param, bool on);

// The calibration status back to 0 (tests).
void cmd_model_status_reset();
