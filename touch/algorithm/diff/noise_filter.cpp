// The noise threshold filter: values of a difference map below the threshold become 0.
#include "alg_context.h"

void filter_noise(int32_t* map, int tx_num, int rx_num, int threshold) {
    if (map != nullptr && tx_num > 0 && rx_num > 0) {
        const int n = tx_num * rx_num;
        // Every value stored back (unchanged or 0): the loop runs on whole vectors.
        for (int i = 0; i < n; ++i) map[i] = map[i] < threshold ? 0 : map[i];
    }
    alg_stage_ok("filter_noise");
}
