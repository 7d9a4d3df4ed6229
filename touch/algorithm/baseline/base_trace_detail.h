// Shared pieces of base trace mode 1 and its segment search.
#pragma once

#include <cstdint>

namespace base_trace_detail {

// A fitted line; its value at a column is truncated toward zero.
struct line_fit {
    float intercept = 0;
    float slope = 0;
    int32_t at(int k) const;
};

}  // namespace base_trace_detail
