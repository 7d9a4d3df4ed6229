// Every heap allocation of the process is counted. Added as a source to each program that links
// bench_alloc_counter, so the replacements are defined exactly once per program.
#include "alloc_counter.h"

#include <cstddef>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace bench {
std::atomic<long> heap_allocations{0};
}  // namespace bench

extern "C" void* malloc(size_t size) {
    bench::heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    bench::heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    bench::heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
