// The difference frame: baseline capture, mutual and self differences against it, the frame hold
// of flagged frames, and the two water-mode filters (3x3 smoothing, self-capacitance IIR).
#include "alg_detail.h"
#include "thp_log.h"

#include <cstdint>
#include <cstring>

using namespace alg_detail;

namespace {

int32_t g_sc_iir_memory[ALG_MAX_LINES];  // sc_diff as it left the filter on the last valid frame

// Takes a count of elements, not bytes. A zero or negative count copies nothing; without that
// test, a negative count would turn into a huge size_t in the cast. The two ranges must not
// overlap.
void copy_values(int32_t* to, const int32_t* from, int count) {
    if (count > 0) std::memcpy(to, from, static_cast<size_t>(count) * sizeof(int32_t));
}

}  // namespace

void diff_frame_statics_reset(void) {
    std::memset(g_sc_iir_memory, 0, sizeof g_sc_iir_memory);
}

// Returns 1 when the measured values of this frame must be replaced by those of the last one. The
// range test on freq_no keeps the noise index within 0 to 2.
int frame_hold_check(alg_context* ctx) {
    if (!vendor_project(ctx->param)) return 0;
    const int freq = ctx->frame_info.freq_no;
    // A word held as -2 has the low 16 bits 0xFFFE and so matches, which a plain 32-bit compare
    // would miss.
    if (freq < 1 || freq > 3) return 0;
    // The status words are 16-bit: compare them as such.
    return static_cast<uint16_t>(ctx->frame_info.noise[freq - 1]) == 0xFFFE ? 1 : 0;
}

int32_t get_base_delta(alg_context* ctx) {
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "get_base_delta");
    touch_param* p = ctx->param;
    const int nodes = node_num(ctx);
    const int lines = line_num(ctx);

    // The raw maps already hold differences here, so they are passed on as they are, with no
    // baseline and no frame hold.
    if (p->project_infor.use_diff_frame) {
        copy_values(ctx->diff_map, ctx->raw_map, nodes);
        copy_values(ctx->smooth_map, ctx->raw_map, nodes);
        copy_values(ctx->raw_diff_map, ctx->raw_map, nodes);
        copy_values(ctx->sc_diff, ctx->sc_raw, lines);
        copy_values(ctx->sc2_diff, ctx->sc2_raw, lines);
        alg_stage_ok("get_base_delta");
        return 0;
    }

    alg_frame_info& info = ctx->frame_info;
    const int32_t base_mode = p->base_trace.base_mode;
    // Mode 2 saves the baseline flatness while the state is not -1, so that the last saved value
    // can be put back once it is. A saved 0 counts as nothing saved.
    if (base_mode == 2) {
        if (info.base_state != -1) {
            ctx->base_flatness_saved = info.base_raw_flatness;
        } else {
            if (ctx->base_flatness_saved != 0) info.base_raw_flatness = ctx->base_flatness_saved;
            info.base_time_us = alg_get_frame_time_us();
            info.base_state = 0;
        }
    } else if (info.base_state == -1) {
        info.base_time_us = alg_get_frame_time_us();
        info.base_state = 0;
    }

    // Runs once, until base_ready is cleared elsewhere. The differences of the capturing frame
    // come out as 0, except in mode 3, where the fixed 10000 replaces the captured values: a raw
    // node of 9400 then gives 600.
    if (ctx->base_ready == 0) {
        ctx->base_ready = 1;
        copy_values(ctx->base_map, ctx->raw_map, nodes);
        copy_values(ctx->sc_base, ctx->sc_raw, lines);
        copy_values(ctx->sc2_base, ctx->sc2_raw, lines);
        info.base_state = 0;
        info.base_time_us = alg_get_frame_time_us();
        info.base_freq = info.freq_no;
        if (base_mode == 2) info.base_raw_flatness = info.raw_flatness;
        if (base_mode == 3) {
            for (int i = 0; i < nodes; ++i) ctx->base_map[i] = 10000;
            for (int i = 0; i < lines; ++i) ctx->sc_base[i] = ctx->sc2_base[i] = 10000;
        }
        thp_alg_log(THP_LOG_STATE, "%s:get base ready", "get_base_delta");
    }

    // The signs are opposite: mutual is base minus raw (5000 - 4700 = 300), self is raw minus base
    // (5300 - 5000 = 300), so a touch that lowers one and raises the other reads positive in both.
    for (int i = 0; i < nodes; ++i) {
        const int32_t d = ctx->base_map[i] - ctx->raw_map[i];
        ctx->diff_map[i] = ctx->smooth_map[i] = ctx->raw_diff_map[i] = d;
    }
    for (int i = 0; i < lines; ++i) {
        ctx->sc_diff[i] = ctx->sc_raw_diff[i] = ctx->sc_raw[i] - ctx->sc_base[i];
        ctx->sc2_diff[i] = ctx->sc2_raw_diff[i] = ctx->sc2_raw[i] - ctx->sc2_base[i];
    }

    // Must follow the loops above, which would overwrite the held values. raw_diff_map and the sc2
    // differences keep this frame's values.
    if (frame_hold_check(ctx) == 1) {
        std::memcpy(ctx->diff_map, ctx->last_smooth_map, sizeof ctx->diff_map);
        std::memcpy(ctx->smooth_map, ctx->last_smooth_map, sizeof ctx->smooth_map);
        std::memcpy(ctx->sc_raw_diff, ctx->last_sc_diff, sizeof ctx->sc_raw_diff);
        std::memcpy(ctx->sc_diff, ctx->last_sc_diff, sizeof ctx->sc_diff);
    }
    alg_stage_ok("get_base_delta");
    return 0;
}

// Reads smooth_map and writes diff_map, so no node sees an already smoothed neighbour; the result
// is copied back only at the end.
void diff_smooth_3x3(alg_context* ctx) {
    const touch_param* p = ctx->param;
    ctx->diff_smoothed = 0;
    if (p->water_mode == 1 && p->water_rule_flag == 0 && p->glove_state == 0) {
        ctx->diff_smoothed = 1;
        const int k = p->water_check.gaussian_kernel_core;
        const int divisor = k + 8;
        const int tx = ctx->tx_num;
        // The border lines are left out, so the neighbour reads need no bounds test.
        for (int r = 1; r < ctx->rx_num - 1; ++r) {
            for (int c = 1; c < tx - 1; ++c) {
                const int i = r * tx + c;
                const int32_t centre = ctx->smooth_map[i];
                // Nodes at 0 or below keep their diff_map value, yet still weigh in as neighbours
                // of positive ones.
                if (centre < 1) continue;
                int32_t around = 0;
                for (const auto& n : kNeighbours) around += ctx->smooth_map[i + n[1] * tx + n[0]];
                // With k = 8, a centre of 160 and neighbours summing to 320, the node becomes
                // (1280 + 320) / 16 = 100.
                ctx->diff_map[i] = divisor != 0 ? (k * centre + around) / divisor : 0;
            }
        }
        copy_values(ctx->smooth_map, ctx->diff_map, node_num(ctx));
    }
    alg_stage_ok("diff_smooth_3x3");
}

// Each call on a valid frame advances the filter memory, so call it once per frame. A new 200
// after a stored 100 gives (15000 + 2500) / 100 = 175.
void sc_diff_iir(alg_context* ctx) {
    if (ctx->sc_valid != 0) {
        const touch_param* p = ctx->param;
        const int lines = line_num(ctx);
        if (p->water_mode == 1 && p->water_rule_flag == 0 && lines >= 1)
            for (int i = 0; i < lines; ++i)
                ctx->sc_diff[i] = (75 * ctx->sc_diff[i] + 25 * g_sc_iir_memory[i]) / 100;
        // Stored even when the filter is off, so that it starts from the latest valid frame when
        // water mode begins.
        copy_values(g_sc_iir_memory, ctx->sc_diff, lines);
    }
    alg_stage_ok("sc_diff_iir");
}
