/*
 * Designs the filters and limits of one actuator from its table of values and turns effects into
 * int8 samples for its ring. design_renderer computes what depends on those values, and configure
 * or adopt loads the result into the renderer. Samples then travel as doubles, with 8.0 as full
 * scale, in chunks of at most one ring block: write_samples conditions and mixes them, to_ring
 * limits and converts them. The filter states carry over between chunks, so each chunk must pass
 * once and in order.
 */
#include "renderer.h"

#include "device_protocol.h"
#include "engine_log.h"
#include "mix_controller.h"
#include "performer.h"
#include "prebaked.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavrel {

namespace {

constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;
// Just below full scale, so that a clamped sample converts to 127 by truncation (7.999999 × 16 =
// 127.99998) and the negative side to -127.
constexpr double kClip = 7.999999;
constexpr int kChunk = kRingBlockSamples;

double poly_p(double f) {
    return 0.040324 * f * f - 9.465e-5 * f * f * f - 5.749379 * f + 275.061239;
}

}  // namespace

renderer_design design_renderer(const actuator_info& info) {
    renderer_design d;
    const double* v = info.values;
    d.configured_f0 = v[kConfiguredF0];
    d.working_f0 = v[kWorkingF0];
    // With the mass fixed, resonance goes with the square root of stiffness, so the stiffness is
    // scaled by the squared frequency ratio: a working f0 of 180 against a reference of 200 gives
    // 0.81 of it. A zero reference leaves it as it is.
    d.K = v[kReferenceF0] != 0.0 ? v[kStiffness] * v[kWorkingF0] * v[kWorkingF0] /
                                           (v[kReferenceF0] * v[kReferenceF0])
                                 : v[kStiffness];
    d.C = v[kMechanicalDamping] + (v[kCoilResistance] != 0.0
                                           ? v[kForceFactor] * v[kForceFactor] / v[kCoilResistance]
                                           : 0.0);
    const double m = v[kMovingMass];
    // Finds where the response to full drive meets the output limit. Setting 8 Bl / (R sqrt((K - m
    // w²)² + (w C)²)) equal to the limit and squaring gives a quadratic in w²: m² w⁴ - A w² + K² -
    // limit_term = 0. Its roots are (A ± D) / (2 m²), and dividing w by 2 pi gives f_lo and f_hi.
    // A zero mass has no such roots, and both keep their defaults.
    const double A = 2.0 * d.K * m - d.C * d.C;
    const double limit_term = (v[kCoilResistance] != 0.0 && v[kOutputLimit] != 0.0)
                                      ? 64.0 * v[kForceFactor] * v[kForceFactor] /
                                                (v[kCoilResistance] * v[kCoilResistance]) /
                                                (v[kOutputLimit] * v[kOutputLimit])
                                      : 0.0;
    const double D = std::sqrt(A * A - 4.0 * m * m * (d.K * d.K - limit_term));
    if (m != 0.0) {
        d.f_lo = std::sqrt((A - D) / (2.0 * m * m)) * 0.5 / kPi;
        d.f_hi = std::sqrt((A + D) / (2.0 * m * m)) * 0.5 / kPi;
    }

    d.eq = design_equaliser(d.K, d.C, m, v[kCoilResistance], v[kForceFactor], &d.g_eq);
    // The model gets the mechanical damping alone rather than d.C, which already includes the
    // force factor and resistance passed beside it.
    d.model = design_model_filter({v[kCoilInductance], v[kCoilResistance], v[kForceFactor], m,
                                   v[kMechanicalDamping], d.K});

    // The drive pulse: the model's response to 1.5 cycles of an 8-amplitude sine at the working
    // f0, zero-padded to twice its length and one.
    const double f0 = d.working_f0;
    if (f0 > 0.0) {
        std::vector<double> x;
        for (int i = 0; static_cast<double>(i) / 24000.0 < 1.5 / f0; ++i)
            x.push_back(8.0 * std::sin(kTwoPi * f0 * i / 24000.0));
        // Taken before the zeros are added, so it counts the driven part alone: 180 samples at 200
        // Hz, in a pulse of 361. The zeros leave room for the model's ringing after the drive
        // ends.
        d.pulse_n = static_cast<int>(x.size());
        x.resize(2 * x.size() + 1, 0.0);
        d.pulse.assign(x.size(), 0.0);
        iir_run_once(x.data(), d.pulse.data(), static_cast<int>(x.size()), d.model.a.data(),
                     d.model.b.data(), static_cast<int>(d.model.a.size()), nullptr);
    }
    return d;
}

void note_conversion_bounds(actuator_info* info) {
    const double* v = info->values;
    int hi = -51;
    // Searches backwards for the last entry that differs from the final one, which finds where the
    // table's flat end begins. If entry 150 is the last to differ, hi is 101; if none differs, hi
    // stays -51.
    for (int e = kFrequencyTable + 199; e >= kFrequencyTable - 1; --e) {
        if (std::fabs(v[e] - v[kFrequencyTable + 200]) > 1e-6) {
            hi = e - kFrequencyTable - 50 + 1;
            break;
        }
    }
    const double freq_coef = poly_p(hi);
    const double jnd_coef = 8.713339000000019;
    if (info->lo != 0) info->lo = 0;
    if (info->hi != hi) info->hi = hi;
    if (info->freq_coef != freq_coef) info->freq_coef = freq_coef;
    if (info->jnd_coef != jnd_coef) info->jnd_coef = jnd_coef;
    QLOGD(kTagRenderer, "hi = %d, freq_coef = %f, jnd_coef = %f\n", hi, freq_coef, jnd_coef);
}

int DispEqualiza::configure(actuator_info* info) {
    if (!info) return 1;
    info_ = info;
    try {
        if (buffers_.empty()) buffers_.assign(2 * static_cast<size_t>(kChunk), 0.0);
        if (work_.empty())
            work_.assign(static_cast<size_t>(kMaxPrebakedSamples) * 10,
                         0.0);  // 500 Hz / 50 Hz at most
    } catch (...) {
        return 2;
    }
    scratch_ = buffers_.data();
    out_ = scratch_ + kChunk;
    note_conversion_bounds(info);
    adopt(design_renderer(*info), info);
    // The old states belong to the old coefficients. adopt leaves them alone, so the reset has to
    // follow it here.
    reset_state();
    return 0;
}

void DispEqualiza::adopt(const renderer_design& d, actuator_info* info) {
    info_ = info;
    configured_f0_ = d.configured_f0;
    working_f0_ = d.working_f0;
    K_ = d.K;
    C_ = d.C;
    f_lo_ = d.f_lo;
    f_hi_ = d.f_hi;
    g_eq_ = d.g_eq;
    model_ = d.model;
    eq_ = d.eq;
    pulse_ = d.pulse;
    pulse_n_ = d.pulse_n;
}

void DispEqualiza::reset_state() {
    std::fill(std::begin(fir_state_), std::end(fir_state_), 0.0);
    std::fill(std::begin(model_state_), std::end(model_state_), 0.0);
    std::fill(std::begin(eq_state_), std::end(eq_state_), 0.0);
}

int8_t DispEqualiza::to_int8(double x) {
    // Tested first because clamp lets NaN through and converting NaN to an integer is undefined.
    // Otherwise the factor is 16: 1.0 becomes 16, and 8.0 becomes 128, which is clamped to 127.
    if (std::isnan(x)) return 0;
    double v = std::trunc(x * 0.125 * 128.0);
    return static_cast<int8_t>(std::clamp(v, -128.0, 127.0));
}

void DispEqualiza::to_int8(const double* x, int8_t* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    // Clamping before the truncation gives what truncating and then clamping gives: four
    // samples at a time, NaN to 0.
    const __m128d eighth = _mm_set1_pd(0.125), full = _mm_set1_pd(128.0);
    const __m128d top = _mm_set1_pd(127.0), bottom = _mm_set1_pd(-128.0);
    const auto scaled = [&](const double* p) {
        __m128d v = _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(p), eighth), full);
        // The mask must be taken before clamping: the minimum returns its second operand for NaN,
        // which would turn NaN into 127 and hide it. The mask then zeroes those lanes.
        const __m128d nan = _mm_cmpunord_pd(v, v);
        v = _mm_max_pd(_mm_min_pd(v, top), bottom);
        return _mm_cvttpd_epi32(_mm_andnot_pd(nan, v));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i q = _mm_unpacklo_epi64(scaled(x + i), scaled(x + i + 2));
        // The packs saturate, but the values are already within int8 range; the low 32 bits hold
        // the four samples in order.
        const __m128i b = _mm_packs_epi16(_mm_packs_epi32(q, q), _mm_packs_epi32(q, q));
        const int32_t four = _mm_cvtsi128_si32(b);
        std::memcpy(out + i, &four, sizeof four);
    }
#endif
    for (; i < n; ++i) out[i] = to_int8(x[i]);
}

double DispEqualiza::drive_gain(double f) const {
    const double* v = info_->values;
    // f_lo_ and f_hi_ are where the formula below meets the output limit; between them the limit
    // itself applies.
    if (f < f_lo_ || f > f_hi_) {
        // 8 |H| with |H| = sqrt((k Bl / h)^2 + (w C Bl / h)^2) and h = R (k^2 + (w C)^2), which
        // is Bl / (R sqrt(k^2 + (w C)^2)).
        const double w = kTwoPi * f;
        const double k = K_ - w * w * v[kMovingMass];
        const double q = k * k + (w * C_) * (w * C_);
        if (v[kCoilResistance] * q == 0.0) return v[kOutputLimit];
        return 8.0 * v[kForceFactor] / (v[kCoilResistance] * std::sqrt(q));
    }
    return v[kOutputLimit];
}

double DispEqualiza::amplitude_limit(double f) const {
    // Clamped before rounding, so the index stays within the 512 entries for 50 to 561 Hz: 170.6
    // rounds to 171 and reads entry 121.
    const int r = static_cast<int>(std::clamp(f, 50.0, 561.0) + 0.5);  // nearest integer
    return info_->values[kAmplitudeLimitTable - 50 + r];
}

double DispEqualiza::lowest_limit(double f1, double f2) const {
    const int r1 = static_cast<int>(std::clamp(std::min(f1, f2), 50.0, 561.0) + 0.5);
    const int r2 = static_cast<int>(std::clamp(std::max(f1, f2), 50.0, 561.0) + 0.5);
    double low = info_->values[kAmplitudeLimitTable - 50 + r1];
    // Both ends are included and the frequencies may come in either order, so a sweep between them
    // is held to its tightest entry.
    for (int r = r1 + 1; r <= r2; ++r)
        low = std::min(low, info_->values[kAmplitudeLimitTable - 50 + r]);
    return low;
}

int64_t DispEqualiza::scaled_samples(int length) const {
    return info_ ? scaled_length(length, configured_f0_, working_f0_) : 0;
}

void DispEqualiza::equalise(double* x, int n) {
    iir_run(x, x, n, eq_.a.data(), eq_.b.data(), static_cast<int>(eq_.a.size()), eq_state_);
    for (int i = 0; i < n; ++i) x[i] *= g_eq_;
}

// Runs the samples through the actuator model and keeps just the largest output magnitude. This
// moves model_state_ on, so measuring the same samples twice would disturb the peaks that follow.
double DispEqualiza::model_peak(const double* x, int n) {
    double peak = 0.0;
    for (int off = 0; off < n; off += kChunk) {
        const int len = std::min(kChunk, n - off);
        double y[kChunk];
        iir_run(x + off, y, len, model_.a.data(), model_.b.data(),
                static_cast<int>(model_.a.size()), model_state_);
        for (int i = 0; i < len; ++i) peak = std::max(peak, std::fabs(y[i]));
    }
    return peak;
}

bool DispEqualiza::to_ring(double* x, int n, int mode, VibratorPerformer* p) {
    p->mix().advance_position(n);
    if (mode != kRaw) {
        const double limit = info_ ? info_->values[kOutputLimit] : 8.0;
        const double peak = model_peak(x, n);
        if (peak > limit) {
            // The whole chunk is scaled by one factor, which keeps its waveform: a peak of 10
            // against a limit of 8 gives 0.8.
            for (int i = 0; i < n; ++i) x[i] *= limit / peak;
        }
    }
    if (mode == kReleaseEnd || mode == kShortEnvelope) {
        const int m = std::min(n, 10);
        // Fades the last samples out along a raised cosine, counted from the end: the last is
        // multiplied by 0, the sixth from the end of ten by 0.5. These modes therefore belong to
        // the final chunk of an event.
        for (int i = 0; i < m; ++i) x[n - 1 - i] *= (1.0 - std::cos(i * kPi / m)) / 2.0;
    }
    for (int done = 0; done < n;) {
        int8_t* out = p->ring_samples();
        if (!out) return false;
        const int chunk = std::min(n - done, kChunk);
        to_int8(x + done, out, chunk);
        if (!p->envelope_callback(chunk)) return false;
        done += chunk;
    }
    return true;
}

bool DispEqualiza::write_samples(double* x, int n, int mode, VibratorPerformer* p) {
    MixController& mix = p->mix();
    if (mode != kRaw) {
        // Clamped before the low-pass, which smooths the corners that clamping makes. Raw samples
        // skip both, and leave fir_state_ as it was.
        for (int i = 0; i < n; ++i) x[i] = std::clamp(x[i], -kClip, kClip);
        fir_run(x, x, n, lowpass_taps(), kLowpassTaps, fir_state_);
    }
    if (!mix.caller_mixing()) return to_ring(x, n, mode, p);
    const double limit = info_ ? info_->values[kOutputLimit] : 8.0;
    int left = n;
    while (left > 0) {
        // mix_samples returns how many samples it has not taken yet, so the rest starts that far
        // from the end.
        double* src = x + (n - left);
        const int r = mix.mix_samples(src, left);
        if (r == MixController::kStopped) return false;
        if (r == MixController::kMixOver)
            return to_ring(src, left, mode, p);  // the mix thread is done
        if (mix.mix_ready_for_caller()) {
            double* buf = mix.mix_buffer();
            const int count = mix.mix_count();
            // Two sources that each stay under the limit can exceed it together, so the sum is
            // measured whatever the mode.
            const double peak = model_peak(buf, count);
            if (peak > limit) {
                for (int i = 0; i < count; ++i) buf[i] *= limit / peak;
            }
            int8_t* out = p->ring_samples();
            if (!out) return false;
            to_int8(buf, out, count);
            mix.reset_mix();
            if (!p->envelope_callback(count)) return false;
        } else if (r == left) {
            // Nothing was taken and no mix is ready, so this side can't go on until the other has
            // supplied its samples.
            mix.wait_for_peer();
        }
        left = r;
    }
    return true;
}

int DispEqualiza::render_silence(int n, VibratorPerformer* p) {
    double zeros[kChunk];
    for (int left = n; left > 0; left -= kChunk) {
        std::fill(zeros, zeros + kChunk, 0.0);
        if (!write_samples(zeros, std::min(left, kChunk), kRaw, p)) return 0;
    }
    return n;
}

// Returns -1 without an actuator, 0 when the effect is refused or a write fails, and otherwise the
// length in whole milliseconds plus one, so a played effect never returns 0.
int DispEqualiza::stream_perform_id(int effect_id, int strength, const prebak_info* prebak,
                                    VibratorPerformer* p) {
    if (!info_) {
        QLOGE(kTagRenderer, "id:%d,actuator has not init,please wait a while", p->vib_id());
        return -1;
    }
    prebaked_pick pick;
    const uint32_t s = static_cast<uint32_t>(std::max(strength, 0));
    prebaked_status st = pick_prebaked(prebak, effect_id, s, &pick);
    if (st == prebaked_status::not_found) {
        QLOGE(kTagRenderer, "stream_perform_id invalid effect id %d", effect_id);
        return 0;
    }
    if (st == prebaked_status::too_long) {
        QLOGE(kTagRenderer, "stream_perform_id effect length exceed max length %d",
              pick.effect.length);
        return 0;
    }
    const int length = static_cast<int>(pick.effect.length);
    const int64_t new_length = scaled_samples(length);
    if (new_length > static_cast<int64_t>(work_.size())) {
        QLOGE(kTagRenderer, "stream_perform_id effect length exceed max length %d",
              static_cast<int>(new_length));
        return 0;
    }
    double in[kMaxPrebakedSamples];
    for (int i = 0; i < length; ++i) {
        double v = static_cast<double>(pick.scale) * pick.effect.samples[i];
        // Maps int8 to the 8.0 scale: 64 at a scale of 0.5 becomes 2.0. Unlike the RAM path,
        // fractions are kept until the final conversion.
        in[i] = std::min(std::max(v, -128.0), 127.0) * 8.0 / 128.0;
    }
    const double c = static_cast<int>(configured_f0_);
    const double w = static_cast<int>(working_f0_);
    for (int64_t i = 0; i < new_length; ++i) {
        const double pos = static_cast<double>(i) * w / c;
        const int q = std::min(static_cast<int>(pos), length - 1);
        const double t = pos - q;
        const int next = (i == new_length - 1) ? length - 1 : std::min(q + 1, length - 1);
        work_[static_cast<size_t>(i)] = (1.0 - t) * in[q] + t * in[next];
    }
    const int n = static_cast<int>(new_length);
    for (int off = 0; off < n; off += kChunk) {
        if (!write_samples(work_.data() + off, std::min(n - off, kChunk), kRaw, p)) return 0;
    }
    return n / kSamplesPerMs + 1;
}

void DispEqualiza::convert_act(int8_t* samples, int n) {
    double x[kChunk];
    const double limit = info_ ? info_->values[kOutputLimit] : 8.0;
    for (int off = 0; off < n; off += kChunk) {
        const int len = std::min(kChunk, n - off);
        for (int i = 0; i < len; ++i) x[i] = samples[off + i] * 8.0 / 128.0;
        const double peak = model_peak(x, len);
        // Limits chunk by chunk, in place. A chunk within the limit comes back unchanged, since 64
        // becomes 4.0 and converts to 64 again.
        const double scale = peak > limit ? limit / peak : 1.0;
        for (int i = 0; i < len; ++i) samples[off + i] = to_int8(x[i] * scale);
    }
}

void DispEqualiza::convert_act_equalised(int8_t* samples, int n) {
    double x[kChunk];
    const double limit = info_ ? info_->values[kOutputLimit] : 8.0;
    for (int off = 0; off < n; off += kChunk) {
        const int len = std::min(kChunk, n - off);
        // Full scale maps to the output limit here, not to 8: with a limit of 6, 64 becomes 3.0.
        // The equaliser can raise samples beyond that, so clamping, low-pass and the peak test
        // follow it in this order.
        for (int i = 0; i < len; ++i) x[i] = limit * samples[off + i] / 128.0;
        equalise(x, len);
        for (int i = 0; i < len; ++i) x[i] = std::clamp(x[i], -kClip, kClip);
        fir_run(x, x, len, lowpass_taps(), kLowpassTaps, fir_state_);
        const double peak = model_peak(x, len);
        const double scale = peak > limit ? limit / peak : 1.0;
        for (int i = 0; i < len; ++i) samples[off + i] = to_int8(x[i] * scale);
    }
}

}  // namespace quavrel
