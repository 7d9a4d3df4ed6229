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
// The 2 ms pause between frames that run without asking (weak: a benchmark replaces it).
void replay_pause(void);

#ifdef __cplusplus
}
#endif
