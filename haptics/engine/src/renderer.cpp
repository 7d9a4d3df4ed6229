#include "renderer.h"

#include "device_protocol.h"
#include "engine_log.h"
#include "performer.h"
#include "prebaked.h"

#include <algorithm>
#include <cmath>

namespace quavrel {

int DispEqualiza::configure(actuator_info* info) {
    if (!info) return 1;
    info_ = info;
    if (work_.empty()) {
        try {
            work_.assign(static_cast<size_t>(kMaxPrebakedSamples) * 10, 0.0);  // 500 Hz / 50 Hz at most
        } catch (...) {
            return 2;
        }
    }
    info->lo = 0;
    return 0;
}

void DispEqualiza::reset_state() {}

int8_t DispEqualiza::to_int8(double x) {
    double v = std::trunc(x * 0.125 * 128.0);
    return static_cast<int8_t>(std::clamp(v, -128.0, 127.0));
}

bool DispEqualiza::write_samples(double* x, int n, int mode, VibratorPerformer* p) {
    if (mode != kRaw) {
        for (int i = 0; i < n; ++i) x[i] = std::clamp(x[i], -7.999999, 7.999999);
    }
    int done = 0;
    while (done < n) {
        int8_t* out = p->ring_samples();
        if (!out) return false;
        const int chunk = std::min(n - done, kRingBlockSamples);
        for (int i = 0; i < chunk; ++i) out[i] = to_int8(x[done + i]);
        if (!p->envelope_callback(chunk)) return false;
        done += chunk;
    }
    return true;
}

int DispEqualiza::render_silence(int n, VibratorPerformer* p) {
    double zeros[kRingBlockSamples] = {};
    for (int left = n; left > 0; left -= kRingBlockSamples) {
        if (!write_samples(zeros, std::min(left, kRingBlockSamples), kRaw, p)) return 0;
    }
    return n;
}

int DispEqualiza::stream_perform_id(int effect_id, int strength, const prebak_info* prebak,
                                    VibratorPerformer* p) {
    if (!info_) {
        QLOGE(kTagRenderer, "id:%d,actuator has not init,please wait a while", p->vib_id());
        return -1;
    }
    prebaked_pick pick;
    prebaked_status st = pick_prebaked(prebak, effect_id, static_cast<uint32_t>(strength), &pick);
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
    const int64_t new_length = scaled_length(length, *info_);
    if (new_length > static_cast<int64_t>(work_.size())) {
        QLOGE(kTagRenderer, "stream_perform_id effect length exceed max length %d",
              static_cast<int>(new_length));
        return 0;
    }
    std::vector<double> in(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        double v = static_cast<double>(pick.scale) * pick.effect.samples[i];
        in[static_cast<size_t>(i)] = std::min(std::max(v, -128.0), 127.0) * 8.0 / 128.0;
    }
    const double c = static_cast<int>(info_->values[kConfiguredF0]);
    const double w = static_cast<int>(info_->values[kWorkingF0]);
    for (int64_t i = 0; i < new_length; ++i) {
        const double pos = static_cast<double>(i) * w / c;
        const int q = std::min(static_cast<int>(pos), length - 1);
        const double t = pos - q;
        const int next = (i == new_length - 1) ? length - 1 : std::min(q + 1, length - 1);
        work_[static_cast<size_t>(i)] = (1.0 - t) * in[static_cast<size_t>(q)] + t * in[static_cast<size_t>(next)];
    }
    const int n = static_cast<int>(new_length);
    for (int off = 0; off < n; off += kRingBlockSamples) {
        if (!write_samples(work_.data() + off, std::min(n - off, kRingBlockSamples), kRaw, p))
            return 0;
    }
    return n / kSamplesPerMs + 1;
}

int DispEqualiza::render_envelope(const int env[12], VibratorPerformer* p) {
    (void)env;
    (void)p;
    return 0;
}

void DispEqualiza::convert_act(int8_t* samples, int n) {
    for (int i = 0; i < n; ++i) samples[i] = to_int8(samples[i] * 8.0 / 128.0);
}

void DispEqualiza::convert_act_equalised(int8_t* samples, int n) {
    // The equaliser runs here once the filter design is in; until then the samples pass as the
    // plain conversion passes them.
    convert_act(samples, n);
}

}  // namespace quavrel
