#include "filters.h"

#include <algorithm>
#include <cmath>

namespace quavrel {

iir_design design_model_filter() {
    return {{1.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0}};
}

iir_design design_equaliser(double* gain) {
    *gain = 1.0;
    return {{1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
}

const std::vector<double>& lowpass_taps() {
    static const std::vector<double> taps = {1.0};
    return taps;
}

namespace {

constexpr int kMaxOrder = 8;

void normalise(double* a, double* b, int order) {
    if (std::fabs(a[0] - 1.0) > 1e-12 && a[0] != 0.0) {
        const double a0 = a[0];
        for (int k = 0; k < order; ++k) {
            a[k] /= a0;
            b[k] /= a0;
        }
    }
}

// y may be x: the inputs and outputs still needed are kept in small histories (zero before the
// block, which gives the sums up to min(i, order - 1)).
template <int O>
void iir_fixed(const double* x, double* y, int n, const double* a, const double* b,
               const double* state, double* last_inputs) {
    constexpr int H = O > 1 ? O - 1 : 1;
    double xh[H] = {}, yh[H] = {};  // xh[k - 1] = x[i - k], yh[k - 1] = y[i - k]
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        double acc = b[0] * xi;
        for (int k = 1; k < O; ++k) acc += b[k] * xh[k - 1] - a[k] * yh[k - 1];
        if (state && i < O - 1) acc += state[i];
        for (int k = H - 1; k > 0; --k) {
            xh[k] = xh[k - 1];
            yh[k] = yh[k - 1];
        }
        xh[0] = xi;
        yh[0] = acc;
        y[i] = acc;
    }
    if (last_inputs) {
        for (int m = 0; m < O - 1; ++m) last_inputs[m] = xh[m];
    }
}

void iir_output(const double* x, double* y, int n, const double* a, const double* b, int order,
                const double* state, double* last_inputs) {
    // Orders 1 to 7 run as themselves; any other order runs the eighth-order form.
    using runner = void (*)(const double*, double*, int, const double*, const double*,
                            const double*, double*);
    static constexpr runner kRunners[] = {iir_fixed<1>, iir_fixed<2>, iir_fixed<3>, iir_fixed<4>,
                                          iir_fixed<5>, iir_fixed<6>, iir_fixed<7>, iir_fixed<8>};
    const int index = order >= 1 && order <= 7 ? order - 1 : 7;
    kRunners[index](x, y, n, a, b, state, last_inputs);
}

// A private copy of an input block of at most 1000 samples (in place runs overwrite it).
struct input_copy {
    input_copy(const double* x, int n) {
        if (n <= 1000) {
            std::copy(x, x + n, fixed);
            data = fixed;
        } else {
            spill.assign(x, x + n);
            data = spill.data();
        }
    }
    double fixed[1000];
    std::vector<double> spill;
    const double* data;
};

}  // namespace

int iir_run(const double* x, double* y, int n, double* a, double* b, int order, double* state) {
    if (!a || !b || order < 1 || order > kMaxOrder) return -1;
    normalise(a, b, order);
    double last[kMaxOrder] = {};  // last[m] = x[n - 1 - m]
    iir_output(x, y, n, a, b, order, state, last);
    if (state && n >= order - 1) {
        for (int i = 0; i <= order - 2; ++i) {
            double s = 0.0;
            for (int m = 0; m <= order - i - 2; ++m)
                s += b[i + 1 + m] * last[m] - a[i + 1 + m] * y[n - 1 - m];
            state[i] = s;
        }
    }
    return 0;
}

int iir_run_once(const double* x, double* y, int n, double* a, double* b, int order,
                 const double* state) {
    if (!a || !b || order < 1 || order > kMaxOrder) return -1;
    normalise(a, b, order);
    iir_output(x, y, n, a, b, order, state, nullptr);
    return 0;
}

void fir_run(const double* x, double* y, int n, const double* h, int count, double* state) {
    if (count == 1 && !state) {  // a single tap needs no history
        for (int i = 0; i < n; ++i) y[i] = h[0] * x[i];
        return;
    }
    const input_copy copy(x, n);
    const double* in = copy.data;
    for (int i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int k = 0; k < count; ++k) {
            const int j = i + k - (count - 1);
            if (j >= 0) acc += h[k] * in[j];
        }
        if (state && i < count - 1) acc += state[i];
        y[i] = acc;
    }
    if (state && n >= count - 1) {
        for (int i = 0; i <= count - 2; ++i) {
            double s = 0.0;
            for (int m = i + 1; m <= count - 1; ++m) s += h[m] * in[n - 1 - (m - i - 1)];
            state[i] = s;
        }
    }
}

int first_peak(const double* x, int n) {
    for (int i = 0; i + 2 < n; ++i) {
        if (std::fabs(x[i]) < std::fabs(x[i + 1]) && std::fabs(x[i + 1]) > std::fabs(x[i + 2]))
            return i + 1;
    }
    return 0;
}

}  // namespace quavrel
