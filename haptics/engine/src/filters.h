// Filter runners over blocks of samples, and the designs the renderer uses. The designs are in
// their pass-through form for now: the model filter, the equaliser and the low-pass hand the
// signal on unchanged, so the renderer's structure (states, peaks, limits) is already in place.
#pragma once

#include <vector>

namespace quavrel {

struct iir_design {
    std::vector<double> b, a;  // from the zero-delay term upward, a[0] = 1
};

// Order-3 actuator model filter (4 + 4 coefficients).
iir_design design_model_filter();
// Resonance equaliser (3 + 3 coefficients) and its gain.
iir_design design_equaliser(double* gain);
// Low-pass taps.
const std::vector<double>& lowpass_taps();

// IIR direct form with carried state (order - 1 doubles, may be null); y may be x. Returns -1
// without coefficient vectors (or above order 8), else 0.
int iir_run(const double* x, double* y, int n, double* a, double* b, int order, double* state);
// The same without updating the state (the initial state is used when given).
int iir_run_once(const double* x, double* y, int n, double* a, double* b, int order,
                 const double* state);
// Block convolution with carried state (count - 1 doubles, may be null).
void fir_run(const double* x, double* y, int n, const double* h, int count, double* state);
// Index after the first local maximum search: i + 1 for the smallest i with
// |x[i]| < |x[i+1]| > |x[i+2]|; 0 when none.
int first_peak(const double* x, int n);

}  // namespace quavrel
