// Filter design and filter runners of the renderer: binomial counts, the bilinear transform, the
// actuator's model filter and resonance equaliser designed from its tuning, the 21-tap low-pass,
// and runners over blocks of samples with a carried state.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quavrel {

inline constexpr double kSampleRate = 24000.0;

// Two doubles side by side (one SSE register on x86-64): arithmetic on them rounds each lane
// exactly as the same arithmetic on doubles.
typedef double double2 __attribute__((vector_size(16)));

inline double2 load2(const double* p) {
    double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double* p, double2 v) {
    std::memcpy(p, &v, sizeof v);
}

inline double2 sqrt2(double2 v) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

struct iir_design {
    std::vector<double> b, a;  // from the zero-delay term upward, a[0] = 1
};

// C(n, k) by its recursive sum.
int binomial(int n, int k);

// Bilinear transform at fs of an analog filter whose polynomials are given from the highest
// power of s downward (p and q coefficients): order N = max(p, q) - 1, b and a of N + 1
// coefficients each, divided by a[0].
iir_design bilinear(const double* num, int p, const double* den, int q, double fs);

// The actuator model: analog H(s) = Bl / ((L s + R)(m s^2 + c s + K) + Bl^2 s) at 24 kHz (order
// 3, 4 + 4 coefficients).
struct actuator_model {
    double L, R, Bl, m, c, K;
};
iir_design design_model_filter(const actuator_model& model);

// Resonance equaliser: zeros on the actuator's poles, poles at three times the resonance with
// damping 0.5 (3 + 3 coefficients), and the gain that maps a static displacement to the voltage
// holding it. C is the total damping.
iir_design design_equaliser(double K, double C, double m, double R, double Bl, double* gain);

// The 21 taps of the low-pass (symmetric).
inline constexpr int kLowpassTaps = 21;
const double* lowpass_taps();

// IIR runner, transposed direct form with a carried state of order - 1 doubles (may be null),
// updated after every sample, so blocks of any length run one after another give the output of
// one run. y may be x. a and b are divided by a[0] in place when it is not 1. Returns -1 without
// coefficient vectors (or above order 8), else 0.
int iir_run(const double* x, double* y, int n, double* a, double* b, int order, double* state);
// The same without changing the state (the initial state is used when given).
int iir_run_once(const double* x, double* y, int n, double* a, double* b, int order,
                 const double* state);
// FIR runner y[i] = sum h[k] x[i + k - (count - 1)], with a carried state of count - 1 doubles
// (the last inputs; may be null), so blocks of any length run one after another give the
// output of one run. y may be x. At most 64 taps.
void fir_run(const double* x, double* y, int n, const double* h, int count, double* state);
// i + 1 for the smallest i with |x[i]| < |x[i+1]| > |x[i+2]|; 0 when none.
int first_peak(const double* x, int n);

}  // namespace quavrel
