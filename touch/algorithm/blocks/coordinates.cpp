// Coordinates and contact shape: the weighted position of every block in super-resolution units,
// the contact ellipse from the block's edge points, and the stretching of positions in the edge
// zones so that a finger at the border reaches the first and last pixels.
#include "alg_detail.h"

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace alg_detail;

namespace {

bool in_block(int32_t m, int32_t n) {
    return m == n || m == n + 100;
}

// Weighted coordinates of one block; returns them as floats before clamping.
void block_coordinates(alg_context* ctx, block_record& b) {
    const touch_param* p = ctx->param;
    const int last_tx = ctx->tx_num - 1, last_rx = ctx->rx_num - 1;
    const bool interior = b.left > 0 && b.top > 0 && b.right < last_tx && b.bottom < last_rx;
    const int32_t level = interior ? p->threshold1.coor_cal_reduce_level
                                   : p->threshold1.coor_cal_reduce_level_edge;
    const bool mode1 = p->threshold1.coor_cal_mode == 1;
    int left = b.left, top = b.top, right = b.right, bottom = b.bottom;
    if (mode1) {
        if (left > 0) --left;
        if (top > 0) --top;
        if (right < last_tx) ++right;
        if (bottom < last_rx) ++bottom;
    }
    const int32_t n = b.block_no;
    const int32_t factor = ctx->super_resolution_factor;
    const int tx = ctx->tx_num;
    const int nodes = ctx->rx_num * tx;
    const int32_t* block_map = ctx->block_map;
    const int32_t* smooth = ctx->smooth_map;
    // Nodes outside the panel carry no weight: the walk covers the part of the box on it.
    const int r0 = top > 0 ? top : 0, r1 = bottom < last_rx ? bottom : last_rx;
    const int c0 = left > 0 ? left : 0, c1 = right < last_tx ? right : last_tx;
    float sx = 0, sy = 0, s = 0;
    for (int r = r0; r <= r1; ++r) {
        const int row = r * tx;
        for (int i = row + c0; i <= row + c1; ++i) {
            const int32_t m = block_map[i];
            const int32_t v = smooth[i];
            int32_t w;
            if (in_block(m, n)) {
                w = mode1 ? (v - level > 0 ? v - level : 0) : v;
            } else if (mode1 && m == 0 && v > level) {
                const bool beside = (i > 0 && in_block(block_map[i - 1], n)) ||
                                    (i < nodes - 1 && in_block(block_map[i + 1], n)) ||
                                    (i - tx >= 0 && in_block(block_map[i - tx], n)) ||
                                    (i + tx < nodes && in_block(block_map[i + tx], n));
                if (!beside) continue;
                w = v - level;
            } else {
                continue;
            }
            // 64-bit products: a strong value times a far position passes 2^31 on large panels.
            sx += static_cast<float>(int64_t{w} * factor * ctx->mapping_x[i]);
            sy += static_cast<float>(int64_t{w} * factor * ctx->mapping_y[i]);
            s += static_cast<float>(w);
        }
    }
    if (s == 0) s = 1;
    float fx = sx / s, fy = sy / s;
    b.center_tx = (b.left + b.right) / 2;
    b.center_rx = (b.top + b.bottom) / 2;
    if (ctx->x_flip) fx = static_cast<float>(ctx->rx_res) - fx;
    if (ctx->y_flip) fy = static_cast<float>(ctx->tx_res) - fy;
    if (ctx->xy_flip) {
        const float t = fx;
        fx = fy;
        fy = t;
    }
    const float x_res = static_cast<float>(ctx->x_res), y_res = static_cast<float>(ctx->y_res);
    b.fx = fx < 0 ? 0 : (fx > x_res ? x_res : fx);
    b.fy = fy < 0 ? 0 : (fy > y_res ? y_res : fy);
    auto rounded = [](float v, int32_t res) {
        const float r = v + 0.5f;
        if (!(r > 0)) return 0;
        if (r >= static_cast<float>(res)) return res - 1;
        const int32_t i = static_cast<int32_t>(r);
        return i >= res ? res - 1 : i;
    };
    b.px = rounded(fx, ctx->x_res);
    b.py = rounded(fy, ctx->y_res);
}

struct edge_point {
    float row;
    float col;
};

// The two edges of one line of a block (a column or a row between first and last) around its
// strongest position m, in cell units; span is the extent of the values above 0. v holds the
// line's values from first on; m carries over from the previous line and may lie outside the
// line, where away(m) gives the value the work map holds there.
struct line_edges {
    float e1, e2, vm;
    int span;
};

template <typename Away>
line_edges edges_along(const float* v, int first, int last, int* m, Away away) {
    // One walk finds the first and last values above 0, the first strongest one and the sum
    // before it (added from the first value above 0 on, as a walk from there would).
    const int n = last - first + 1;
    int f = -1, l = -1, strongest = -1;
    float best = 0, before = 0, run = 0;
    for (int k = 0; k < n; ++k) {
        const float x = v[k];
        if (x > 0) {
            if (f < 0) f = k;
            l = k;
        }
        if (x > best) {
            best = x;
            strongest = k;
            before = run;
        }
        if (f >= 0) run += x;
    }
    line_edges e;
    float after = 0;
    if (f >= 0) {
        *m = first + strongest;
        e.vm = best;
        for (int k = strongest + 1; k <= l; ++k) after += v[k];
        f += first;
        l += first;
    } else {
        // No value above 0: m keeps the position of an earlier line, which may lie outside
        // this one, and the walks around it are empty (or read node 0 of a line starting there).
        auto value = [&](int i) { return i >= first && i <= last ? v[i - first] : away(i); };
        f = last, l = 0;
        e.vm = value(*m);
        for (int i = f; i <= *m - 1; ++i) before += value(i);
        for (int i = *m + 1; i <= l; ++i) after += value(i);
    }
    e.e1 = static_cast<float>(*m) + 0.5f - before - e.vm / 2;
    e.e2 = static_cast<float>(*m) + 0.5f + e.vm / 2 + after;
    e.span = l - f + 1;
    return e;
}

// A block with a box on the panel (the block search builds every box from nodes).
bool shape_box(const alg_context* ctx, const block_record& b) {
    return b.left <= b.right && b.top <= b.bottom && b.left >= 0 && b.top >= 0 &&
           b.right < ctx->tx_num && b.bottom < ctx->rx_num;
}

// The work map's value at (r, c) outside block k's box. The map is conceptually cleared every
// frame and every block before k wrote its whole box, so it is the latest such write, else 0.
float earlier_shape_value(const alg_context* ctx, int k, int r, int c) {
    if (!inside(ctx, c, r)) return 0.0f;
    for (int j = k - 1; j >= 0; --j) {
        const block_record& o = ctx->blocks[j];
        if (!shape_box(ctx, o) || r < o.top || r > o.bottom || c < o.left || c > o.right) continue;
        return o.peak_value != 0 ? static_cast<float>(ctx->diff_map[r * ctx->tx_num + c]) /
                                           static_cast<float>(o.peak_value)
                                 : 0.0f;
    }
    return 0.0f;
}

}  // namespace

void caculate_coordinates(alg_context* ctx) {
    for (int k = 0; k < ctx->block_num && k < ALG_MAX_BLOCKS; ++k)
        block_coordinates(ctx, ctx->blocks[k]);
    contact_ellipse(ctx);
    alg_stage_ok("caculate_coordinates");
}

void contact_ellipse(alg_context* ctx) {
    const touch_param* p = ctx->param;
    float* map = ctx->shape_map;
    const int tx = ctx->tx_num;

    // Each block fills its box of the work map and reads its lines from there; a read outside the
    // box (a strongest position carried over from no earlier line) asks the earlier blocks instead
    // of a map cleared every frame.
    edge_point points[4 * (ALG_MAX_LINES + 2)];
    float columns[ALG_MAX_NODES];  // the box column by column, filled with the map
    for (int k = 0; k < ctx->block_num && k < ALG_MAX_BLOCKS; ++k) {
        block_record& b = ctx->blocks[k];
        b.angle = b.major = b.minor = 0;
        b.axis_ratio = 0;
        if (!shape_box(ctx, b)) continue;
        const float peak = static_cast<float>(b.peak_value);
        const int height = b.bottom - b.top + 1;
        for (int r = b.top; r <= b.bottom; ++r) {
            const int32_t* diff = ctx->diff_map + r * tx;
            float* row = map + r * tx;
            float* column = columns + (r - b.top);
            for (int c = b.left; c <= b.right; ++c, column += height) {
                const float v = b.peak_value != 0 ? static_cast<float>(diff[c]) / peak : 0.0f;
                row[c] = v;
                *column = v;
            }
        }
        int count = 0;
        // Edge positions are in cell units (node m covers m .. m + 1), so a point's other
        // coordinate is the middle of its line: a round contact then has no direction.
        int m = 0;  // the strongest position carries over from line to line
        for (int c = b.left; c <= b.right; ++c) {
            const float* line = columns + (c - b.left) * height;
            const line_edges e = edges_along(line, b.top, b.bottom, &m, [&](int r) {
                return earlier_shape_value(ctx, k, r, c);
            });
            const bool wide =
                    e.vm != 0 && e.span != 0 && (e.e2 - e.e1) / static_cast<float>(e.span) > 0.6f;
            if (wide || e.vm > 0.9f) {
                points[count++] = {e.e1, static_cast<float>(c) + 0.5f};
                points[count++] = {e.e2, static_cast<float>(c) + 0.5f};
            }
        }
        m = 0;
        for (int r = b.top; r <= b.bottom; ++r) {
            const line_edges e =
                    edges_along(&map[r * tx + b.left], b.left, b.right, &m,
                                [&](int c) { return earlier_shape_value(ctx, k, r, c); });
            const bool wide =
                    e.vm >= 0.6f && e.span != 0 && (e.e2 - e.e1) / static_cast<float>(e.span) != 0;
            if (e.vm > 0.9f || wide) {
                points[count++] = {static_cast<float>(r) + 0.5f, e.e1};
                points[count++] = {static_cast<float>(r) + 0.5f, e.e2};
            }
        }
        if (count == 0) continue;

        float mean_r = 0, mean_c = 0;
        for (int i = 0; i < count; ++i) {
            mean_r += points[i].row;
            mean_c += points[i].col;
        }
        mean_r /= static_cast<float>(count);
        mean_c /= static_cast<float>(count);
        float s_rr = 0, s_cc = 0, s_rc = 0;
        for (int i = 0; i < count; ++i) {
            const float dr = points[i].row - mean_r, dc = points[i].col - mean_c;
            s_rr += dr * dr;
            s_cc += dc * dc;
            s_rc += dr * dc;
        }
        // A round contact has no direction: 0/0 gives angle 0.
        const float num = 2 * s_rc, den = s_cc - s_rr;
        float a = num == 0 && den == 0 ? 0.0f : std::atan(num / den) / 2;
        if (s_cc > s_rr) {
            if (a > 0)
                a = static_cast<float>(a - M_PI / 2);
            else if (a < 0)
                a = static_cast<float>(a + M_PI / 2);
        }
        const float mean = (s_cc + s_rr) / 2;
        const float r = std::sqrt(4 * s_rc * s_rc + (s_rr - s_cc) * (s_rr - s_cc)) / 2;
        const float k_pts = static_cast<float>(count);
        const float big = (mean + r) / k_pts;
        const float small = (mean - r) / k_pts;
        const double major =
                std::sqrt(big > 0 ? big : 0.0f) * p->edge_limit.cfg_lcd_y_u_edge * 1.2 + 0.5;
        const double minor =
                std::sqrt(small > 0 ? small : 0.0f) * p->edge_limit.cfg_lcd_x_l_edge * 1.2 + 0.5;
        b.major = std::isfinite(major) ? static_cast<int32_t>(major) : 0;
        b.minor = std::isfinite(minor) ? static_cast<int32_t>(minor) : 0;
        const double angle = static_cast<double>(a) / M_PI * 180;
        b.angle = std::isfinite(angle) ? static_cast<int32_t>(angle) : 0;
        b.axis_ratio =
                b.minor != 0 ? static_cast<float>(b.major) / static_cast<float>(b.minor) : 0.0f;
    }
}

void mapping_axis(alg_context* ctx) {
    const touch_param* p = ctx->param;
    const int32_t base = p->edge_limit.cfg_lcd_base_edge;
    const int32_t xl = p->edge_limit.cfg_lcd_x_l_edge, xr = p->edge_limit.cfg_lcd_x_r_edge;
    const int32_t kl = p->edge_limit.cfg_k_x_l_edge, kr = p->edge_limit.cfg_k_x_r_edge;
    const int32_t yu = p->edge_limit.cfg_lcd_y_u_edge, yd = p->edge_limit.cfg_lcd_y_d_edge;
    // The tables come from the configuration: products and sums are taken wide and the results
    // clamped, so no value of the tables can overflow.
    auto divide = [base](__int128 v) -> int64_t {
        if (base == 0) return 0;
        const __int128 q = v / base;
        return q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : static_cast<int64_t>(q);
    };
    auto narrow = [](int64_t v) -> int32_t {
        return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    };
    for (int k = 0; k < ctx->block_num && k < ALG_MAX_BLOCKS; ++k) {
        block_record& b = ctx->blocks[k];
        if (b.pos_count == 0) continue;
        const int64_t x0 = int64_t{ctx->x_res} - xr;
        if (b.px < xl) {
            int64_t d = divide(__int128{kl} * (int64_t{xl} - b.px));
            if (d > int64_t{xl} - 1) d = int64_t{xl} - 1;
            b.px = narrow(int64_t{xl} - 1 - d);
        } else if (b.px > x0) {
            int64_t d = divide(__int128{kr} * (b.px - x0));
            if (d > int64_t{xr} - 1) d = int64_t{xr} - 1;
            b.px = narrow(x0 + d);
        }
        const int64_t y0 = int64_t{ctx->y_res} - yd;
        if (b.py < yu) {
            const int64_t t = int64_t{yu} - b.py;
            int64_t d = divide((__int128{base} + 8 * __int128{t}) * t);
            if (d > int64_t{yu} - 1) d = int64_t{yu} - 1;
            b.py = narrow(int64_t{yu} - d);
        } else if (b.py > y0) {
            const int64_t t = b.py - y0;
            int64_t d = divide((__int128{base} + 8 * __int128{t}) * t);
            if (d > int64_t{yd} - 1) d = int64_t{yd} - 1;
            b.py = narrow(y0 + d);
        }
    }
    alg_stage_ok("mapping_axis");
}
