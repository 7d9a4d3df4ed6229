// Pieces of the dump replay tool shared with the live raw view.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A node map as the replay prints it: "TX" header, then "RX" rows of "%5d," values.
void replay_print_table(const int32_t* map, int columns, int rows);
// The self view: column values, then one line per row with the largest row and column marked.
void replay_print_self(const int32_t* self, int columns, int rows);
// Host setting: the pause between frames that run without asking, in microseconds (0 to
// 1000000; unset or invalid: 2000). Benchmarks turn it off with 0.
#define REPLAY_PAUSE_ENV "KV_REPLAY_PAUSE_US"
// That pause.
void replay_pause(void);

#ifdef __cplusplus
}
#endif
