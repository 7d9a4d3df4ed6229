// Adaptive areas and the floating-ground threshold ladder. In the landscape orientations up to
// ten screen areas remember how fingers behaved there (quick clicks, slow drags, presses that stay
// put) and give fingers touching down inside them the thresholds and filter constant of that
// type. The ladder lowers the peak, touch-down and touch-up thresholds step by step while taps
// stay weak (a phone lying ungrounded) and raises them again at once on a strong touch.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "thp_log.h"

#include <climits>
#include <cstdint>

using namespace alg_detail;

namespace {

// Type parameter table, filled from the configuration when the parameter block is handed over.
struct area_type_params {
    // down and up are compared with a finger's peak_value in adapt_area_match, filter is what
    // adapt_area_filter_const returns, and range becomes an area's range once the type is its
    // candidate or its type.
    int32_t down, up, filter, range;
};
// Indexed by area type through type_index. It holds zeros until adapt_area_init has run.
area_type_params g_types[4];

// Stored in a slot's area word when no area belongs to the finger, so the word must be checked
// before it is used as an index.
constexpr int kNoArea = -1;

// State of the threshold ladder, one for the whole panel. Level 0 stands for the configured
// thresholds, and each higher level selects a lower row of the table.
struct ladder_state {
    uint8_t ready = 0;
    // n intervals need n - 1 boundaries, in falling order. lgm_config_usable limits n to 10, which
    // is what these two tables can hold.
    int32_t levels[9] = {};
    // One row per level; the columns are peak, touch-down and touch-up threshold.
    int32_t thresholds[10][3] = {};
    int32_t level = 0;
    // Smallest level asked for by the taps since the last decision; INT32_MAX means no tap has
    // asked yet.
    int32_t candidate = INT32_MAX;
    // Credit collected by weak taps. The thresholds may fall once it reaches 15.
    int32_t hold = 0;
    uint8_t fresh = 0;
    // Tap statistics.
    int32_t max_blocks = 0;
    int32_t touching_frames = 0;
    int32_t qualifying_frames = 0;
    int32_t max_diff = 0;
    uint8_t touching = 0;
    // Resume countdown and its companions.
    int32_t countdown = 0;
    int32_t prev_finger_num = 0;
    int32_t prev_peak_num = 0;
    int32_t window_max_diff = 0;
    uint8_t interior_peak = 0;
    int32_t prev_film = 0;
    // Level last written to the parameters; INT32_MAX matches no level and so forces the next
    // write.
    int32_t applied = INT32_MAX;
};
ladder_state g_lgm;

int type_index(int32_t t) {
    // Any value outside 0 to 3 falls back to type 0, so g_types is not indexed out of bounds.
    return t >= 0 && t <= 3 ? t : 0;
}

// The slot's area (an index into adapt_areas) is kept in its type-check word.
int32_t& slot_area(finger_slot& f) {
    return f.area_check_state;
}

// Callers combine this with slot_active so that a finger is still handled in the frame of its
// lift, even if its bit has already left finger_mask. The comparison with the frame time keeps
// older lifts out.
bool lifted_this_frame(const alg_context* ctx, const finger_slot& f) {
    return f.state == SLOT_UP && f.changed && f.up_time == alg_get_frame_time_us() &&
           f.history.count > 0 && ctx != nullptr;
}

bool slot_active(const alg_context* ctx, int s) {
    return (ctx->finger_mask & (uint64_t{1} << s)) != 0;
}

// Each finger's largest distance from its touch-down point so far, including this frame's point.
void follow_down_distance(alg_context* ctx) {
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (!slot_active(ctx, s) && !lifted_this_frame(ctx, f)) continue;
        const track_point* q = finger_history_get(&f.history, 0);
        if (q == nullptr) continue;
        const float d = point_distance_f(f.down_pos[0], f.down_pos[1], q->x, q->y);
        // A new touch overwrites the value, since the maximum left by the slot's previous finger
        // would otherwise survive.
        if (f.state == SLOT_DOWN || d > f.down_max_dis) f.down_max_dis = d;
    }
}

// Unlike area_reset this leaves type, range and last_time as they are; an inactive area is skipped
// by matching and is fully reset before it is used again.
void area_deactivate(adapt_area& a) {
    a.active = 0;
    a.count = 0;
    a.pending_count = 0;
    a.pending_type = ADAPT_NO_TYPE;
}

void area_reset(adapt_area& a, const touch_param* p, bool clear_type) {
    a.active = 0;
    a.count = 0;
    a.pending_count = 0;
    a.pending_type = ADAPT_NO_TYPE;
    if (clear_type) a.type = 0;
    // The range returns to the general one even when the type is kept.
    a.range = p->adapt.adapt_range_thd;
}

void clear_areas(alg_context* ctx, bool clear_type) {
    for (adapt_area& a : ctx->adapt_areas) area_reset(a, ctx->param, clear_type);
}

// Boundaries of the ladder above a value.
int32_t levels_above(int32_t value, int n) {
    // The result is also the level that suits the value: the weaker the signal, the higher the
    // level. With boundaries 400, 300, 200 (n = 4), 450 gives 0, 300 gives 1, 250 gives 2 and 100
    // gives 3, so it stays within 0 to n - 1.
    int32_t r = 0;
    for (int j = 0; j < n - 1; ++j)
        if (g_lgm.levels[j] > value) ++r;
    return r;
}

}  // namespace

void adapt_lgm_reset(void) {
    // This also clears ready, so the next update with a usable configuration builds the tables
    // again from the current parameters.
    g_lgm = ladder_state{};
}

void adapt_area_init(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const auto& af = p->point_filter.alpha_filter;
    const int32_t down = p->threshold3.touch_down_threshold_cfg;
    const int32_t up = p->threshold3.touch_up_threshold_cfg;
    // All four types share the touch-down threshold. Type 1 differs from type 0 in its touch-up
    // threshold and range, types 2 and 3 only in the filter constant.
    g_types[0] = {down, up, af.alpha_angle_const, p->adapt.adapt_range_thd};
    g_types[1] = {down, p->threshold3.touch_up_threshold_min, af.alpha_angle_const,
                  p->adapt.adapt_click_range_thd};
    g_types[2] = {down, up, af.alpha_angle_const_min, p->adapt.adapt_range_thd};
    g_types[3] = {down, up, af.alpha_angle_const_max, p->adapt.adapt_range_thd};
    clear_areas(ctx, false);
    for (finger_slot& f : ctx->finger_slots) slot_area(f) = kNoArea;
}

void adapt_area_clear(alg_context* ctx) {
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "adapt_area_clear");
    clear_areas(ctx, true);
}

void adapt_area_set_rotation(alg_context* ctx, int orientation) {
    thp_alg_log(THP_LOG_TRACE, "%s:ori:%d", "adapt_area_set_rotation", orientation);
    // Nothing is learned in orientations 0 and 2, so the areas are dropped rather than converted.
    if (orientation == 0 || orientation == 2) {
        adapt_area_clear(ctx);
        ctx->adapt_orientation = orientation;
        return;
    }
    // A repeated call must not mirror the areas, or they would end up on the opposite side of the
    // screen.
    if (orientation == ctx->adapt_orientation) return;
    for (adapt_area& a : ctx->adapt_areas) {
        if (!a.active) continue;
        // A change between the two landscape orientations is a half turn, so both axes are
        // mirrored: with x_res 1000, x = 100 becomes 899.
        a.x = ctx->x_res - 1 - a.x;
        a.y = ctx->y_res - 1 - a.y;
    }
    ctx->adapt_orientation = orientation;
}

int32_t adapt_area_filter_const(alg_context* ctx, int slot) {
    // 0 stands for no constant; move_path then keeps its configured angle.
    if (slot < 0 || slot >= ALG_FINGER_SLOTS) return 0;
    return g_types[type_index(ctx->finger_slots[slot].area_type)].filter;
}

void adapt_area_match(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const int32_t override_dis = p->adapt.adapt_override_dis_thd;
    // This has to come first, because adapt_type_check below judges the finger by its largest
    // distance.
    follow_down_distance(ctx);
    // 1. Fingers that touched down in this frame find their area.
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (!slot_active(ctx, s) || f.state != SLOT_DOWN) continue;
        const track_point* q = finger_history_get(&f.history, 0);
        if (q == nullptr) continue;
        int best = kNoArea;
        for (int i = 0; i < ALG_ADAPT_AREAS; ++i) {
            adapt_area& a = ctx->adapt_areas[i];
            // A touch exactly at the range is already outside.
            if (!a.active || point_distance(a.x, a.y, q->x, q->y) >= a.range) continue;
            if (best == kNoArea) {
                best = i;
                continue;
            }
            adapt_area& b = ctx->adapt_areas[best];
            // Where areas overlap, the one with the later last_time wins. The older one is
            // switched off only if its centre is within override_dis of the touch; otherwise it
            // merely loses this finger. On equal times the lower index stays and both areas live
            // on.
            if (a.last_time > b.last_time) {
                if (point_distance(b.x, b.y, q->x, q->y) < override_dis) area_deactivate(b);
                best = i;
            } else if (a.last_time < b.last_time) {
                if (point_distance(a.x, a.y, q->x, q->y) < override_dis) area_deactivate(a);
            }
        }
        // Without a match the finger keeps the area_type its slot already has, which is 0 after
        // the previous lift was handled below.
        slot_area(f) = best;
        if (best != kNoArea) {
            adapt_area& a = ctx->adapt_areas[best];
            f.area_type = a.type;
            thp_alg_log(THP_LOG_STATE, "%s:Find area to match area id:%d, type:%d",
                        "adapt_area_match", best, a.type);
            // The centre moves halfway to the new touch, so an area follows the spot that is
            // really used: 100 and a touch at 140 give 120.
            a.x = (a.x + q->x) / 2;
            a.y = (a.y + q->y) / 2;
        }
    }
    // 2. Fingers below their area type's thresholds are lifted.
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (!slot_active(ctx, s)) continue;
        const track_point* q = finger_history_get(&f.history, 0);
        if (q == nullptr) continue;
        // A finger in SLOT_DOWN is measured against the touch-down threshold, one in SLOT_MOVE
        // against the touch-up threshold. A peak equal to the threshold keeps the finger.
        const area_type_params& t = g_types[type_index(f.area_type)];
        if ((f.state == SLOT_DOWN && q->peak_value < t.down) ||
            (f.state == SLOT_MOVE && q->peak_value < t.up))
            register_raw_up(ctx, s);
    }
    // 3.
    adapt_type_check(ctx);
    // A lifted finger forgets its area: the next finger in this slot starts from type 0.
    for (finger_slot& f : ctx->finger_slots) {
        // This must stay behind adapt_type_check, which still needs the area and the largest
        // distance of a finger lifted in this frame.
        if (!lifted_this_frame(ctx, f)) continue;
        f.area_type = 0;
        slot_area(f) = kNoArea;
        f.down_max_dis = 0;
    }
}

// Turns the behaviour of each finger into a candidate type and gives it to the finger's area as
// one observation, or founds a new area with it. A lift gives one observation, a long or far drag
// one in every frame.
void adapt_type_check(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->panel_orientation == 0 || p->panel_orientation == 2) return;
    const int32_t Q = p->adapt.adapt_quick_click_time;
    const int32_t S = p->adapt.adapt_quick_slow_speed;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        const bool lifted = lifted_this_frame(ctx, f);
        if (!lifted && !slot_active(ctx, s)) continue;
        const track_point* q = finger_history_get(&f.history, 0);
        if (q == nullptr) continue;
        const int32_t d = point_distance(f.down_pos[0], f.down_pos[1], q->x, q->y);
        const int32_t m = static_cast<int32_t>(f.down_max_dis);
        int32_t area = slot_area(f);
        // An index outside the table counts as no area, which protects the accesses below.
        if (area < 0 || area >= ALG_ADAPT_AREAS) area = kNoArea;

        // 1. The candidate type.
        int32_t c;
        if (lifted) {
            // A touch shorter than Q is a quick click; one lasting exactly Q counts as type 0.
            const int32_t dt = static_cast<int32_t>(f.update_time - f.down_time);
            if (dt < Q)
                c = 1;
            else if (dt > Q)
                c = (m < S && d > 2 * S) ? 3 : 0;
            else
                c = 0;
        } else if (f.state == SLOT_MOVE) {
            // An area that is already of type 2 learns nothing more from moving frames; the finger
            // is judged again when it lifts.
            if (area != kNoArea && ctx->adapt_areas[area].type == 2) continue;
            if (m <= S) continue;
            // The finger has already been more than S away. It must now be more than 3 * S from
            // its touch-down point, or have been down for over half of scan_rate: with 120, from
            // frame 61 on.
            if (d > 3 * S || f.down_frames > p->scan_rate / 2)
                c = 2;
            else
                continue;
        } else {
            continue;
        }

        // 2. The finger's area takes the observation.
        if (area != kNoArea) {
            adapt_area& a = ctx->adapt_areas[area];
            if (c == a.type) {
                // A confirmation discards the rival candidate, so only an unbroken run of other
                // observations can change the type. It also renews last_time, which decides
                // between overlapping areas and which area is replaced first.
                a.pending_type = ADAPT_NO_TYPE;
                a.count += 1;
                a.pending_count = 0;
                a.last_time = f.update_time;
            } else if (c == a.pending_type) {
                const int32_t before = a.pending_count++;
                // The first observation of a candidate only records it with a count of 0; the next
                // three see before = 0, 1 and 2, and the last of them changes the type. Four
                // moving frames of one drag are therefore enough to make an area type 2.
                if (before >= 2) {
                    a.type = c;
                    a.range = g_types[type_index(c)].range;
                    a.pending_count = 0;
                    a.pending_type = ADAPT_NO_TYPE;
                    thp_alg_log(THP_LOG_STATE, "%s:adapt area:%d change type to %d",
                                "adapt_type_check", area, c);
                }
            } else {
                // A different candidate starts the run again from zero.
                a.pending_type = c;
                a.pending_count = 0;
            }
            continue;
        }

        // 3. Otherwise a new area where the finger touched down.
        int pick = kNoArea;
        for (int i = 0; i < ALG_ADAPT_AREAS && pick == kNoArea; ++i)
            if (!ctx->adapt_areas[i].active) pick = i;
        if (pick == kNoArea) {
            pick = 0;
            // With every area in use, the one with the oldest last_time gives way; on a tie the
            // lower index does.
            for (int i = 1; i < ALG_ADAPT_AREAS; ++i)
                if (ctx->adapt_areas[i].last_time < ctx->adapt_areas[pick].last_time) pick = i;
        }
        adapt_area& a = ctx->adapt_areas[pick];
        // The type is cleared to 0, so the new area does not inherit what its predecessor had
        // learned.
        area_reset(a, p, true);
        thp_alg_log(THP_LOG_STATE, "%s:get new id:%d", "adapt_type_check", pick);
        slot_area(f) = pick;
        a.active = 1;
        // The observed type is only a candidate until three more observations agree, but its range
        // applies from the start.
        a.pending_type = c;
        a.pending_count = 0;
        a.range = g_types[type_index(c)].range;
        a.count = 0;
        // The touch-down point is used, not the current one, because adapt_area_match compares
        // areas with touch-down positions.
        a.x = f.down_pos[0];
        a.y = f.down_pos[1];
        a.last_time = f.update_time;
    }
}

namespace {

// 1. A usable configuration.
bool lgm_config_usable(const touch_param* p, int n) {
    const auto& cfg = p->adapt_lgm_thres;
    // Two intervals have a single boundary, so maximum and minimum must be equal; with three or
    // more they must differ, or all boundaries would coincide. The configured thresholds must not
    // be below their minimums, so that no step is negative.
    const int32_t lmax = cfg.lgm_level_th_max, lmin = cfg.lgm_level_th_min;
    return cfg.adapt_lgm_thres_en && n >= 2 && n <= 10 && lmax >= lmin &&
           !(n == 2 && lmax != lmin) && !(n >= 3 && lmax == lmin) &&
           p->threshold1.mc_peak_thd_cfg >= cfg.adapt_mc_peak_thd_min &&
           p->threshold3.touch_down_threshold_cfg >= cfg.adapt_down_thd_min &&
           p->threshold3.touch_up_threshold_cfg >= cfg.adapt_up_thd_min;
}

// 2. The table, once.
void lgm_build_table(const touch_param* p, int n) {
    // Later parameter changes have no effect on the tables until adapt_lgm_reset clears ready.
    if (g_lgm.ready) return;
    const auto& cfg = p->adapt_lgm_thres;
    const int32_t lmax = cfg.lgm_level_th_max, lmin = cfg.lgm_level_th_min;
    const int32_t configured[3] = {p->threshold1.mc_peak_thd_cfg,
                                   p->threshold3.touch_down_threshold_cfg,
                                   p->threshold3.touch_up_threshold_cfg};
    const int32_t minimum[3] = {cfg.adapt_mc_peak_thd_min, cfg.adapt_down_thd_min,
                                cfg.adapt_up_thd_min};
    // Spreads n - 1 boundaries from lmax down to lmin: n = 5 with 500 and 200 gives steps of 100
    // and the boundaries 500, 400, 300, 200.
    const int32_t level_step = n >= 3 ? (lmax - lmin) / (n - 2) : lmax - lmin;
    for (int j = 0; j <= n - 2; ++j) g_lgm.levels[j] = lmax - j * level_step;
    for (int t = 0; t < 3; ++t) {
        // Level 0 keeps the configured value and level n - 1 comes down to the minimum: n = 5 with
        // 300 and 100 gives 300, 250, 200, 150, 100. Integer division rounds the step down, so a
        // remainder leaves the last row slightly above the minimum, not below it.
        const int32_t step =
                n >= 3 ? (configured[t] - minimum[t]) / (n - 1) : configured[t] - minimum[t];
        for (int j = 0; j < n; ++j) g_lgm.thresholds[j][t] = configured[t] - j * step;
    }
    g_lgm.ready = 1;
}

// 4. Tap statistics of the previous frame.
void lgm_tap_statistics(const alg_context* ctx, const touch_param* p, int n) {
    // Signals in water or on a charger say nothing about grounding, so the counts collected so far
    // are dropped.
    if (p->water_mode != 0 || p->charging != 0) {
        g_lgm.max_blocks = g_lgm.touching_frames = g_lgm.qualifying_frames = 0;
        return;
    }
    if (ctx->last_finger_num > 0) {
        if (ctx->last_block_num > g_lgm.max_blocks) g_lgm.max_blocks = ctx->last_block_num;
        // max_blocks keeps the largest count of the touch, so a second block in one frame spoils
        // all later frames of that touch too.
        if (g_lgm.max_blocks != 1) {
            g_lgm.touching_frames = 0;
            g_lgm.qualifying_frames = 0;
        } else {
            const int32_t before = g_lgm.touching_frames++;
            const block_record& b = ctx->blocks[0];
            const int32_t h = b.bottom - b.top, w = b.right - b.left;
            // The first five frames are skipped while the contact builds up. After that a frame
            // qualifies only with a single block of finger size whose peak is clear of the panel
            // edges; with tx_num 36, peak_tx must be 4 to 31.
            if (before >= 5 && ctx->last_block_num == 1 && b.pos_count >= 10 && b.pos_count <= 34 &&
                b.peak_tx >= 4 && b.peak_tx < ctx->tx_num - 4 && b.peak_rx >= 2 &&
                b.peak_rx < ctx->rx_num - 2 && h >= 2 && h <= 6 && w >= 2 && w <= 6) {
                g_lgm.qualifying_frames += 1;
                if (ctx->last_diff_max > g_lgm.max_diff) g_lgm.max_diff = ctx->last_diff_max;
            }
        }
        g_lgm.touching = 1;
    } else if (g_lgm.touching) {
        const int32_t F = g_lgm.touching_frames, Qf = g_lgm.qualifying_frames;
        // As the first five frames cannot qualify, this asks for more than two thirds of the rest:
        // F = 20 leaves 15, and 11 of them must qualify.
        if (F >= 6 && Qf > (2 * F - 10) / 3) {
            const int32_t r = levels_above(g_lgm.max_diff, n);
            // Keeping the smallest level lets the strongest of the taps limit how far the
            // thresholds fall.
            if (r < g_lgm.candidate) g_lgm.candidate = r;
            // A weak tap adds 1, so normally 15 are needed. The first one after a resume adds 5 if
            // credit was already there, because the resume clears fresh.
            if (g_lgm.candidate > g_lgm.level)
                g_lgm.hold += (g_lgm.hold > 0 && !g_lgm.fresh) ? 5 : 1;
            g_lgm.fresh = 1;
        }
        g_lgm.max_diff = 0;
        g_lgm.touching = 0;
    } else {
        g_lgm.max_blocks = g_lgm.touching_frames = g_lgm.qualifying_frames = 0;
        g_lgm.max_diff = 0;
    }
}

// 5. Level decision.
void lgm_decide_level() {
    // A candidate at or below the current level is taken at once, as it does not lower the
    // thresholds. A higher one waits for a hold of 15 and is then taken in one jump, even across
    // several levels.
    if (g_lgm.hold >= 15 || g_lgm.candidate <= g_lgm.level) {
        g_lgm.level = g_lgm.candidate;
        g_lgm.hold = 0;
        g_lgm.candidate = INT32_MAX;
        g_lgm.fresh = 1;
    } else if (g_lgm.hold == 0) {
        // Drops a candidate whose credit lgm_strong_touch has set back to 0.
        g_lgm.candidate = INT32_MAX;
        g_lgm.fresh = 1;
    }
}

// 6. A strong touch raises the thresholds at once.
void lgm_strong_touch(const alg_context* ctx, const touch_param* p, int n) {
    if (p->charging != 0) return;
    // Stays at INT32_MAX when neither case applies, so the comparison below changes nothing.
    int32_t r = INT32_MAX;
    if (ctx->last_finger_num == 1 && ctx->last_block_num == 1)
        r = levels_above(ctx->last_diff_max, n);
    else if (ctx->last_finger_num >= 2)
        r = levels_above(ctx->last_diff_max - 100, n);
    // Only a smaller level is accepted, so this step can raise the thresholds but not lower them.
    // With boundaries 400, 300, 200 and a signal of 350, one finger asks for level 1, while two
    // fingers count as 250 and ask for level 2.
    if (r < g_lgm.level) {
        g_lgm.level = r;
        g_lgm.hold = 0;
    }
}

// 7. After a resume the first lifts keep the configured thresholds.
void lgm_resume_countdown(const alg_context* ctx, const touch_param* p) {
    if (p->framecnt_after_resume == 1)
        g_lgm.countdown = 10;
    else if (g_lgm.prev_finger_num >= 1 && ctx->last_finger_num == 0 && g_lgm.countdown > 0)
        g_lgm.countdown -= 1;
    // From 50 on the countdown is no longer extended, which bounds its growth by the additions
    // below.
    if (g_lgm.countdown >= 1 && g_lgm.countdown <= 49) {
        if (ctx->last_peak_num > 0) {
            if (ctx->last_diff_max > g_lgm.window_max_diff)
                g_lgm.window_max_diff = ctx->last_diff_max;
            const int peaks =
                    ctx->last_peak_num < ALG_MAX_PEAKS ? ctx->last_peak_num : ALG_MAX_PEAKS;
            for (int i = 0; i < peaks; ++i) {
                const mc_peak_point& pk = ctx->last_peak_list[i];
                // The peak must be at least three lines away from every edge.
                if (pk.tx >= 3 && pk.tx <= ctx->tx_num - 4 && pk.rx >= 3 &&
                    pk.rx <= ctx->rx_num - 4)
                    g_lgm.interior_peak = 1;
            }
        } else if (g_lgm.prev_peak_num > 0) {
            // The contact has ended. If it was weak and stayed near the edges, it does not count
            // as real use and prolongs the countdown by 3.
            if (g_lgm.window_max_diff <= 499 && !g_lgm.interior_peak) g_lgm.countdown += 3;
            g_lgm.window_max_diff = 0;
            g_lgm.interior_peak = 0;
        }
    } else {
        g_lgm.window_max_diff = 0;
        g_lgm.interior_peak = 0;
    }
    // Stored last, because the tests above compare with the values of the frame before.
    g_lgm.prev_finger_num = ctx->last_finger_num;
    g_lgm.prev_peak_num = ctx->last_peak_num;
}

// 8. Application.
void lgm_apply(touch_param* p, int n) {
    const int32_t level =
            (g_lgm.countdown == 0 && p->water_mode == 0 && p->charging == 0) ? g_lgm.level : 0;
    // Glove and film modes leave the thresholds alone, as does the first frame after film mode
    // ends. Forgetting the applied level makes the next normal frame write its row again.
    if (p->glove_state || p->film_state || g_lgm.prev_film) {
        g_lgm.prev_film = p->film_state;
        g_lgm.applied = INT32_MAX;
        return;
    }
    g_lgm.prev_film = p->film_state;
    // The parameters are written only when the level changes.
    if (level == g_lgm.applied) return;
    g_lgm.applied = level;
    if (level >= 0 && level < n) {
        p->mc_peak_thd_cur = g_lgm.thresholds[level][0];
        p->touch_down_threshold_cur = g_lgm.thresholds[level][1];
        p->touch_up_threshold_cur = g_lgm.thresholds[level][2];
    }
}

}  // namespace

void update_lgm_thresholds(alg_context* ctx) {
    touch_param* p = ctx->param;
    const int n = p->adapt_lgm_thres.lgm_intervals;
    // With an unusable configuration the thresholds and the ladder stay untouched, but the stage
    // still reports success.
    if (lgm_config_usable(p, n)) {
        lgm_build_table(p, n);
        // 3. A resume.
        if (p->framecnt_after_resume == 1) g_lgm.fresh = 0;
        // The order matters: the decision uses the tap just evaluated, a strong touch can overrule
        // it in the same frame, and the countdown must be current before lgm_apply reads it.
        lgm_tap_statistics(ctx, p, n);
        lgm_decide_level();
        lgm_strong_touch(ctx, p, n);
        lgm_resume_countdown(ctx, p);
        lgm_apply(p, n);
    }
    alg_stage_ok("update_lgm_thresholds");
}
