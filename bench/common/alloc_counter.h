// The number of heap allocations (malloc, calloc, realloc) the process has made so far. Counted
// only in a program that links bench_alloc_counter, which replaces those three functions.
#pragma once

#include <atomic>

namespace bench {

extern std::atomic<long> heap_allocations;

}  // namespace bench
