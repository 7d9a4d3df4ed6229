// The algorithm's fixed table sizes: nodes and lines of the largest panel, finger slots, peaks,
// domains and blocks.
#pragma once

#define ALG_MAX_NODES 2500
#define ALG_MAX_LINES 100
#define ALG_MAX_PANEL_LINES 50  // rows or columns: the per-line tables of the domain split
#define ALG_FINGER_SLOTS 12
#define ALG_MAX_PEAKS 32
#define ALG_HISTORY_LEN 40
#define ALG_ADAPT_AREAS 10
#define ALG_MAX_DOMAINS 32
#define ALG_MAX_BLOCKS 32
