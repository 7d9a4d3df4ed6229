// Four values side by side (one SSE register on x86-64), for the loops that test or sum four
// columns a step.
#pragma once

#include <cstdint>
#include <cstring>

namespace alg_detail {

// A compare of two int32x4 gives a lane of all ones where it holds and zeros where not.
typedef int32_t int32x4 __attribute__((vector_size(16)));
typedef uint32_t uint32x4 __attribute__((vector_size(16)));  // wrapping sums
typedef float float32x4 __attribute__((vector_size(16)));

inline int32x4 load4(const int32_t* p) {
    int32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether a compare holds in no lane.
inline bool none4(int32x4 holds) {
    uint64_t halves[2];
    std::memcpy(halves, &holds, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

}  // namespace alg_detail
