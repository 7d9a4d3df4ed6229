// Geometry and matrix helpers against hand-computed results.
#include "alg_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Angles run counter-clockwise as seen with y growing downwards, from 0 along +x: (10, -10) lies
// up and right and gives 45, while (0, 7) points down and gives 270. Results stay below 360, and
// coincident points give 0.
TEST(Geometry, VectorAngle) {
    struct Case {
        int x1, y1, x2, y2;
        float angle;
    } cases[] = {
            {0, 0, 10, 10, 315},       {0, 0, 10, -10, 45},  {0, 0, -10, 0, 180},
            {5, 5, 5, 5, 0},           {0, 0, 0, 7, 270},    {0, 0, 0, -7, 90},
            {0, 0, 9, 0, 0},           {0, 0, -10, 10, 225}, {0, 0, -10, -10, 135},
            {0, 0, 10, 1, 354.28939f},  // 360 - atan(0.1) in degrees
    };
    for (const Case& c : cases)
        EXPECT_NEAR(vector_angle_deg(c.x1, c.y1, c.x2, c.y2), c.angle, 1e-3) << c.x2 << "," << c.y2;
}

// The difference is the shorter way round the circle, so it lies between 0 and 180 in either
// argument order: 350 and 10 are 340 apart directly, hence 360 - 340 = 20.
TEST(Geometry, AngleDifference) {
    struct Case {
        float a, b, d;
    } cases[] = {{350, 10, 20}, {0, 180, 180}, {10, 350, 20},
                 {90, 45, 45},  {0, 270, 90},  {30, 30, 0}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(angle_diff_deg(c.a, c.b), c.d) << c.a << "," << c.b;
}

TEST(Geometry, Distances) {
    struct Case {
        int x1, y1, x2, y2, d;
        float f;
    } cases[] = {{0, 0, 3, 4, 5, 5.0f},
                 {0, 0, 1, 1, 1, 1.4142135f},
                 {2, 2, 2, 2, 0, 0.0f},
                 {-3, 0, 0, 4, 5, 5.0f},
                 {0, 0, 14400, 32000, 35090, 35090.74f}};
    // The integer distance drops its fraction instead of rounding: 35090.74 becomes 35090, and
    // 1.41 becomes 1.
    for (const Case& c : cases) {
        EXPECT_EQ(point_distance(c.x1, c.y1, c.x2, c.y2), c.d);
        EXPECT_NEAR(point_distance_f(c.x1, c.y1, c.x2, c.y2), c.f, 1e-2);
    }
}

TEST(Geometry, BlockCopyWholeBlocksAndTail) {
    for (uint64_t n : {0ull, 1ull, 63ull, 64ull, 130ull, 200ull}) {
        // The 0xEE fill exposes writes past n, for example a tail rounded up to a whole block.
        // Sizes fall on both sides of 64, and 130 leaves a tail of 2 after two such blocks.
        std::vector<unsigned char> src(256), dst(256, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
        block_copy(dst.data(), src.data(), n);
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], i < n ? src[i] : 0xEE) << n << " byte " << i;
    }
}

TEST(Geometry, MatrixOperations) {
    const float a[6] = {1, 2, 3, 4, 5, 6};
    const float b[6] = {0.5f, -1, 2, 0, 10, 3};
    float r[6];
    mat_scale(a, r, 2, 3, 0.5f);
    EXPECT_EQ(std::vector<float>(r, r + 6), (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
    mat_add(a, b, r, 2, 3);
    EXPECT_EQ(std::vector<float>(r, r + 6), (std::vector<float>{1.5f, 1, 5, 4, 15, 9}));
    // The same six values are now read as 3 x 2; an elementwise operation depends only on the
    // product of the dimensions.
    mat_sub(a, b, r, 3, 2);
    EXPECT_EQ(std::vector<float>(r, r + 6), (std::vector<float>{0.5f, 3, 1, 4, -5, 3}));
    // In place: the result may be one of the operands.
    float c[2] = {1, 2};
    const float d[2] = {3, 4};
    mat_add(c, d, c, 1, 2);
    EXPECT_EQ(c[0], 4);
    EXPECT_EQ(c[1], 6);
    // Zero rows or columns touch nothing.
    float untouched[2] = {7, 7};
    mat_scale(d, untouched, 0, 2, 3);
    mat_add(d, d, untouched, 1, 0);
    EXPECT_EQ(untouched[0], 7);

    // A row vector by a 4 x 4 matrix.
    const float v[4] = {1, 2, 3, 4};
    const float m[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 2, 0, 0, 4};
    float out[4];
    // Matrices are row-major, so out[0] takes the first column of m: 1*1 + 4*2 = 9. A transposed
    // reading would give 5.
    mat_mul(v, m, out, 1, 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{9, 2, 3, 30}));
    // 2 x 2 by 2 x 2.
    const float p[4] = {1, 2, 3, 4}, q[4] = {5, 6, 7, 8};
    float pq[4];
    // Operand order matters: p times q starts with 1*5 + 2*7 = 19, whereas q times p would start
    // with 23.
    mat_mul(p, q, pq, 2, 2);
    EXPECT_EQ(std::vector<float>(pq, pq + 4), (std::vector<float>{19, 22, 43, 50}));
}

}  // namespace
