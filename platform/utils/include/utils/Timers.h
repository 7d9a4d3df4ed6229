// System time in nanoseconds and the usual unit conversions.
#pragma once

#include <cstdint>

typedef int64_t nsecs_t;

// The values index the clock table in systemTime(), so both must change together.
enum {
    SYSTEM_TIME_REALTIME = 0,
    SYSTEM_TIME_MONOTONIC = 1,
    SYSTEM_TIME_PROCESS = 2,
    SYSTEM_TIME_THREAD = 3,
    SYSTEM_TIME_BOOTTIME = 4,
};

nsecs_t systemTime(int clock = SYSTEM_TIME_MONOTONIC);

// The product must fit 64 signed bits, which limits s to about 9.2 billion seconds.
constexpr nsecs_t seconds_to_nanoseconds(nsecs_t s) {
    return s * 1000000000;
}
constexpr nsecs_t milliseconds_to_nanoseconds(nsecs_t ms) {
    return ms * 1000000;
}
constexpr nsecs_t microseconds_to_nanoseconds(nsecs_t us) {
    return us * 1000;
}
// Division drops the fraction towards zero: 1999999 ns gives 1 ms and -1 ns gives 0.
constexpr nsecs_t nanoseconds_to_milliseconds(nsecs_t ns) {
    return ns / 1000000;
}
constexpr nsecs_t nanoseconds_to_microseconds(nsecs_t ns) {
    return ns / 1000;
}

// Short forms that forward to the conversions above, with the same limits and rounding.
constexpr nsecs_t ms2ns(nsecs_t v) {
    return milliseconds_to_nanoseconds(v);
}
constexpr nsecs_t us2ns(nsecs_t v) {
    return microseconds_to_nanoseconds(v);
}
constexpr nsecs_t ns2ms(nsecs_t v) {
    return nanoseconds_to_milliseconds(v);
}
constexpr nsecs_t ns2us(nsecs_t v) {
    return nanoseconds_to_microseconds(v);
}
