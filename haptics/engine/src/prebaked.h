// Prebaked effects: strength to level and scale, lookup, and the time-scaling to the working f0.
#pragma once

#include "tuning_file.h"

#include <cstdint>

namespace quavrel {

enum class prebaked_status { ok, not_found, too_long };

struct prebaked_pick {
    effect_view effect;
    int level = 0;
    float scale = 0.0f;
};

// Level and scale of a strength (capped at 100), then the lookup. too_long for effects of more
// than 4000 samples (pick.effect.length tells the length).
prebaked_status pick_prebaked(const prebak_info* prebak, int effect_id, uint32_t strength,
                              prebaked_pick* pick);

// Length after time-scaling from the configured to the working f0 (both truncated to integers).
int64_t scaled_length(int length, double configured_f0, double working_f0);

// RAM-mode samples: trunc(scale × sample) clamped to int8, then time-scaled by linear
// interpolation. Returns the new length, or -1 when it exceeds max_out (nothing written past it).
int render_prebaked_ram(double configured_f0, double working_f0, const prebaked_pick& pick,
                        int8_t* out, int max_out);

}  // namespace quavrel
