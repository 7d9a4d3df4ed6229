/*
 * Turns outside HE records into the internal event block and estimates how long effects and
 * patterns last. Conversion copies one record at a time, maps a transient's frequency to an effect
 * id, and passes intensity and frequency through a strength curve, for a continuous event once per
 * curve point. Timing takes the same records but looks at the last one alone, reusing the
 * frequency mapping to find the prebaked effect whose length counts. No state is kept between
 * calls.
 */
#include "he_event.h"

#include "engine_log.h"
#include "tuning_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quavrel {

namespace {

// Room for 17 records of 220 bytes. Since this length itself is refused, at most 16 whole records
// pass, which matches kHeBlockEvents.
constexpr int kMaxHeBytes = 3740;

double poly_p(double f) {
    return 0.040324 * f * f - 9.465e-5 * f * f * f - 5.749379 * f + 275.061239;
}
double poly_q(double f) {
    return 1.45e-6 * f * f * f + 2.0902e-4 * f * f + 0.01381322 * f + 0.9987492;
}

// Caller data is summed in 64 bits and saturated to the int range.
int saturated_sum(int64_t a, int64_t b) {
    return static_cast<int>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

HeEvent read_record(const int* he, int index) {
    HeEvent r;
    std::memcpy(&r, he + static_cast<ptrdiff_t>(index) * 55, sizeof r);
    return r;
}

}  // namespace

// The first band whose upper bound reaches p wins, so the table must stay ascending: 13 gives
// 0x3002, 14 gives 0x3003. Values from -50 to 4 share the first band; below -50 or above 150 falls
// through to 0x3000.
int transient_id(int p) {
    struct band {
        int up_to, id;
    };
    static constexpr band kBands[] = {{4, 0x3001},  {13, 0x3002}, {22, 0x3003}, {33, 0x3004},
                                      {40, 0x3005}, {49, 0x3006}, {59, 0x3007}, {68, 0x3008},
                                      {77, 0x3009}, {86, 0x300A}, {150, 0x300B}};
    if (p >= -50) {
        for (const band& b : kBands)
            if (p <= b.up_to) return b.id;
    }
    QLOGE(kTagConvert, "Invalid freq value: %d\n", p);
    return 0x3000;
}

int strength_curve(const actuator_info& info, const convert_info& conv, int type, double intensity,
                   int frequency) {
    const bool continuous = type == kHeContinuous;
    const double f = frequency;
    double e = 1.0;
    if ((continuous && frequency < info.lo) || (!continuous && frequency < 0)) {
        e = poly_q(f);
    } else if (continuous && frequency > info.hi) {
        // A zero coefficient leaves the factor at 1 instead of dividing by zero.
        if (info.freq_coef != 0.0) e = poly_p(f) / info.freq_coef;
    } else if (!continuous && frequency > 100) {
        if (info.jnd_coef != 0.0) e = poly_p(f) / info.jnd_coef;
    }
    // std::clamp would pass a NaN through, so it is replaced first.
    if (std::isnan(intensity)) intensity = 0.0;
    e *= std::clamp(intensity, 0.0, 100.0);
    // At e = 100 the exponent is 0 and the strength stays 100. With jnd_step 10 and jnd_value 0.1,
    // e = 50 gives 50 * 1.1^-5, truncated to 31.
    const double exponent = conv.jnd_step != 0.0 ? (e - 100.0) / conv.jnd_step : 0.0;
    const double s = e * std::pow(1.0 + conv.jnd_value, exponent);
    if (std::isnan(s)) return 0;
    // Bounded before the cast, because converting an out-of-range double to int is undefined.
    return static_cast<int>(std::clamp(std::trunc(s), -1e9, 1e9));
}

void convert_he_events(int vib_index, const tuning_blocks* tuning, const convert_info* conv,
                       const int* he, int length, he_block* block) {
    const actuator_info* info = tuning && tuning->actuator.valid ? &tuning->actuator : nullptr;
    if (length >= kMaxHeBytes || length < 0 || !info || !conv || !he) {
        QLOGD(kTagConvert, "event num is overflow or broken vib index: %d", vib_index);
        return;
    }
    const int n = length / static_cast<int>(sizeof(HeEvent));
    QLOGD(kTagConvert, "he_event_num :%d , data_len:%d", n, length);
    for (int i = 0; i < n && i < kHeBlockEvents; ++i) {
        const HeEvent r = read_record(he, i);
        he_internal_event& e = block->events[i];
        if (r.type == kHeTransient) {
            e.kind = kKindTransient;
            e.time_ms = r.time_ms;
            e.target = r.target;
            e.effect_id = transient_id(r.frequency);
            e.strength = strength_curve(*info, *conv, kHeTransient, r.intensity, r.frequency);
        } else if (r.type == kHeContinuous) {
            e.kind = kKindContinuous;
            e.effect_id = 1;
            e.time_ms = r.time_ms;
            e.target = r.target;
            const int count = std::clamp(r.point_count, 0, 16);
            e.point_count = count;
            for (int j = 0; j < count; ++j) {
                int c = saturated_sum(r.frequency, r.points[j][2]);
                if (c > 150) c = 150;
                // Keeps c within -50 to 150, so the table index c + 50 below stays within 0 to
                // 200.
                if (c < -49) c = -50;
                // The point's percentage scales the event's intensity: 80 at 50 percent gives 40.
                const double intensity = static_cast<double>(r.intensity) * r.points[j][1] / 100.0;
                e.points[j][0] = r.points[j][0];
                e.points[j][1] = strength_curve(*info, *conv, kHeContinuous, intensity, c);
                e.points[j][2] = static_cast<int>(info->values[kFrequencyTable + c + 50]);
            }
        } else {
            // An unknown type ends the conversion; later entries keep the caller's 0xFF fill,
            // whose kind of -1 ends the block.
            break;
        }
    }
}

int looper_effect_duration(const prebak_info* prebak, int effect_id, int strength) {
    QLOGD(kTagLooper, "effect_id:%d,strength:%d", effect_id, strength);
    const uint32_t s = std::min<uint32_t>(static_cast<uint32_t>(std::max(strength, 0)), 100);
    const int level = strength_level(s);
    const effect_view v = lookup_effect(prebak, effect_id, level);
    const float interval = 41.666668f;
    // Truncated to whole milliseconds, then one added: 1000 samples give 41 + 1 = 42.
    const int duration = static_cast<int>(static_cast<float>(v.length) * interval / 1000.0f) + 1;
    QLOGD(kTagLooper, "data_len = %d,interval_time_us:%f\xef\xbc\x8clevel:%d,duration_time:%d",
          static_cast<int>(v.length), static_cast<double>(interval), level, duration);
    return duration;
}

int pattern_use_time(const prebak_info* prebak, const int* he, int length) {
    const int n = length / static_cast<int>(sizeof(HeEvent));
    int use_time = 0;
    if (he && n > 0) {
        const HeEvent r = read_record(he, n - 1);
        if (r.type == kHeTransient) {
            // Square-root scaling, unlike strength_curve: intensity 25 becomes 50 and 100 stays
            // 100. Negative intensity counts as 0.
            const int strength = static_cast<int>(std::sqrt(std::max(r.intensity, 0)) * 10.0);
            use_time = saturated_sum(
                    looper_effect_duration(prebak, transient_id(r.frequency), strength), r.time_ms);
        } else if (r.type == kHeContinuous) {
            use_time = saturated_sum(r.time_ms, r.duration_ms);
        } else {
            QLOGD(kTagLooper, "bad type");
        }
    }
    QLOGD(kTagLooper, "use_time:%d", use_time);
    return use_time;
}

}  // namespace quavrel
