// Frame-by-frame fingerprints of the whole algorithm: every scene below is played through
// alg_compute_points and each frame's outputs (the point report, the difference, base and smooth
// maps, the self-capacitance lines, the baseline's refresh decisions, the block and domain tables, the finger mask and the base
// trace state) are folded into one hash per scene.
//
// The expected hashes are simply what the algorithm produced when this test was written. They
// judge nothing about right or wrong: they prove that work on the algorithm's speed left every
// output unchanged, bit for bit. A change that is meant to alter the behaviour updates them (print
// the new ones with KV_FINGERPRINT_PRINT=1) together with the tests that show the new behaviour.
#include "alg_bench.h"
#include "alg_context.h"
#include "alg_reset.h"
#include "base_trace_values.h"
#include "frame_data.h"
#include "sample_detection_values.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touchsim/panel.h"

#include <gtest/gtest.h>
#include <log_capture.h>

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// FNV-1a over bytes.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

enum class Scene { OneFinger, TenFingers, FastFingers, Pinch, Palm, Taps, DriftNoise };

const char* scene_name(Scene s) {
    switch (s) {
        case Scene::OneFinger: return "OneFinger";
        case Scene::TenFingers: return "TenFingers";
        case Scene::FastFingers: return "FastFingers";
        case Scene::Pinch: return "Pinch";
        case Scene::Palm: return "Palm";
        case Scene::Taps: return "Taps";
        case Scene::DriftNoise: return "DriftNoise";
    }
    return "?";
}

constexpr int kFrames = 240;

// The contacts of frame f (1..kFrames; frame 0 is the empty baseline frame).
std::vector<touchsim::Touch> contacts(Scene s, const touchsim::PanelGeometry& g, int f) {
    std::vector<touchsim::Touch> out;
    const auto xr = static_cast<float>(g.x_res);
    const auto yr = static_cast<float>(g.y_res);
    auto finger = [&](float x, float y, float amplitude = 700) {
        touchsim::Touch t;
        t.x = x;
        t.y = y;
        t.amplitude = amplitude;
        out.push_back(t);
    };
    const auto ff = static_cast<float>(f);
    switch (s) {
        case Scene::OneFinger:
            if (f >= 5 && f < 200) finger(xr * 0.4f + ff * 2, yr * 0.2f + ff * 6);
            break;
        case Scene::TenFingers:
        case Scene::FastFingers: {
            const float step = s == Scene::FastFingers ? 25.0f : 3.0f;
            if (f < 3 || f >= 220) break;
            for (int i = 0; i < 10; ++i) {
                const float x = xr * (static_cast<float>(i % 5) + 0.5f) / 5.0f;
                const float y0 = yr * (i < 5 ? 0.15f : 0.55f);
                // to and fro over a quarter of the panel height
                const float span = yr * 0.25f;
                float y = std::fmod(ff * step, 2 * span);
                if (y > span) y = 2 * span - y;
                finger(x, y0 + y);
            }
            break;
        }
        case Scene::Pinch:
            if (f >= 5 && f < 210) {
                const float d = yr * 0.3f * (1.0f - ff / 240.0f);
                finger(xr * 0.5f - d * 0.2f, yr * 0.5f - d);
                finger(xr * 0.5f + d * 0.2f, yr * 0.5f + d);
            }
            break;
        case Scene::Palm:
            if (f >= 10 && f < 180) {
                touchsim::Touch t;
                t.kind = touchsim::TouchKind::Palm;
                t.x = xr * 0.5f;
                t.y = yr * 0.6f + ff;
                t.radius = 220;
                t.radius_y = 420;
                t.amplitude = 900;
                out.push_back(t);
            }
            if (f >= 30 && f < 120) finger(xr * 0.3f, yr * 0.15f + ff * 2);
            break;
        case Scene::Taps:
            // a tap of 6 frames every 20 frames, at a new place each time
            if (f % 20 < 6) {
                const int n = f / 20;
                finger(xr * (0.2f + 0.13f * static_cast<float>(n % 5)),
                       yr * (0.2f + 0.11f * static_cast<float>(n % 6)));
                if (n % 3 == 0) finger(xr * 0.8f, yr * 0.8f);
            }
            break;
        case Scene::DriftNoise:
            if (f >= 40 && f < 160) {
                finger(xr * 0.25f, yr * 0.3f + ff * 4, 500);
                finger(xr * 0.75f, yr * 0.7f - ff * 4, 800);
            }
            break;
    }
    return out;
}

touchsim::PanelOptions panel_options(Scene s) {
    touchsim::PanelOptions o;
    o.noise_sigma = 8;
    o.report_flatness = true;
    o.seed = 7;
    if (s == Scene::DriftNoise) {
        o.noise_sigma = 25;
        o.drift_per_frame = -0.6f;
        o.row_noise_sigma = 30;
        o.tilt_per_frame = 0.05f;
    } else {
        o.drift_per_frame = -0.2f;
        o.row_noise_sigma = 15;
    }
    return o;
}

template <int Mode>
void mode_values(touch_param& p) {
    bench::sample_values(p);
    algtest::base_trace_defaults(p, Mode);
}

// One frame's outputs into the digest.
void digest_frame(Digest& d, const point_report* report, const alg_context* ctx) {
    d.bytes(report, offsetof(point_report, lock));
    const auto nodes = static_cast<size_t>(ctx->tx_num * ctx->rx_num);
    const auto lines = static_cast<size_t>(ctx->tx_num + ctx->rx_num);
    d.bytes(ctx->diff_map, nodes * sizeof(int32_t));
    d.bytes(ctx->raw_diff_map, nodes * sizeof(int32_t));
    d.bytes(ctx->smooth_map, nodes * sizeof(int32_t));
    d.bytes(ctx->base_map, nodes * sizeof(int32_t));
    d.bytes(ctx->sc_diff, lines * sizeof(int32_t));
    d.bytes(ctx->sc_base, lines * sizeof(int32_t));
    d.bytes(&ctx->frame_info, sizeof ctx->frame_info);
    d.value(ctx->block_num);
    d.value(ctx->valid_block_num);
    d.bytes(ctx->blocks, static_cast<size_t>(ctx->block_num) * sizeof ctx->blocks[0]);
    d.value(ctx->domain_num);
    d.bytes(ctx->domains, static_cast<size_t>(ctx->domain_num) * sizeof ctx->domains[0]);
    d.value(ctx->finger_mask);
    d.value(ctx->finger_num);
    d.value(ctx->summary);
    d.bytes(ctx->block_map, nodes * sizeof(int32_t));
    d.bytes(&ctx->base_trace1, sizeof ctx->base_trace1);
    const alg_base_refresh& br = ctx->base_refresh;
    d.value(br.compensate_request);
    d.value(br.refresh_request);
    d.bytes(&br.refresh_delay, offsetof(alg_base_refresh, grad_map) -
                                       offsetof(alg_base_refresh, refresh_delay));
}

// The scene on the panel in the base mode: one hash over every frame.
// touched_frames: the frames in which the algorithm reported a finger.
uint64_t play(Scene s, const touchsim::PanelGeometry& g, int base_mode, int& touched_frames) {
    touched_frames = 0;
    static touch_param param;
    static hw_project_info hw;
    std::memset(static_cast<void*>(alg_point_report()), 0, sizeof(point_report));
    alg_poweron_base_reset();
    void (*const set_values[3])(touch_param&) = {mode_values<0>, mode_values<1>, mode_values<2>};
    if (!bench::start_algorithm(g, param, hw, set_values[base_mode])) return 0;

    touchsim::SyntheticPanel panel(g, panel_options(s));
    std::vector<int32_t> raw, self0, self1(static_cast<size_t>(g.self_lines()), 0);
    FRAME_DATA frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ic_cnt = 2;
    frame.rate_flag = 1;
    frame.report_rate = 240;
    Digest d;
    for (int f = 0; f <= kFrames; ++f) {
        const touchsim::PanelScan scan = panel.scan(f == 0 ? std::vector<touchsim::Touch>{}
                                                           : contacts(s, g, f));
        raw.assign(scan.raw.begin(), scan.raw.end());
        self0.assign(scan.self.begin(), scan.self.end());
        frame.raw_data = raw.data();
        frame.self_data0 = self0.data();
        frame.self_data1 = self1.data();
        frame.trailer_word0 = scan.raw_flatness;
        frame.time = static_cast<int64_t>(f) * 2083333;
        frame.frame_cnt = f;
        alg_attach_frame_info(&param, &frame);
        const point_report* report = alg_compute_points(&frame);
        digest_frame(d, report, *get_alg_context_cell());
        if (report->point_num > 0) ++touched_frames;
    }
    algtest::drop_algorithm();
    return d.h;
}

struct Case {
    Scene scene;
    int rows, columns;
    uint64_t mode0, mode1, mode2;  // expected hash per base mode
};

// Recorded on the algorithm as it was when this test was written (see the top of the file).
const Case kCases[] = {
        {Scene::OneFinger, 18, 40, 0xbf3e1721aec83981ull, 0x5bef302ba0fe0351ull, 0x00ccd6937d61950bull},
        {Scene::TenFingers, 18, 40, 0x67005befd04bddceull, 0x49fe8b9a76c02fd7ull, 0x451472f2d388e36eull},
        {Scene::FastFingers, 18, 40, 0x56ddecec697d500dull, 0x8a92740c3b2ffe13ull, 0xf957f6f90f6386c6ull},
        {Scene::Pinch, 18, 40, 0x9848abe2c946910bull, 0x82fdf234a775c30bull, 0x7433e42c0772e57aull},
        {Scene::Palm, 18, 40, 0xb318aeedd06c5b48ull, 0xd419d31a2a2b1fc7ull, 0x328933f17961562cull},
        {Scene::Taps, 18, 40, 0x84125e41e585c812ull, 0x90e9fc05a8945d4bull, 0xee91c10f3bd8dfe8ull},
        {Scene::DriftNoise, 18, 40, 0x5d3f5e08f9ca9156ull, 0xbc7c6ebd9f89c0daull, 0xddbf690551e53629ull},
        {Scene::OneFinger, 50, 50, 0xd9cb43137adb17d7ull, 0xf2f39bc0bc82f501ull, 0xd2f519446cac6999ull},
        {Scene::TenFingers, 50, 50, 0x0892f1c560826e7eull, 0x0ab827feb929caecull, 0x08c8b963f8c4adb4ull},
        {Scene::FastFingers, 50, 50, 0x56194dc4cc4a4bf1ull, 0xd88bf67b4158fddbull, 0xaad69c18e9f428c8ull},
        {Scene::Pinch, 50, 50, 0x89e482b84a0db5daull, 0x8d081adb23d3a702ull, 0x4d1e0cf833c3943aull},
        {Scene::Palm, 50, 50, 0x27847a74f111846eull, 0x267106782f85f5caull, 0xb3c6084d3d29197full},
        {Scene::Taps, 50, 50, 0x7c5e3f0fc5479520ull, 0xa5bfd9ef22ae9eecull, 0x724925f879c43708ull},
        {Scene::DriftNoise, 50, 50, 0x67f28c305a9b475bull, 0xa4bb15842d1d9299ull, 0x787d74568cd9f98eull},
};

TEST(AlgFingerprint, EveryFrameOfEverySceneIsUnchanged) {
    const bool print = std::getenv("KV_FINGERPRINT_PRINT") != nullptr;
    for (const Case& c : kCases) {
        touchsim::PanelGeometry g;
        g.rows = c.rows;
        g.columns = c.columns;
        const uint64_t expected[3] = {c.mode0, c.mode1, c.mode2};
        uint64_t got[3];
        for (int mode = 0; mode < 3; ++mode) {
            int touched = 0;
            got[mode] = play(c.scene, g, mode, touched);
            // (a palm on the panel suppresses the report of every contact)
            if (c.scene != Scene::Palm) {
                EXPECT_GT(touched, 20) << scene_name(c.scene) << " mode " << mode;
            }
            EXPECT_EQ(got[mode], expected[mode])
                    << scene_name(c.scene) << " " << c.rows << "x" << c.columns << " mode "
                    << mode;
        }
        if (print)
            std::printf("        {Scene::%s, %d, %d, 0x%016" PRIx64 "ull, 0x%016" PRIx64
                        "ull, 0x%016" PRIx64 "ull},\n",
                        scene_name(c.scene), c.rows, c.columns, got[0], got[1], got[2]);
    }
}

}  // namespace
