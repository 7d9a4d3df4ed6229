// The charger-noise filter of the point filter chain: while a charger injects noise, a new finger
// that appears in the column of another finger is likely a noise copy of it and is cancelled,
// up to the frame's noise level times; fingers that came and went under noise make the filter
// stricter for the rest of the charge.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_param.h"
#include "water_detail.h"

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

struct charger_noise {
    int32_t hold_time;      // frames of noise hold (vendor frames flagged 0xFFFE)
    int32_t accumulator;    // 0 to 8
    int32_t stable_frames;  // frames the noise state is kept after the noise ends
    uint8_t noise_seen;
    int32_t repeat_count;   // flagged lifts
    uint8_t repeat_noise;
    int32_t low_frames;     // vendor 11: frames below the kept level
    int32_t cancel[ALG_FINGER_SLOTS];
    uint8_t flag[ALG_FINGER_SLOTS];
};

charger_noise g_noise;

bool at_least(int32_t w, int32_t key) {
    return w >= key;
}

// The frame's charger-noise level 0 to 3 from the noise words.
int32_t noise_level_of(const alg_context* ctx) {
    const touch_param* p = ctx->param;
    const auto& k = p->point_filter.nf_noise;
    const alg_frame_info& info = ctx->frame_info;
    const int32_t W0 = static_cast<uint16_t>(info.noise[0]), W1 = static_cast<uint16_t>(info.noise[1]);
    const int32_t W2 = static_cast<uint16_t>(info.noise[2]), W3 = static_cast<uint16_t>(info.noise[3]);
    const int32_t W4 = static_cast<uint16_t>(info.noise[4]), W5 = static_cast<uint16_t>(info.noise[5]);
    const int32_t vendor = p->project_infor.project_vendor_id;
    if (vendor == 5 || vendor == 6) {
        if (info.noise_M < 2) return 0;
        auto any = [&](int32_t key, int32_t w3_max) {
            return at_least(W0, key) || at_least(W1, key) || at_least(W2, key) ||
                   (W3 <= w3_max && at_least(W3, key));
        };
        if (any(k.nf_noise_level3_r0, 0xFFFD)) return 3;
        if (any(k.nf_noise_level2_r0, 0xFFFD)) return 2;
        if (any(k.nf_noise_level1_r0, 0xFFFD)) return 1;
        return 0;
    }
    if (vendor == 11) {
        const int32_t w[6] = {W0, W1, W2, W3, W4, W5};
        auto any = [&w](int32_t key) {
            for (int32_t v : w)
                if (v >= key) return true;
            return false;
        };
        if (any(k.nf_noise_level3_r0)) return 3;
        if (any(k.nf_noise_level2_r0)) return 2;
        if (info.freq_no == 5 || any(k.nf_noise_level1_r0)) return 1;
        return 0;
    }
    if (vendor == 1) {
        if (W2 >= k.nf_noise_level3_r2 || W1 >= k.nf_noise_level3_r1 || W0 >= k.nf_noise_level3_r0)
            return 3;
        if (W2 >= k.nf_noise_level2_r2 && W1 >= k.nf_noise_level2_r1) return 2;
        if (W2 < k.nf_noise_level2_r2_min || W1 < k.nf_noise_level2_r1_min ||
            W0 < k.nf_noise_level2_r0)
            return W0 >= k.nf_noise_level1_r0 ? 1 : 0;
        return 1;
    }
    return 0;
}

bool held_frame(const alg_context* ctx) {
    const int freq = ctx->frame_info.freq_no;
    return freq >= 1 && freq <= 3 && static_cast<uint16_t>(ctx->frame_info.noise[freq - 1]) == 0xFFFE;
}

// A self-capacitance RX line peak within two rows of the row.
bool rx_line_peak_near(const alg_context* ctx, int32_t row) {
    const alg_sc_peaks& sc = ctx->sc_peaks;
    const int n = sc.rx_num < ALG_SC_PEAK_MAX ? sc.rx_num : ALG_SC_PEAK_MAX;
    for (int i = 0; i < n; ++i)
        if (std::abs(sc.rx_list[i] - row) <= 2) return true;
    return false;
}

}  // namespace

void charger_noise_filter(alg_context* ctx) {
    const touch_param* p = ctx->param;
    charger_noise& g = g_noise;
    if (ctx->finger_num == 0) g.hold_time = 0;
    if (p->charging == 0) {
        g.repeat_count = 0;
        g.repeat_noise = 0;
        return;
    }
    const int32_t vendor = p->project_infor.project_vendor_id;
    const bool vendor56 = vendor == 5 || vendor == 6;
    // 1. Hold time.
    if (g.hold_time > 0) g.hold_time -= 1;
    if (vendor56 && held_frame(ctx)) g.hold_time = 3;
    // 2, 3. Level, accumulator and the kept noise state.
    const int32_t l = noise_level_of(ctx);
    if (l > ctx->noise_level) ctx->noise_level = static_cast<uint16_t>(l);
    if (l > 0) {
        g.accumulator += l;
        if (g.accumulator > 8) {
            g.accumulator = 8;
            g.noise_seen = 1;
            g.stable_frames = 3 * p->scan_rate;
        }
    } else if (g.stable_frames <= 0) {
        g.noise_seen = 0;
        g.accumulator = 0;
        ctx->noise_level = 0;
    } else {
        g.stable_frames -= 1;
    }
    // 4. Vendor 11: a long quiet stretch lowers the kept level to 1.
    if (vendor == 11) {
        if (l < 2 && l < ctx->noise_level) {
            if (g.low_frames >= 4 * p->scan_rate) {
                ctx->noise_level = 1;
                g.low_frames = 0;
            } else {
                g.low_frames += 1;
            }
        } else {
            g.low_frames = 0;
        }
    }
    // 5. New fingers in another finger's column.
    bool marked[ALG_FINGER_SLOTS] = {};
    bool flagged_lift = false;
    const bool noise_seen_before = g.noise_seen != 0;
    if ((vendor == 1 || vendor56 || vendor == 11) && ctx->last_finger_num >= 2) {
        for (finger_slot& f : ctx->finger_slots) f.noise_mark = 0;
        for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
            finger_slot& f = ctx->finger_slots[s];
            if (f.state != SLOT_DOWN) {
                if (f.state == SLOT_UP && f.changed && g.flag[s]) flagged_lift = true;
                g.cancel[s] = 0;
                g.flag[s] = 0;
                continue;
            }
            const track_point* P = finger_history_get(&f.history, 0);
            if (P == nullptr) continue;
            const int32_t cx = (P->left + P->right) / 2;
            int overlap = 0;
            bool touching = false;
            for (int q = 0; q < ALG_FINGER_SLOTS; ++q) {
                if (q == s || ctx->finger_slots[q].state == SLOT_UP) continue;
                const track_point* Q = finger_history_get(&ctx->finger_slots[q].history, 0);
                if (Q == nullptr || Q->left > cx || cx > Q->right) continue;
                ++overlap;
                if (Q->top <= P->bottom + 1 && P->top - 1 <= Q->bottom) touching = true;
            }
            if (overlap == 0) continue;
            if (g.noise_seen && g.cancel[s] < ctx->noise_level) {
                g.cancel[s] += 1;
                marked[s] = true;
            }
            if (g.hold_time != 0 &&
                !(vendor56 && ctx->sc_valid && ctx->frame_info.noise_M >= 2 &&
                  rx_line_peak_near(ctx, P->peak_rx)))
                marked[s] = true;
            if (g.cancel[s] == 0) {
                g.flag[s] = 1;
                if (touching || overlap >= 2 || P->pos_count > 6 ||
                    (P->pos_count > 3 && P->peak_value < p->point_filter.nf_noise.nf_filter_thd) ||
                    g.repeat_noise)
                    f.noise_mark = 1;
            }
        }
    }
    // 6. Cancel the marked fingers. The finger's block leaves the table with it (looked up by
    // its number), so that no later reader counts a block whose finger is gone.
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        if (!marked[s]) continue;
        const track_point* P = finger_history_get(&ctx->finger_slots[s].history, 0);
        cancel_new_finger(ctx, s);
        if (P != nullptr) block_table_remove(ctx, P->block_no);
    }
    // 7. Repeated noise.
    if (flagged_lift) {
        const bool was_high = g.repeat_count > 2 || g.repeat_count == INT32_MAX;
        if (g.repeat_count < INT32_MAX) g.repeat_count += 1;
        if (was_high || g.repeat_count == INT32_MAX) g.repeat_noise = 1;
    }
    if (noise_seen_before) g.repeat_noise = 1;
    if (ctx->last_finger_num < 2) {
        std::memset(g.cancel, 0, sizeof g.cancel);
        std::memset(g.flag, 0, sizeof g.flag);
    }
}

void charger_noise_reset(void) {
    std::memset(&g_noise, 0, sizeof g_noise);
}
