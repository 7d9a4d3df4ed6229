// Small pure helpers shared by the stages of the touch algorithm: a block copy for the large
// arrays, vector directions and their differences in degrees, point distances, and the float
// matrix operations of the point Kalman filter. Matrices are row-major arrays of floats.
#pragma once

#include <stdint.h>

#include <cmath>

void block_copy(void* dst, const void* src, uint64_t count);
float vector_angle_deg(int x1, int y1, int x2, int y2);
float angle_diff_deg(float a, float b);

// Point distances, defined here so that the stages' inner loops inline them.
inline float point_distance_f(int x1, int y1, int x2, int y2) {
    const float dx = static_cast<float>(x1 - x2);
    const float dy = static_cast<float>(y1 - y2);
    return std::sqrt(dx * dx + dy * dy);
}
inline int point_distance(int x1, int y1, int x2, int y2) {
    return static_cast<int>(point_distance_f(x1, y1, x2, y2));
}

void mat_scale(const float* src, float* dst, unsigned rows, unsigned columns, float factor);
void mat_add(const float* a, const float* b, float* result, unsigned rows, unsigned columns);
void mat_sub(const float* a, const float* b, float* result, unsigned rows, unsigned columns);
void mat_mul(const float* a, const float* b, float* result, unsigned rows, unsigned n);
