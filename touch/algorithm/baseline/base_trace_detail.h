// Shared pieces of base trace mode 1 and its segment search.
#pragma once

#include "alg_vec4.h"

#include <cstdint>

namespace base_trace_detail {

// A fitted line; its value at a column is truncated toward zero.
struct line_fit {
    float intercept = 0;
    float slope = 0;
    int32_t at(int k) const;
};

// The four-column vectors of the shared stages.
using alg_detail::float32x4;
using alg_detail::int32x4;
using alg_detail::load4;
using alg_detail::none4;
using alg_detail::uint32x4;

}  // namespace base_trace_detail
