#include "filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavrel {

int binomial(int n, int k) {
    if (k == 0) return 1;
    int sum = 1;
    for (int i = k; i <= n - 1; ++i) sum += binomial(i, k - 1);
    return sum;
}

iir_design bilinear(const double* num, int p, const double* den, int q, double fs) {
    const int N = std::max(p, q) - 1;
    // Coefficient of z^-i of sum_k c_k (2 fs)^k (1 - z^-1)^k (1 + z^-1)^(N - k), with c_k the
    // coefficient of s^k (the polynomial given from its highest power down).
    auto transform = [&](const double* poly, int count) {
        std::vector<double> out(static_cast<size_t>(N + 1), 0.0);
        for (int k = 0; k < count; ++k) {
            const double c = poly[count - 1 - k] * std::pow(2.0 * fs, k);
            if (c == 0.0) continue;
            for (int i = 0; i <= N; ++i) {
                double sum = 0.0;
                for (int j = 0; j <= std::min(i, k); ++j) {
                    const int rest = i - j;
                    if (rest > N - k) continue;
                    sum += ((j % 2) ? -1.0 : 1.0) * binomial(k, j) * binomial(N - k, rest);
                }
                out[static_cast<size_t>(i)] += c * sum;
            }
        }
        return out;
    };
    iir_design d{transform(num, p), transform(den, q)};
    const double a0 = d.a[0];
    if (a0 != 0.0) {
        for (double& v : d.b) v /= a0;
        for (double& v : d.a) v /= a0;
    }
    return d;
}

iir_design design_model_filter(const actuator_model& md) {
    const double num[3] = {0.0, 0.0, md.Bl};
    const double den[4] = {md.L * md.m, md.L * md.c + md.R * md.m,
                           md.L * md.K + md.R * md.c + md.Bl * md.Bl, md.R * md.K};
    return bilinear(num, 3, den, 4, kSampleRate);
}

iir_design design_equaliser(double K, double C, double m, double R, double Bl, double* gain) {
    const double T = 1.0 / kSampleRate;
    const double w0 = std::sqrt(K / m);
    const double zeta = C / (2.0 * std::sqrt(K * m));
    const double F = 3.0 * w0 * T;
    iir_design d;
    d.b = {1.0, -2.0 * std::exp(-zeta * w0 * T) * std::cos(w0 * T * std::sqrt(1.0 - zeta * zeta)),
           std::exp(-2.0 * zeta * w0 * T)};
    d.a = {1.0, -2.0 * std::exp(-0.5 * F) * std::cos(0.8660254037844386 * F), std::exp(-F)};
    const double n1 = d.b[0] + d.b[1] + d.b[2];
    const double d1 = d.a[0] + d.a[1] + d.a[2];
    *gain = (R * K / Bl) * d1 / n1;
    return d;
}

const double* lowpass_taps() {
    static constexpr double kTaps[kLowpassTaps] = {
            0.0056875,  0.0077454,  0.01337382, 0.02249089, 0.03450987, 0.04839035, 0.06275905,
            0.07608441, 0.0868799,  0.09390659, 0.09634441, 0.09390659, 0.0868799,  0.07608441,
            0.06275905, 0.04839035, 0.03450987, 0.02249089, 0.01337382, 0.0077454,  0.0056875};
    return kTaps;
}

namespace {

constexpr int kMaxOrder = 8;
constexpr int kMaxTaps = 64;

void normalise(double* a, double* b, int order) {
    if (std::fabs(a[0] - 1.0) > 1e-12 && a[0] != 0.0) {
        const double a0 = a[0];
        for (int k = 0; k < order; ++k) {
            a[k] /= a0;
            b[k] /= a0;
        }
    }
}

// Transposed direct form of order O (O coefficients each): z[k] is what the later samples still
// owe to the earlier ones, exactly the block formula's carried state.
template <int O>
void iir_tdf(const double* x, double* y, int n, const double* a, const double* b, double* z) {
    constexpr int S = O > 1 ? O - 1 : 1;
    double s[S] = {};
    for (int k = 0; k < O - 1; ++k) s[k] = z[k];
    // The coefficients in locals: y may be x but never a or b, and the loop then runs in
    // registers.
    double ca[O], cb[O];
    for (int k = 0; k < O; ++k) {
        ca[k] = a[k];
        cb[k] = b[k];
    }
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        const double yi = cb[0] * xi + (O > 1 ? s[0] : 0.0);
        for (int k = 0; k + 1 < O - 1; ++k) s[k] = cb[k + 1] * xi - ca[k + 1] * yi + s[k + 1];
        if (O > 1) s[O - 2] = cb[O - 1] * xi - ca[O - 1] * yi;
        y[i] = yi;
    }
    for (int k = 0; k < O - 1; ++k) z[k] = s[k];
}

void iir_dispatch(const double* x, double* y, int n, const double* a, const double* b, int order,
                  double* z) {
    using runner = void (*)(const double*, double*, int, const double*, const double*, double*);
    static constexpr runner kRunners[] = {iir_tdf<1>, iir_tdf<2>, iir_tdf<3>, iir_tdf<4>,
                                          iir_tdf<5>, iir_tdf<6>, iir_tdf<7>, iir_tdf<8>};
    kRunners[order - 1](x, y, n, a, b, z);
}

}  // namespace

int iir_run(const double* x, double* y, int n, double* a, double* b, int order, double* state) {
    if (!a || !b || order < 1 || order > kMaxOrder) return -1;
    normalise(a, b, order);
    double z[kMaxOrder] = {};
    if (state) std::copy(state, state + order - 1, z);
    iir_dispatch(x, y, n, a, b, order, z);
    if (state) std::copy(z, z + order - 1, state);
    return 0;
}

int iir_run_once(const double* x, double* y, int n, double* a, double* b, int order,
                 const double* state) {
    if (!a || !b || order < 1 || order > kMaxOrder) return -1;
    normalise(a, b, order);
    double z[kMaxOrder] = {};
    if (state) std::copy(state, state + order - 1, z);
    iir_dispatch(x, y, n, a, b, order, z);
    return 0;
}

void fir_run(const double* x, double* y, int n, const double* h, int count, double* state) {
    // The state holds the last count - 1 inputs (oldest first): every output is the dot product
    // of the taps with the inputs it covers, so blocks of any length continue one another. Each
    // output sums its products in tap order starting from 0; eight outputs are summed side by
    // side in registers.
    if (count < 1 || count > kMaxTaps) return;
    constexpr int kPiece = 1024;
    double buf[kMaxTaps - 1 + kPiece];
    const int hist = count - 1;
    if (state) {
        std::copy(state, state + hist, buf);
    } else {
        std::fill(buf, buf + hist, 0.0);
    }
    for (int at = 0; at < n; at += kPiece) {
        const int len = std::min(kPiece, n - at);
        std::copy(x + at, x + at + len, buf + hist);
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            double2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
            const double* in = buf + i;
            for (int k = 0; k < count; ++k) {
                const double2 hk = {h[k], h[k]};
                a0 += hk * load2(in + k);
                a1 += hk * load2(in + k + 2);
                a2 += hk * load2(in + k + 4);
                a3 += hk * load2(in + k + 6);
            }
            store2(y + at + i, a0);
            store2(y + at + i + 2, a1);
            store2(y + at + i + 4, a2);
            store2(y + at + i + 6, a3);
        }
        for (; i < len; ++i) {
            double acc = 0.0;
            for (int k = 0; k < count; ++k) acc += h[k] * buf[i + k];
            y[at + i] = acc;
        }
        std::copy(buf + len, buf + len + hist, buf);  // the newest inputs become the history
    }
    if (state) std::copy(buf, buf + hist, state);
}

int first_peak(const double* x, int n) {
    for (int i = 0; i + 2 < n; ++i) {
        if (std::fabs(x[i]) < std::fabs(x[i + 1]) && std::fabs(x[i + 1]) > std::fabs(x[i + 2]))
            return i + 1;
    }
    return 0;
}

}  // namespace quavrel
