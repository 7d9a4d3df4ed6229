// Shared pieces of the water stages: the state machine's self-line maxima that the water rules
// read, the tests the rules share with the finger check, and the reset of their process-wide state.
#pragma once

#include "alg_context.h"

// Largest self-capacitance difference of the inner TX and RX lines of the current frame
// (-32767 without valid self data or with fewer than three lines).
int32_t water_sc_tx_max(void);
int32_t water_sc_rx_max(void);
// The water score (0 to 300) and the entry and drop counters (tests and diagnosis).
int32_t water_score_get(void);
int32_t water_enter_count_get(void);

// 1 when the block looks like water on the smoothed map; then *level is raised to its peak.
int water_block_shape_check(const block_record* block, int32_t* level, alg_context* ctx);
// 1 when the self-capacitance lines do not confirm the block, else 0.
int water_block_sc_check(alg_context* ctx, const block_record* block);
// 1 when the point's block is one of the blocks the water rules flagged.
int water_block_listed(const track_point* point);
// The water rules' finger check of the point filter chain.
void water_finger_check(alg_context* ctx);

// Takes the block numbered `block_no` (a peak-node number counts as its block) out of the frame's
// table; the records behind it close up. False when the table holds no such block.
bool block_table_remove(alg_context* ctx, int32_t block_no);

// Process-wide state of the water stages back to its start values (tests).
void water_state_statics_reset(void);
void water_rules_statics_reset(void);
