/*
 * Turns an effect id and a strength into int8 samples, time-scaled from the configured f0 to the
 * working one. pick_prebaked comes first; render_prebaked_ram relies on a pick whose status was
 * ok, as it doesn't check the effect again. The streaming renderer shares the pick and the length
 * calculation, so both paths agree on how long an effect lasts.
 */
#include "prebaked.h"

#include "device_protocol.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quavrel {

prebaked_status pick_prebaked(const prebak_info* prebak, int effect_id, uint32_t strength,
                              prebaked_pick* pick) {
    const uint32_t s = std::min<uint32_t>(strength, 100);
    const float fs = static_cast<float>(s);
    pick->level = strength_level(s);
    // Each level has its own full-scale strength: 60 would scale by 0.75 in level 1 but by 0.6 in
    // level 2.
    pick->scale = pick->level == 2 ? fs / 100.0f : pick->level == 1 ? fs / 80.0f : fs / 50.0f;
    pick->effect = lookup_effect(prebak, effect_id, pick->level);
    if (pick->effect.length == 0) return prebaked_status::not_found;
    if (pick->effect.length > static_cast<uint32_t>(kMaxPrebakedSamples))
        return prebaked_status::too_long;
    return prebaked_status::ok;
}

int64_t scaled_length(int length, double configured_f0, double working_f0) {
    const int64_t c = static_cast<int64_t>(configured_f0);
    const int64_t w = static_cast<int64_t>(working_f0);
    // Multiplying first keeps the precision: 1000 samples from 200 Hz to 160 Hz become 1250.
    return w > 0 ? static_cast<int64_t>(length) * c / w : 0;
}

int render_prebaked_ram(double configured_f0, double working_f0, const prebaked_pick& pick,
                        int8_t* out, int max_out) {
    const int length = static_cast<int>(pick.effect.length);
    std::vector<int8_t> in(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        float v = std::trunc(pick.scale * static_cast<float>(pick.effect.samples[i]));
        in[static_cast<size_t>(i)] = static_cast<int8_t>(std::clamp(v, -128.0f, 127.0f));
    }
    const int64_t new_length = scaled_length(length, configured_f0, working_f0);
    if (new_length > max_out || new_length < 0) return -1;
    const int c = static_cast<int>(configured_f0);
    const int w = static_cast<int>(working_f0);
    for (int i = 0; i < new_length; ++i) {
        // With w 160 and c 200, output 6 reads position 4.8: a fifth of sample 4, four fifths of
        // sample 5. A zero c makes the new length zero, so it never divides here.
        const float pos = static_cast<float>(i) * static_cast<float>(w) / static_cast<float>(c);
        int p = std::min(static_cast<int>(pos), length - 1);
        const float t = pos - static_cast<float>(p);
        const int next = (i == new_length - 1) ? length - 1 : std::min(p + 1, length - 1);
        const float v = (1.0f - t) * in[static_cast<size_t>(p)] + t * in[static_cast<size_t>(next)];
        out[i] = static_cast<int8_t>(std::clamp(std::trunc(v), -128.0f, 127.0f));
    }
    return static_cast<int>(new_length);
}

}  // namespace quavrel
