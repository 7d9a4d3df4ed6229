// Normalisation study checks of panels whose controller normalises the raw map to about 10000 per
// node: they watch every frame for signs that the K and B coefficients no longer fit and ask the
// daemon for a normalisation scan, a K table or a B table.
#pragma once

#include "alg_context.h"

// A second-difference flatness measure of a node map.
struct consist_info {
    int32_t tx_consist_sum;
    int32_t tx_differ_max;
    int32_t consist_sum;
    int32_t differ_max;
};
static_assert(sizeof(struct consist_info) == 16, "four words");

void consist_measure(const int32_t* map, int tx_num, int rx_num, struct consist_info* out,
                     int strict);
// consist_measure of a - b (strict 0), built in the context's difference buffer.
void consist_measure_diff(const int32_t* a, const int32_t* b, int tx_num, int rx_num,
                          struct consist_info* out);

// What the checks keep between frames (tests read it).
struct normalize_state {
    uint8_t bak_set;
    int32_t scan_times_bak;
    int32_t scan_count;
    uint8_t study_request;
    uint8_t b_ready;
    uint8_t calib_ref_valid;
    int32_t last_freq;
    int32_t coef_countdown;
    int32_t k_request_count;
    int32_t b_request_count;
    int32_t consist_err_level;
    int32_t calib_gain;
    struct consist_info raw, calib, ref;
    int32_t raw_history[2];
    int32_t calib_history[2];
    uint8_t history_fresh;  // the next frame starts the raw and calibrated histories
    uint8_t calib_history_fresh;
    uint8_t watch_armed;
    int32_t watch_count;
    uint8_t quiet_stable;
    uint8_t was_stable;
    int32_t stable_score;
    int32_t normal_study_count;
    int32_t po_frames;
    int32_t po_streak;
    int32_t po_match_count;
    uint8_t po_snapshot_taken;
    uint8_t po_backup_valid;
    uint8_t po_done;
    uint8_t po_last_match;
    int32_t interval_count;
};

struct normalize_state* normalize_state_get(void);
void normalize_state_reset(void);
