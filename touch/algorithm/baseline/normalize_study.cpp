// The normalisation study checks: after each normalisation scan the baseline is refreshed; the
// per-frequency K and B tables are checked; the flatness of the raw map, of the raw map minus B
// and of 10000 minus B is measured; and a few watchers decide when to ask the daemon for a scan
// (normalize_scan_type), a K table or a B table. Runs on the frame thread only.
#include "alg_detail.h"
#include "alg_normalize.h"
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdlib>
#include <cstring>

using alg_detail::node_num;

namespace {

// A last_freq of -1 equals no valid frequency, so the first frame with usable tables counts as a
// frequency change. The two fresh flags make the running means start from their first value
// instead of from zeros.
normalize_state initial_state() {
    normalize_state s{};
    s.last_freq = -1;
    s.coef_countdown = 50;
    s.history_fresh = s.calib_history_fresh = 1;
    return s;
}

// One state shared by every check below and changed without a lock, which holds only while a
// single thread runs them.
normalize_state g_norm = initial_state();

// Both limits are inclusive and not symmetric: a frame with differences from -189 to 159 is quiet,
// one reaching 160 or -190 is not.
constexpr int32_t kQuietMax = 159;
constexpr int32_t kQuietMin = -189;

// Only the upper end is clamped, since both sums passed in are built from positive terms.
int32_t clamp32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool quiet(const alg_context* ctx) {
    return ctx->summary.diff_max <= kQuietMax && ctx->summary.diff_min >= kQuietMin;
}

// A zeroed consist_info also counts as flat, which is what the measuring functions return for
// sizes or pointers they reject.
bool flat(const consist_info& c) {
    return c.consist_sum <= 999 && c.differ_max <= 79;
}

// Clears the requests and the per-resume counters. po_backup_valid and po_match_count are left
// alone on purpose of the power-on check: it compares the raw map of one resume with the snapshot
// of an earlier one.
void reset_after_resume(touch_param* p) {
    p->normalize_scan_type = 0;
    p->normalize_k_request = 0;
    p->normalize_b_request = 0;
    p->normalize_request_active = 0;
    p->study_touch_seen = 0;
    p->quiet_frame_count = 0;
    p->stable_count = 0;
    p->stable_after_touch_count = 0;
    p->normal_study_enabled = 1;
    p->raw_revert_count = 0;
    p->raw_mutation_count = 0;
    p->raw_revert_enabled = 1;
    g_norm.scan_count = 0;
    g_norm.raw = consist_info{};
    // Makes this frame measure the 10000 minus B reference again; from the next frame on,
    // normalize_study_checks marks it valid.
    g_norm.calib_ref_valid = 0;
    g_norm.coef_countdown = 50;
    g_norm.k_request_count = g_norm.b_request_count = 0;
    g_norm.history_fresh = 1;
    g_norm.calib_history_fresh = 1;
    g_norm.watch_armed = 0;
    g_norm.watch_count = 0;
    g_norm.stable_score = 0;
    g_norm.was_stable = 0;
    g_norm.po_frames = 0;
    g_norm.po_streak = 0;
    g_norm.po_snapshot_taken = 0;
    g_norm.po_done = 0;
    g_norm.interval_count = 0;
}

// Returns true when a normalisation scan happened this frame.
bool raw_normalize_reinit(alg_context* ctx, const FRAME_DATA* frame) {
    const char* fn = "raw_normalize_reinit";
    const int32_t now = frame->fw_normalize_scan_times;
    // The first call adopts the controller's current count, so a count that is already non-zero is
    // not mistaken for a new scan.
    if (!g_norm.bak_set) {
        g_norm.bak_set = 1;
        g_norm.scan_times_bak = now;
    }
    if (now == g_norm.scan_times_bak) return false;
    // The controller's count is 16 bits wide: 65535 is followed by 0.
    if (now == static_cast<uint16_t>(g_norm.scan_times_bak + 1)) {
        // The base is replaced only for a step of exactly one. A jump from 7 to 9 skips the copy,
        // but is still counted and returned as a scan.
        std::memcpy(ctx->base_map, ctx->raw_map, sizeof(int32_t) * node_num(ctx));
        thp_alg_log(THP_LOG_STATE, "%s:normalize scan executed, do base refresh!", fn);
    }
    thp_alg_log(THP_LOG_STATE, "%s:fw_normalize_scan_times_bak:%d, fw_normalize_scan_times:%d", fn,
                g_norm.scan_times_bak, now);
    g_norm.scan_times_bak = now;
    g_norm.scan_count += 1;
    // The latched request ends with a scan, but only if the controller has dropped its bit by
    // then; otherwise it stays pending.
    if (frame->fw_status_bit7 == 0) g_norm.study_request = 0;
    return true;
}

// Raises the request on the first bad frame and then on each 15th (counter 0, 15, 30). A good
// frame zeroes the counter, so the next fault asks at once. The request flag is only set here,
// never cleared.
void request_with_counter(bool this_case, int32_t* counter, uint8_t* request) {
    if (!this_case) {
        *counter = 0;
        return;
    }
    if (*counter % 15 == 0) *request = 1;
    *counter += 1;
}

// Selects this frame's tables, decides whether K and B are usable, and either files requests or
// fills the maps that consistency_calc measures. K and B are judged separately, so one can be
// requested without the other.
void normalize_coef_check(alg_context* ctx, const FRAME_DATA* frame) {
    const char* fn = "normalize_coef_check";
    touch_param* p = ctx->param;
    const hw_project_info& hw = p->hw_project_copy;
    const int32_t* k_list = hw.normalize_k_list;
    const int32_t* b_list = frame->normalize_b_list;
    const int nodes = node_num(ctx);
    // The tables of the frame's frequency: both lists hold scan_freq_num maps of node_num values
    // in frequency order; an index beyond them selects nothing.
    const int32_t freq = ctx->frame_info.freq_no;
    // Cleared on every call, so that a pointer into an earlier frame's list cannot survive a frame
    // without valid tables.
    ctx->norm_k_table = ctx->norm_b_table = nullptr;
    if (k_list != nullptr && b_list != nullptr && freq >= 0 && freq < hw.hw.scan_freq_num) {
        // Widening before the multiplication keeps the offset out of int range trouble. With 600
        // nodes, frequency 2 starts at element 1200.
        ctx->norm_k_table = k_list + static_cast<size_t>(freq) * nodes;
        ctx->norm_b_table = b_list + static_cast<size_t>(freq) * nodes;
        // A new frequency brings another B map, and a frame that was not ready may have been
        // followed by a new one, so the reference is measured again in both cases.
        if (freq != g_norm.last_freq || !g_norm.b_ready) {
            g_norm.calib_ref_valid = 0;
            g_norm.b_ready = 1;
        }
        g_norm.last_freq = freq;
    }
    bool k_bad = false, ready = true;
    if (k_list == nullptr) {
        thp_alg_log(THP_LOG_STATE, "%s:normalize_k_list is null", fn);
        k_bad = true;
    }
    if (b_list == nullptr) thp_alg_log(THP_LOG_STATE, "%s:normalize_b_list is null", fn);
    const uint8_t done = frame->fw_status_normal;
    const uint8_t complete = frame->normalize_B_complete;
    // A pending study request also makes B unready, because a new scan is expected to replace it.
    if (!(b_list != nullptr && done && complete && !g_norm.study_request)) {
        thp_alg_log(THP_LOG_STATE,
                    "%s:normalize_study_done:%d, normalize_study_request:%d, "
                    "normalize_B_complete:%d",
                    fn, done, g_norm.study_request, complete);
        ready = false;
    }
    // The contents are examined only while the countdown runs. Each failing frame sets it back to
    // 50, so the full search stops after 50 calls in a row without a failure.
    if (g_norm.coef_countdown > 0) {
        g_norm.coef_countdown -= 1;
        if (ctx->norm_k_table != nullptr) {
            // A single K value of zero or below rejects the whole table.
            for (int i = 0; i < nodes; ++i)
                if (ctx->norm_k_table[i] <= 0) {
                    thp_alg_log(THP_LOG_STATE, "%s:normalize_k is invalid", fn);
                    k_bad = true;
                    break;
                }
            bool all_zero = true;
            // B is rejected only when all its values are zero; single zeros are valid offsets. The
            // loop ends at the first non-zero value.
            for (int i = 0; i < nodes && all_zero; ++i) all_zero = ctx->norm_b_table[i] == 0;
            if (all_zero) {
                thp_alg_log(THP_LOG_STATE, "%s:normalize_b is invalid", fn);
                ready = false;
                p->normalize_request_active = 1;
            }
        }
    }
    if (!ready || k_bad) {
        p->normalize_request_active = 1;
        // Dropping b_ready stops the B-based measurements and forces calib_gain to 0 in this same
        // frame, and makes the next usable frame rebuild the reference.
        g_norm.b_ready = 0;
        g_norm.coef_countdown = 50;
        request_with_counter(k_bad, &g_norm.k_request_count, &p->normalize_k_request);
        // While a study request is pending no B table is asked for; force_study_request_check asks
        // for a scan instead.
        request_with_counter(!ready && !g_norm.study_request, &g_norm.b_request_count,
                             &p->normalize_b_request);
        return;
    }
    g_norm.k_request_count = g_norm.b_request_count = 0;
    // b_ready can still be set from an earlier frame when the current frequency selects no table,
    // so the pointer needs its own test.
    if (g_norm.b_ready && ctx->norm_b_table != nullptr) {
        const int32_t* B = ctx->norm_b_table;
        // With raw 10300 and B 250 the corrected value is 10050, and the reference value below is
        // 9750.
        for (int i = 0; i < nodes; ++i) ctx->calib_raw_map[i] = ctx->raw_map[i] - B[i];
        if (!g_norm.calib_ref_valid)
            for (int i = 0; i < nodes; ++i) ctx->calib_ref_map[i] = 10000 - B[i];
    }
}

// The mean of this frame's sum and the last two (the history starts from the current value).
int32_t mean_of_three(int32_t now, int32_t* history, uint8_t* fresh) {
    // Seeding both slots makes the first mean equal the input. Starting at 300, a following 600
    // gives (600 + 300 + 300) / 3 = 400, and another 600 gives 500.
    if (*fresh) {
        history[0] = history[1] = now;
        *fresh = 0;
    }
    // The sum is formed in 64 bits because the inputs may already be clamped to INT32_MAX.
    const int32_t mean = static_cast<int32_t>((int64_t{now} + history[0] + history[1]) / 3);
    // The older slot must be filled before the newer one is overwritten. The history holds the
    // unsmoothed inputs, not the means.
    history[1] = history[0];
    history[0] = now;
    return mean;
}

// Only consist_sum is smoothed over three frames; the maxima and the tx sum describe the current
// frame alone. Must run after normalize_coef_check, which fills the two calibrated maps.
void consistency_calc(alg_context* ctx) {
    consist_measure(ctx->raw_map, ctx->tx_num, ctx->rx_num, &g_norm.raw, 0);
    g_norm.raw.consist_sum =
            mean_of_three(g_norm.raw.consist_sum, g_norm.raw_history, &g_norm.history_fresh);
    if (!g_norm.b_ready || ctx->norm_b_table == nullptr) return;
    consist_measure(ctx->calib_raw_map, ctx->tx_num, ctx->rx_num, &g_norm.calib, 1);
    if (!g_norm.calib_ref_valid) {
        consist_measure(ctx->calib_ref_map, ctx->tx_num, ctx->rx_num, &g_norm.ref, 1);
        thp_alg_log(THP_LOG_STATE, "%s:calc calib_before_norm consist_sum!", "consistency_calc");
        // Old sums belong to another table or resume, so the mean starts again instead of mixing
        // them in.
        g_norm.calib_history_fresh = 1;
    }
    g_norm.calib.consist_sum = mean_of_three(g_norm.calib.consist_sum, g_norm.calib_history,
                                             &g_norm.calib_history_fresh);
}

// Grades the unevenness of the raw map from 0 to 2, testing the worst level first. For example,
// sum 2500 with maximum 70 gives 1, while sum 6000 with the same maximum gives 2; a maximum above
// 400 gives 2 whatever the sum.
void error_level() {
    const int32_t S = g_norm.raw.consist_sum, D = g_norm.raw.differ_max;
    const int32_t T = g_norm.raw.tx_consist_sum, U = g_norm.raw.tx_differ_max;
    if ((S > 5000 && D >= 66) || D > 400 || (T > 5000 && U > 65))
        g_norm.consist_err_level = 2;
    else if (S >= 2001 && D >= 66)
        g_norm.consist_err_level = 1;
    else if ((U > 65 && T - S > 2000) || D > 200)
        g_norm.consist_err_level = 1;
    else
        g_norm.consist_err_level = 0;
    // Positive when raw minus B is more even than 10000 minus B: 4000 against 1500 gives 2500.
    // Without a ready B the stale measurements are ignored and the gain is 0.
    g_norm.calib_gain = g_norm.b_ready ? g_norm.ref.consist_sum - g_norm.calib.consist_sum : 0;
}

// Recognises one clean, short touch. A quiet frame without fingers arms the watch, each fitting
// touch frame counts, and the lift judges the count. Once study_touch_seen is set, nothing more is
// done until the resume reset.
void single_touch_watch(alg_context* ctx) {
    touch_param* p = ctx->param;
    if (p->study_touch_seen) return;
    if (ctx->last_finger_num == 0) {
        // The length is judged at the lift, before the count is cleared below: 13 to 99 frames
        // qualify, shorter or longer touches do not.
        if (g_norm.watch_count >= 13 && g_norm.watch_count <= 99) p->study_touch_seen = 1;
        if (quiet(ctx)) g_norm.watch_armed = 1;
        g_norm.watch_count = 0;
        return;
    }
    if (!g_norm.watch_armed) return;
    const block_record& b = ctx->blocks[0];
    // The touch must be the only block, small, and have its peak at least two nodes from every
    // edge. With 16 tx lines, peak_tx may run from 2 to 13.
    const bool light = ctx->summary.diff_min >= kQuietMin && ctx->summary.diff_min <= kQuietMax &&
                       ctx->last_block_num == 1 && b.pos_count <= 34 && b.peak_tx >= 2 &&
                       b.peak_tx <= ctx->tx_num - 3 && b.peak_rx >= 2 &&
                       b.peak_rx <= ctx->rx_num - 3 && b.right - b.left + 1 <= 7 &&
                       b.bottom - b.top + 1 <= 7;
    if (light) {
        g_norm.watch_count += 1;
    } else {
        // One unfitting frame spoils the whole touch; counting resumes only after a quiet frame
        // without fingers arms the watch again.
        g_norm.watch_armed = 0;
        g_norm.watch_count = 0;
    }
}

// Eight quiet frames raise the counter to 8 and the ninth sets quiet_stable. A single disturbed
// frame starts the count over.
void quiet_test(alg_context* ctx) {
    touch_param* p = ctx->param;
    g_norm.quiet_stable = 0;
    if (!quiet(ctx)) {
        p->quiet_frame_count = 0;
    } else if (p->quiet_frame_count > 7) {
        g_norm.quiet_stable = 1;
    } else {
        p->quiet_frame_count += 1;
    }
}

// Scores how long the raw map stays like the one stored when the quiet period began. The end of
// the quiet period discards the score and the stored map.
void stability_score(alg_context* ctx) {
    touch_param* p = ctx->param;
    const int32_t rate = p->scan_rate != 0 ? p->scan_rate : 240;
    if (!g_norm.quiet_stable) {
        g_norm.stable_score = 0;
        g_norm.was_stable = 0;
        return;
    }
    if (!g_norm.was_stable) {
        // The first stable frame only stores the comparison map; scoring begins with the next one.
        std::memcpy(ctx->quiet_raw_map, ctx->raw_map, sizeof(int32_t) * node_num(ctx));
        g_norm.was_stable = 1;
        return;
    }
    consist_info d{};
    consist_measure_diff(ctx->raw_map, ctx->quiet_raw_map, ctx->tx_num, ctx->rx_num, &d);
    // At rate 240 a flat frame adds 360 against a threshold of 3600, so ten in a row suffice. With
    // cur_scan_mode_flag set it adds 1, which takes 3600 flat frames. A frame that is not flat
    // costs a quarter of the score.
    if (flat(d))
        g_norm.stable_score += p->cur_scan_mode_flag ? 1 : 3 * rate / 2;
    else
        g_norm.stable_score -= g_norm.stable_score / 4;
    // The score restarts but the stored map stays, so one long quiet period can raise stable_count
    // several times.
    if (g_norm.stable_score >= 15 * rate) {
        g_norm.stable_score = 0;
        p->stable_count += 1;
        if (p->study_touch_seen) p->stable_after_touch_count += 1;
    }
}

// Looks for a run of quiet frames whose raw map is already even. From the 4th such frame it marks
// a request as active; the 31st switches the check off until the resume reset. Any other frame
// starts the run again.
void normal_study_check(touch_param* p) {
    if (!p->normal_study_enabled) return;
    const consist_info& r = g_norm.raw;
    if (g_norm.quiet_stable && flat(r) && r.tx_consist_sum - r.consist_sum <= 999 &&
        r.tx_differ_max < 80) {
        g_norm.normal_study_count += 1;
        if (g_norm.normal_study_count >= 4) p->normalize_request_active = 1;
        if (g_norm.normal_study_count >= 31) {
            thp_alg_log(THP_LOG_STATE, "%s:no need to do normal study check!",
                        "normal_study_check");
            // This flag also matters elsewhere: clearing it drops the power-on backup and, if no
            // scan has occurred since the resume, disables the raw revert check.
            p->normal_study_enabled = 0;
            g_norm.normal_study_count = 0;
        }
    } else {
        g_norm.normal_study_count = 0;
    }
}

// Finds an uneven raw map that returns after each resume. One resume stores and confirms a
// snapshot; later ones compare against it and add at most one match each, because po_done ends the
// comparison until the next resume.
void power_on_fast_study_check(alg_context* ctx, const FRAME_DATA* frame, bool scanned) {
    const char* fn = "power_on_fast_study_check";
    touch_param* p = ctx->param;
    // This stands before the early return, so a scan invalidates the backup even on a frame that
    // is not quiet. Running past 200 counted frames without a result does the same.
    if (!p->normal_study_enabled || scanned || (g_norm.po_frames >= 201 && !g_norm.po_done)) {
        g_norm.po_backup_valid = 0;
        g_norm.po_match_count = 0;
    }
    if (frame->driver_word != 0 || !g_norm.quiet_stable) return;
    // Frames count only after a touch has been followed by a full stable run, so the window below
    // does not open right at power-on.
    if (p->stable_after_touch_count != 0) g_norm.po_frames += 1;
    if (g_norm.po_frames >= 1 && g_norm.po_frames <= 199 && !g_norm.po_done) {
        // Water, noise while charging, or an even raw map breaks the streak, as such frames say
        // nothing about a repeated error.
        if (p->water_mode || (p->charging && ctx->noise_level > 1) ||
            g_norm.consist_err_level == 0) {
            g_norm.po_streak = 0;
        } else {
            bool compared = false;
            // Without a valid backup, the first eligible frame becomes the snapshot and the
            // following ones are compared with it. With a backup from an earlier resume,
            // po_snapshot_taken is still 0 and the old map is kept for comparison.
            if (!g_norm.po_backup_valid) {
                if (!g_norm.po_snapshot_taken) {
                    std::memcpy(ctx->power_on_raw_map, ctx->raw_map,
                                sizeof(int32_t) * node_num(ctx));
                    g_norm.po_snapshot_taken = 1;
                    thp_alg_log(THP_LOG_STATE, "%s:setup power on raw temp ok!", fn);
                }
                compared = true;
            } else if (!g_norm.po_snapshot_taken) {
                compared = true;
            }
            if (compared) {
                consist_info d{};
                consist_measure_diff(ctx->raw_map, ctx->power_on_raw_map, ctx->tx_num, ctx->rx_num,
                                     &d);
                g_norm.po_last_match = flat(d);
                g_norm.po_streak = g_norm.po_last_match ? g_norm.po_streak + 1 : 0;
                // Sixteen flat comparisons in a row are needed. While the snapshot is new this
                // validates it; once it is valid, the same streak counts as a match.
                if (g_norm.po_streak >= 16) {
                    if (g_norm.po_backup_valid) {
                        g_norm.po_match_count += 1;
                        thp_alg_log(THP_LOG_STATE, "%s:power on raw matched ok, matched times:%d",
                                    fn, g_norm.po_match_count);
                    } else {
                        g_norm.po_backup_valid = 1;
                        thp_alg_log(THP_LOG_STATE, "%s:power on raw backup is valid!", fn);
                    }
                    g_norm.po_done = 1;
                    g_norm.po_streak = 0;
                }
            }
        }
    }
    const int32_t m = g_norm.po_match_count;
    // Three matches suffice alone, two only when calib_gain exceeds 2000. The current frame must
    // then still agree with the snapshot before a scan is asked for.
    if ((m > 2 || (m == 2 && g_norm.calib_gain > 2000)) && p->stable_after_touch_count != 0 &&
        g_norm.po_backup_valid && g_norm.po_done && g_norm.quiet_stable) {
        consist_info d{};
        consist_measure_diff(ctx->raw_map, ctx->power_on_raw_map, ctx->tx_num, ctx->rx_num, &d);
        if (flat(d)) {
            p->normalize_scan_type = 5;
            thp_alg_log(THP_LOG_STATE,
                        "%s:power on raw is err, matched times:%d, need normalize scan !", fn, m);
        }
    }
}

// Asks for a scan when the raw map is uneven while subtracting B makes it clearly flatter. At most
// one such request is made per resume, since the flag is cleared when it fires.
void raw_revert_fast_study_check(alg_context* ctx) {
    touch_param* p = ctx->param;
    if (g_norm.scan_count == 0 && !p->normal_study_enabled) p->raw_revert_enabled = 0;
    if (!g_norm.b_ready || !p->raw_revert_enabled) return;
    const int32_t level = g_norm.consist_err_level, gain = g_norm.calib_gain;
    // The first route needs a completed stable run and no touch. The second needs the worst level
    // and a larger gain, but accepts the first 199 frames after a resume as soon as they are
    // quiet.
    const bool counts =
            (level != 0 && gain > 2000 && p->stable_count > 0 && !ctx->env.touch_present) ||
            (level == 2 && gain > 2500 && p->framecnt_after_resume <= 199 && g_norm.quiet_stable);
    if (!counts) {
        p->raw_revert_count = 0;
        return;
    }
    p->normalize_request_active = 1;
    p->raw_revert_count += 1;
    // The count must reach 51 in consecutive frames; one that meets neither route resets it.
    if (p->raw_revert_count >= 51) {
        p->normalize_scan_type = 2;
        p->raw_revert_enabled = 0;
        p->raw_revert_count = 0;
        thp_alg_log(THP_LOG_STATE, "%s:raw revert batter, need normalize scan !",
                    "raw_revert_fast_study_check");
    }
}

// Looks for raw values far from 10000 in quiet frames early after a resume. Unlike the revert
// check it needs no B table and may fire again after another 51 frames.
void raw_mutation_fast_study_check(alg_context* ctx) {
    touch_param* p = ctx->param;
    const int nodes = node_num(ctx);
    // The nodes test also protects the read of element 0 and the division below.
    if (!g_norm.quiet_stable || p->framecnt_after_resume > 199 || nodes == 0) {
        p->raw_mutation_count = 0;
        return;
    }
    int64_t sum = 0;
    int32_t hi = ctx->raw_map[0], lo = ctx->raw_map[0];
    for (int i = 0; i < nodes; ++i) {
        const int32_t v = ctx->raw_map[i];
        sum += v >> 7;
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    }
    // The mean is coarse, because each value loses its low 7 bits: a map of all 10000 gives 78 *
    // 128 = 9984. The limits of 4000 dwarf this error.
    const int64_t M = sum / nodes * 128;
    // The extremes are tested as well as the mean, so a single node at 5999 is enough, while one
    // at exactly 6000 is not.
    const bool counts = std::llabs(M - 10000) >= 4000 || std::abs(hi - 10000) > 4000 ||
                        std::abs(lo - 10000) > 4000;
    if (!counts) {
        p->raw_mutation_count = 0;
        return;
    }
    p->normalize_request_active = 1;
    p->raw_mutation_count += 1;
    if (p->raw_mutation_count >= 51) {
        p->normalize_scan_type = 3;
        p->raw_mutation_count = 0;
        thp_alg_log(THP_LOG_STATE, "%s:raw mutation happened, need normalize scan !",
                    "raw_mutation_fast_study_check");
    }
}

// Keeps a latched controller request alive until a quiet period permits the scan. Running after
// the other checks, it replaces any scan type they have chosen.
void force_study_request_check(touch_param* p) {
    if (!g_norm.study_request) return;
    p->normalize_request_active = 1;
    if (g_norm.quiet_stable) {
        p->normalize_scan_type = 4;
        thp_alg_log(THP_LOG_STATE, "%s:force study request, need normalize scan !",
                    "force_study_request_check");
    }
}

// Thins out scan requests while cur_scan_mode_flag is set: one passes when the counter is a
// multiple of 15, and those in between are wiped. Without the flag every request passes. Must run
// last, after all checks have had their chance to set a type.
void set_scan_request_interval(alg_context* ctx) {
    touch_param* p = ctx->param;
    int32_t& n = g_norm.interval_count;
    if (p->normalize_scan_type != 0) {
        p->normalize_request_active = 1;
        if (!p->cur_scan_mode_flag) {
            n = 0;
        } else if (n % 15 == 0) {
            n += 1;
            const consist_info& r = g_norm.raw;
            thp_alg_log(THP_LOG_STATE,
                        "%s:tx_differ_max:%d, tx_consist_sum:%d, differ_max:%d, consist_sum:%d  "
                        "consist_err_level:%d  freq_index:%d",
                        "set_scan_request_interval", r.tx_differ_max, r.tx_consist_sum,
                        r.differ_max, r.consist_sum, g_norm.consist_err_level,
                        ctx->frame_info.freq_no);
        } else {
            p->normalize_scan_type = 0;
            n += 1;
        }
    } else if (p->cur_scan_mode_flag && n % 15 != 0) {
        n += 1;
    } else {
        n = 0;
    }
}

}  // namespace

// Returns the live state, not a copy, so writes through the pointer affect the next frame.
normalize_state* normalize_state_get(void) {
    return &g_norm;
}

// Goes further than the resume reset: the scan count baseline, the frequency and the power-on
// backup are forgotten too. Fields in touch_param are not touched.
void normalize_state_reset(void) {
    g_norm = initial_state();
}

// Measures unevenness in R lines of C values. Each e[k] compares two overlapping differences, so
// an offset or a steady slope cancels out. Excess within a line goes to the tx results, and the
// change of e between neighbouring lines to the others. A non-zero strict widens the margins
// between lines, so less is counted.
void consist_measure(const int32_t* v, int C, int R, consist_info* out, int strict) {
    *out = consist_info{};
    // Four values are the least that yield one e[k]. Rejected input leaves the result zeroed.
    if (v == nullptr || C < 4 || R < 1 || C * R > ALG_MAX_NODES) return;
    const int K = C - 3;
    static int32_t rows[2][ALG_MAX_NODES];  // one thread: the frame thread
    int64_t tx_sum = 0, sum = 0;
    for (int r = 0; r < R; ++r) {
        // Two buffers take turns: the current line overwrites the one from two lines back, and the
        // other still holds the previous line.
        int32_t* e = rows[r % 2];
        const int32_t* prev = rows[(r + 1) % 2];
        const int32_t* line = v + r * C;
        for (int k = 0; k < K; ++k) {
            // For 100, 100, 100, 300 this is |200 - 0| = 200; for the even slope 100, 200, 300,
            // 400 it is |200 - 200| = 0.
            e[k] = std::abs(std::abs(line[k + 3] - line[k + 1]) - std::abs(line[k + 2] - line[k]));
            const bool edge = k == 0 || k == C - 4;
            const int32_t c = e[k] - (edge ? 60 : 30);
            if (c > 0) {
                tx_sum += c;
                if (c > out->tx_differ_max) out->tx_differ_max = c;
            }
            // The first line has no predecessor, and prev still holds values from an earlier call.
            if (r == 0) continue;
            const int32_t f = std::abs(e[k] - prev[k]);
            const int32_t margin = edge ? (strict ? 100 : 44) : (strict ? 60 : 22);
            const int32_t g = f - margin;
            if (g <= 0) continue;
            const int pair = r - 1;
            // The first and last line pairs count double in the sum, but differ_max takes the
            // plain value. With R = 5, these are pairs 0 and 3.
            sum += (pair == 0 || pair == R - 2) ? 2 * g : g;
            if (g > out->differ_max) out->differ_max = g;
        }
    }
    out->tx_consist_sum = clamp32(tx_sum);
    out->consist_sum = clamp32(sum);
}

// Measures the difference of two maps with the normal margins. It overwrites consist_diff_map in
// the context, so neither input may rely on that buffer being kept.
void consist_measure_diff(const int32_t* a, const int32_t* b, int tx_num, int rx_num,
                          consist_info* out) {
    alg_context* ctx = alg_ctx();
    const int nodes = tx_num * rx_num;
    // The size is tested here too, because the loop below writes to the map before consist_measure
    // can reject it.
    if (ctx == nullptr || a == nullptr || b == nullptr || nodes <= 0 || nodes > ALG_MAX_NODES) {
        *out = consist_info{};
        return;
    }
    for (int i = 0; i < nodes; ++i) ctx->consist_diff_map[i] = a[i] - b[i];
    consist_measure(ctx->consist_diff_map, tx_num, rx_num, out, 0);
}

// Runs the checks once per frame in a fixed order: tables, then measurements, then the quiet and
// stability flags, then the watchers that use them. ctx and its param must be valid, as they are
// read before any test.
void normalize_study_checks(FRAME_DATA* frame, alg_context* ctx) {
    touch_param* p = ctx->param;
    if (frame == nullptr || p->project_infor.use_diff_frame ||
        p->hw_project_copy.hw.kb_raw_normalize == 0) {
        alg_stage_ok("normalize_study_checks");
        return;
    }
    if (p->framecnt_after_resume == 1) {
        reset_after_resume(p);
    } else {
        // A reference measured in an earlier frame stays in use unless normalize_coef_check
        // invalidates it again below.
        g_norm.calib_ref_valid = 1;
    }
    // Latched, so the request outlasts the bit. This must precede the scan check, which may clear
    // it, and the table check, which treats it as unready.
    if (frame->fw_status_bit7 != 0) g_norm.study_request = frame->fw_status_bit7;
    const bool scanned = raw_normalize_reinit(ctx, frame);
    normalize_coef_check(ctx, frame);
    consistency_calc(ctx);
    error_level();
    single_touch_watch(ctx);
    quiet_test(ctx);
    stability_score(ctx);
    normal_study_check(p);
    // The watchers share normalize_scan_type and the last writer wins: type 5 gives way to 2, then
    // 3, then 4.
    power_on_fast_study_check(ctx, frame, scanned);
    raw_revert_fast_study_check(ctx);
    raw_mutation_fast_study_check(ctx);
    force_study_request_check(p);
    set_scan_request_interval(ctx);
    alg_stage_ok("normalize_study_checks");
}
