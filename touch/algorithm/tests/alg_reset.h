// Frees the touch algorithm's context (if any) and its report's lock, so that alg_init can start
// anew in the same process (the daemon and its tools set the algorithm up once per process).
#pragma once

#include "alg_context.h"
#include "thp_alg.h"

#include <pthread.h>

#include <cstdlib>

namespace algtest {

inline void drop_algorithm() {
    alg_context** cell = get_alg_context_cell();
    if (*cell != nullptr) {
        std::free((*cell)->domain_label_map);
        std::free((*cell)->block_map);
        std::free((*cell)->last_block_map);
        std::free(*cell);
        *cell = nullptr;
    }
    pthread_mutex_destroy(&alg_point_report()->lock);
}

}  // namespace algtest
