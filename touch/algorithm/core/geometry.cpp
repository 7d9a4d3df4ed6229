// Geometry and matrix helpers of the touch algorithm.
#include "alg_geometry.h"

#include <cmath>
#include <cstring>

// Copies bytes, measures angles in degrees and does float matrix arithmetic on buffers the caller
// owns, with no shared state and no bounds checks. Matrices are stored row after row.
void block_copy(void* dst, const void* src, uint64_t count) {
    if (count == 0) return;
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const uint64_t blocks = count / 64;
    for (uint64_t i = 0; i < blocks; ++i) std::memcpy(d + i * 64, s + i * 64, 64);
    const uint64_t rest = count % 64;
    if (rest != 0) std::memcpy(d + blocks * 64, s + blocks * 64, rest);
}

// Angles run counterclockwise from the +x axis as seen with y pointing down: (0,0) to (10,10)
// gives 315, to (10,-10) gives 45. Equal points give 0.
float vector_angle_deg(int x1, int y1, int x2, int y2) {
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    if (dx == 0) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
    // Without this case a vector pointing left would reach the last line with a = 180 and come out
    // as -180.
    if (dy == 0) return dx < 0 ? 180.0f : 0.0f;
    const float a = static_cast<float>(
            static_cast<double>(atan2f(static_cast<float>(dy), static_cast<float>(dx)) * 180.0f) /
            3.14159265);
    return dy >= 1 ? 360.0f - a : -a;
}

// Takes the shorter way round for angles within 0 to 360: 350 and 10 differ by 340, so the result
// is 20.
float angle_diff_deg(float a, float b) {
    const float d = std::fabs(b - a);
    return d > 180.0f ? 360.0f - d : d;
}

void mat_scale(const float* src, float* dst, unsigned rows, unsigned columns, float factor) {
    const unsigned long n = static_cast<unsigned long>(rows) * columns;
    for (unsigned long i = 0; i < n; ++i) dst[i] = src[i] * factor;
}

void mat_add(const float* a, const float* b, float* result, unsigned rows, unsigned columns) {
    const unsigned long n = static_cast<unsigned long>(rows) * columns;
    for (unsigned long i = 0; i < n; ++i) result[i] = a[i] + b[i];
}

void mat_sub(const float* a, const float* b, float* result, unsigned rows, unsigned columns) {
    const unsigned long n = static_cast<unsigned long>(rows) * columns;
    for (unsigned long i = 0; i < n; ++i) result[i] = a[i] - b[i];
}

// Here a is rows by n and b is n by n. The result must not share memory with either, as both are
// still read while it is written.
void mat_mul(const float* a, const float* b, float* result, unsigned rows, unsigned n) {
    for (unsigned i = 0; i < rows; ++i) {
        for (unsigned j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (unsigned k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
            result[i * n + j] = sum;
        }
    }
}
