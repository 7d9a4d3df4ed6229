// Envelope and continuous-event synthesis: timing of the attack, sustain and release segments,
// the oscillator, shaping, equalisation and the amplitude limit.
#include "device_protocol.h"
#include "engine_log.h"
#include "filters.h"
#include "mix_controller.h"
#include "performer.h"
#include "renderer.h"

#include <algorithm>
#include <cmath>

namespace quavrel {

namespace {

// The three constants are cut to the same precision and agree with each other, so a start phase of
// -kHalfPi gives a cosine of about 3e-8, in effect silence.
constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;
constexpr double kHalfPi = 1.5707963;
constexpr int kChunk = kRingBlockSamples;

// Segments number samples from 1, so this is the last sample of a stretch ending at ms: 10 ms
// gives 240, the stretch is 1 to 240 and the next one starts at 241.
int sample_at(double ms) {
    return static_cast<int>(std::lround(ms * kSamplesPerMs));
}

}  // namespace

struct DispEqualiza::segment {
    enum shape { none, boost_from0, boost_from1, boost_third, release };
    int first = 1, last = 0;  // sample numbers, inclusive
    double f_a = 0, f_b = 0;  // frequency ramp (Hz)
    // In the attack and release this ramp stays level, because shape_attack and taper_release make
    // the rise and fall. The l_a to l_b ramp follows the intended envelope instead, from or to 0,
    // and is what limit_chunk compares with the limit.
    double a_a = 0, a_b = 0;  // amplitude ramp
    double l_a = 0, l_b = 0;  // target amplitude of the limit
    shape shaping = none;
    bool overdrive = false;  // the overdrive rule (attack and release)
    bool normalise = false;  // attack: a first chunk above full drive rescales the envelope
};

// Fills out_ with n samples: a is the frequency step per sample, b the amplitude step, c the first
// amplitude, d the first frequency and e the first phase. n must be at least 1, as out_[0] is
// written unconditionally. last_phase_ is left at the phase of the last sample, so a caller that
// continues the wave adds one more step.
void DispEqualiza::oscillator(int n, double a, double b, double c, double d, double e) {
    // The phase steps by 2 pi f_i / 24000 with f_i = d + i a, a step that itself grows by a
    // constant: cos(phase) follows from two rotations per sample, anchored on cos and sin of
    // the start phase in every chunk.
    double phase = e;
    const double g = drive_gain(d);
    double re = std::cos(e), im = std::sin(e);
    out_[0] = re * c;
    const double first_step = kTwoPi * (d + a) / 24000.0, grow = kTwoPi * a / 24000.0;
    double sr = std::cos(first_step), si = std::sin(first_step);
    const double gr = std::cos(grow), gi = std::sin(grow);
    for (int i = 1; i < n; ++i) {
        const double f = d + i * a;
        // The phase is also summed directly, apart from the rotations, so the next chunk takes a
        // fresh cosine and sine from it and rounding in the rotations does not build up beyond one
        // chunk.
        phase += kTwoPi * f / 24000.0;
        const double nr = re * sr - im * si;
        im = re * si + im * sr;
        re = nr;
        const double tr = sr * gr - si * gi;
        si = sr * gi + si * gr;
        sr = tr;
        out_[i] = re * (c + i * b);
    }
    last_phase_ = phase;
    if (a == 0.0) {
        for (int i = 0; i < n; ++i) out_[i] *= g;
    } else {
        // A frequency ramp: the drive gain at every sample's frequency, two samples at a time.
        const double* v = info_->values;
        // Between f_lo_ and f_hi_ the gain is the flat output limit; outside it follows the mass,
        // stiffness and damping terms. A zero coil resistance or a zero denominator also falls
        // back to the limit, which avoids a division by zero.
        const double lo = f_lo_, hi = f_hi_, limit = v[kOutputLimit], m = v[kMovingMass];
        const bool usable = v[kCoilResistance] != 0.0;
        const double scale = usable ? 8.0 * v[kForceFactor] / v[kCoilResistance] : 0.0;
        const double K = K_, C = C_;
        const double2 limit2 = {limit, limit}, zero2 = {0.0, 0.0};
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            const double2 index = {static_cast<double>(i), static_cast<double>(i + 1)};
            const double2 f = d + index * a;
            const double2 w = kTwoPi * f;
            const double2 k = K - w * w * m;
            const double2 wc = w * C;
            const double2 q = k * k + wc * wc;
            const double2 outside = usable ? (q > zero2 ? scale / sqrt2(q) : limit2) : limit2;
            store2(out_ + i, load2(out_ + i) * ((f < lo) | (f > hi) ? outside : limit2));
        }
        // An odd n leaves one sample over, such as the last of 241. It uses the same formula as
        // the pairs above, so the two loops must change together.
        for (; i < n; ++i) {
            const double f = d + i * a;
            const double w = kTwoPi * f;
            const double k = K - w * w * m;
            const double q = k * k + (w * C) * (w * C);
            const double outside = usable && q > 0.0 ? scale / std::sqrt(q) : limit;
            out_[i] *= (f < lo || f > hi) ? outside : limit;
        }
    }
}

// One chunk of a segment on its way through the phases.
struct DispEqualiza::chunk {
    int s = 0;                // sample number of its first sample
    int len = 0;              // at most one block
    int k0 = 0;               // offset of its first sample in the segment
    double f = 0;             // frequency at its first sample
    int peak_index = -1;      // first release chunk: the peak the decay starts after
    double saved_eq[2] = {};  // equaliser state at that peak
};

// Attack boost: raises the start of the attack and lets it settle to the envelope.
void DispEqualiza::shape_attack(const segment& sg, int N, const chunk& c) {
    // The factor grows from about 0 to 1 over the N samples of the attack: with base 0 it is 0 at
    // k = 0, about 0.70 at k = N/2 and would reach 1 at k = N. Counting k from the segment start,
    // not the chunk start, keeps the curve unbroken across chunks.
    if (sg.shaping == segment::boost_from0 || sg.shaping == segment::boost_from1) {
        const int base = sg.shaping == segment::boost_from0 ? 0 : 1;
        for (int i = 0; i < c.len; ++i) {
            const double k = c.k0 + i + base;
            out_[i] *= 1.0 + ((k - N) / N) * std::exp(-k / N);
        }
    } else if (sg.shaping == segment::boost_third && N > 1) {
        // Here k runs from 1 to N and the factor is exactly 0 at the first sample and exactly 1 at
        // the last. The division by N - 1 is why a one-sample attack is left unshaped.
        for (int i = 0; i < c.len; ++i) {
            const double k = c.k0 + i + 1;
            out_[i] *= 1.0 + ((k - N) / (N - 1)) * std::exp(-(k - 1) / (N - 1));
        }
    }
}

// Release taper: from the first peak at or after the release's 11th sample, the samples decay
// to 0 at the envelope's last sample.
void DispEqualiza::taper_release(int end_sample, int& peak_at, chunk& c) {
    // The peak is searched once, in the first release chunk; the caller keeps peak_at for the
    // later chunks. A chunk of ten samples or fewer takes its last sample as the peak, so the
    // decay then starts with the next chunk, if there is one.
    if (peak_at < 0) {
        c.peak_index = c.len > 10 ? 10 + first_peak(out_ + 10, c.len - 10) : c.len - 1;
        peak_at = c.s + c.peak_index;
    }
    // U is the decay length. Just after the peak the factor is close to 1, halfway it is about
    // 0.21 and at end_sample it is 0, so the wave leaves the peak without a jump and ends in
    // silence.
    const double U = static_cast<double>(end_sample - peak_at);
    for (int i = 0; i < c.len; ++i) {
        const int J = c.s + i;
        if (J <= peak_at) continue;
        out_[i] *= U > 0 ? (1.0 + std::cos(kPi + ((J - end_sample) / U) *
                                                         std::exp(-(J - peak_at) / U) * kPi)) /
                                   2.0
                         : 0.0;
    }
}

// Equaliser; the first release chunk of an overdriven envelope keeps its state at the peak.
void DispEqualiza::equalise_chunk(bool split_at_peak, chunk& c) {
    c.saved_eq[0] = eq_state_[0];
    c.saved_eq[1] = eq_state_[1];
    if (split_at_peak && c.peak_index >= 0 && c.peak_index + 1 < c.len) {
        // scratch_ keeps the samples as they were before equalising, because overdrive_pulse
        // starts its replacement decay from the raw sample after the peak. Equalising in two parts
        // lets the filter state be saved exactly at the peak.
        std::copy(out_, out_ + c.len, scratch_);
        equalise(out_, c.peak_index + 1);
        std::copy(std::begin(eq_state_), std::end(eq_state_), c.saved_eq);
        equalise(out_ + c.peak_index + 1, c.len - c.peak_index - 1);
    } else {
        equalise(out_, c.len);
    }
}

// A first attack chunk above full drive scales itself, the equaliser state and the rest of the
// envelope down to full drive.
void DispEqualiza::normalise_first_chunk(int len, double& a_factor) {
    double peak = 0.0;
    for (int i = 0; i < len; ++i) peak = std::max(peak, std::fabs(out_[i]));
    // A peak of 10 gives a factor of 0.8. The filter state is scaled with the samples so that the
    // next chunk joins at the same level, and a_factor carries the reduction to the later
    // amplitudes and limit targets.
    if (peak > 8.0) {
        a_factor = 8.0 / peak;
        for (int i = 0; i < len; ++i) out_[i] *= a_factor;
        for (double& st : eq_state_) st *= a_factor;
    }
}

// Overdrive rule: when the chunk's samples above full drive are, in their mean square, above 9,
// the drive pulse replaces the attack (the segment ends after it) or the decay after the release
// peak (the envelope ends after it). Written here without the limit.
DispEqualiza::pulse_outcome DispEqualiza::overdrive_pulse(segment* segs, int si, int count,
                                                          chunk& c, VibratorPerformer* p) {
    segment& sg = segs[si];
    const bool attack = si == 0;
    const bool release = si == count - 1;
    // peak_index is set only in the first release chunk, so the rule is tried at most once in the
    // attack and once in the release. Later chunks fall through to the normal limit and write.
    const bool first_of_segment = c.k0 == 0 || (release && c.peak_index >= 0);
    if (!sg.overdrive || !first_of_segment || !(attack || release) || pulse_n_ <= 0)
        return pulse_outcome::none;
    int over = 0;
    double sum = 0.0;
    for (int i = 0; i < c.len; ++i) {
        // Only samples above 8 enter the root mean square. Samples of 8.5 and 10 give about 9.28
        // and trigger the pulse; 8.5 and 9 give about 8.75 and do not.
        if (std::fabs(out_[i]) > 8.0) {
            ++over;
            sum += out_[i] * out_[i];
        }
    }
    const double last = pulse_[static_cast<size_t>(pulse_n_ - 1)];
    if (over == 0 || std::sqrt(sum / over) <= 9.0 || std::fabs(last) <= 1e-12)
        return pulse_outcome::none;
    const int np = std::min(pulse_n_, kChunk);
    if (attack) {
        // The pulse is scaled by its last value, so with pulse_n_ up to one block it ends on the
        // level at which the next segment begins. The filter state is cleared because the pulse
        // starts the envelope anew, and the samples already equalised are thrown away.
        const double target = sg.a_a * drive_gain(sg.f_b);
        for (int j = 0; j < np; ++j) out_[j] = pulse_[static_cast<size_t>(j)] * target / last;
        eq_state_[0] = eq_state_[1] = 0.0;
        equalise(out_, np);
        if (!write_samples(out_, np, kFirstChunk, p)) return pulse_outcome::stopped;
        // The attack ends after the pulse; the next segment starts there.
        if (si + 1 < count) segs[si + 1].first = sg.first + np;
        // Shortening the attack makes render_segments start the next segment right after the
        // pulse. With a pulse of 100 samples and an attack planned as 1 to 240, the next segment
        // starts at 101 and stretches to its own planned end.
        sg.last = sg.first + np - 1;
        return pulse_outcome::attack_replaced;
    }
    if (c.peak_index < 0 || c.peak_index + 1 >= c.len) return pulse_outcome::none;
    const double v = scratch_[c.peak_index + 1];
    // The decay must fit in the block after the peak: a peak at index 800 leaves 199 samples, even
    // when the pulse is longer.
    const int room = std::min(np, kChunk - (c.peak_index + 1));
    double* y = out_ + c.peak_index + 1;
    // The fade is 1 at j = 0 and falls towards 0 at j = np. The pulse is read from index np - 1
    // onwards, so with pulse_n_ up to one block the first value is v itself and the decay
    // continues from the peak.
    for (int j = 0; j < room; ++j) {
        const double fade = (1.0 + std::cos(((static_cast<double>(j) - np) / np) *
                                                    std::exp(-static_cast<double>(j) / np) * kPi +
                                            kPi)) /
                            2.0;
        y[j] = v * pulse_[static_cast<size_t>(np - 1 + j)] / last * fade;
    }
    // equalise_chunk has already run the filter over the samples being replaced, so its state goes
    // back to the peak before the new decay is equalised.
    eq_state_[0] = c.saved_eq[0];
    eq_state_[1] = c.saved_eq[1];
    equalise(y, room);
    return write_samples(out_, c.peak_index + 1 + room, kReleaseEnd, p)
                   ? pulse_outcome::release_written
                   : pulse_outcome::stopped;
}

// Amplitude limit along the segment's target ramp (skipped when no target in the chunk reaches
// the lowest limit of its frequencies).
void DispEqualiza::limit_chunk(const segment& sg, double fstep, double lstep, double a_factor,
                               const chunk& c) {
    // The target is a straight ramp, so its largest value in the chunk lies at one of its two
    // ends. Comparing that with the lowest limit can spare the limit calculation for every sample.
    const double a_end = (sg.l_a + (c.k0 + c.len - 1) * lstep) * a_factor;
    const double a_max = std::max((sg.l_a + c.k0 * lstep) * a_factor, a_end);
    if (a_max <= lowest_limit(c.f, c.f + (c.len - 1) * fstep)) return;
    for (int i = 0; i < c.len; ++i) {
        const double A = (sg.l_a + (c.k0 + i) * lstep) * a_factor;
        const double lim = amplitude_limit(c.f + i * fstep);
        // The gain comes from the target, not from the sample's own height: a target of 0.8
        // against a limit of 0.6 multiplies the sample by 0.75.
        if (A > lim && A > 0.0) out_[i] *= lim / A;
    }
}

// Renders the segments in order, the first as attack and the last as release, and hands each chunk
// to write_samples before making the next. False means a write was refused and playback must end;
// true also covers a release that the pulse finished early.
bool DispEqualiza::render_segments(segment* segs, int count, int end_sample, double start_phase,
                                   VibratorPerformer* p) {
    double a_factor = 1.0;
    bool first_chunk = true;
    bool phase_zero = false;
    for (int si = 0; si < count; ++si) {
        segment& sg = segs[si];
        const bool attack = si == 0;
        const bool release = si == count - 1;
        // A segment starts after the previous one's last sample, so rounding or a long pulse
        // cannot make neighbours overlap. One left without samples is skipped, which also keeps N
        // from being zero below.
        if (si > 0) sg.first = std::max(sg.first, segs[si - 1].last + 1);
        sg.last = std::min(sg.last, end_sample);
        if (sg.last < sg.first) continue;
        const int N = sg.last - sg.first + 1;
        // The steps divide by N, not N - 1, so a segment stops one step short of its end value and
        // the next begins on it. From 100 to 200 Hz in 240 samples, the last sample is at about
        // 199.6 Hz.
        const double fstep = (sg.f_b - sg.f_a) / N;
        const double astep = (sg.a_b - sg.a_a) / N;
        const double lstep = (sg.l_b - sg.l_a) / N;
        int peak_at = -1;  // release: sample number of the peak the decay starts after
        for (int s = sg.first; s <= sg.last;) {
            chunk c;
            c.s = s;
            c.len = std::min(kChunk, sg.last - s + 1);
            c.k0 = s - sg.first;
            c.f = sg.f_a + c.k0 * fstep;
            // The attack's first chunk is made at full amplitude because normalise_first_chunk
            // measures it to find a_factor; every later chunk applies the factor when it is
            // generated.
            const double amp_scale = (attack && c.k0 == 0) ? 1.0 : a_factor;
            // last_phase_ belongs to a sample already written, so one step is added to avoid
            // repeating it. After an attack pulse the cosine starts at phase 0, its crest, to meet
            // the end of the pulse.
            const double phase = first_chunk  ? start_phase
                                 : phase_zero ? 0.0
                                              : last_phase_ + kTwoPi * c.f / 24000.0;
            phase_zero = false;
            oscillator(c.len, fstep, astep * amp_scale, (sg.a_a + c.k0 * astep) * amp_scale, c.f,
                       phase);

            // The order matters: shaping works on the raw wave, the equaliser filters the shaped
            // wave, and normalising and the overdrive test look at the equalised samples. The
            // limit comes last, so a replacement pulse is written without it.
            shape_attack(sg, N, c);
            if (sg.shaping == segment::release) taper_release(end_sample, peak_at, c);
            equalise_chunk(sg.overdrive && release, c);
            if (attack && c.k0 == 0 && sg.normalise) normalise_first_chunk(c.len, a_factor);
            const pulse_outcome pulse = overdrive_pulse(segs, si, count, c, p);
            if (pulse == pulse_outcome::stopped) return false;
            if (pulse == pulse_outcome::release_written) return true;
            if (pulse == pulse_outcome::attack_replaced) {
                first_chunk = false;
                phase_zero = true;
                break;
            }
            limit_chunk(sg, fstep, lstep, a_factor, c);

            const bool last_chunk = s + c.len > sg.last;
            const int mode = (attack && c.k0 == 0)     ? kFirstChunk
                             : (release && last_chunk) ? kReleaseEnd
                                                       : kNextChunk;
            if (!write_samples(out_, c.len, mode, p)) return false;
            first_chunk = false;
            s += c.len;
        }
    }
    return true;
}

// Plays a very short envelope, 3 to 17 ms when called from play_envelope_points, in a single
// block. The points' own frequencies are ignored and the two intensities averaged. Returns the
// length in ms, or 0 when the write was stopped.
int DispEqualiza::handle_first_category(const env_point* pt, VibratorPerformer* p) {
    const double T = pt[3].time_ms;
    // Two whole periods fill the envelope: 10 ms gives 200 Hz. At 3 ms this is about 667 Hz; the
    // oscillator uses that value, while the amplitude limit is looked up at the clamped 500 Hz.
    const double d = 2000.0 / T;
    const double dl = std::clamp(d, 50.0, 500.0);
    double A = (pt[1].intensity + pt[2].intensity) / 2.0;
    const double phase = get_cur_envelope_phase(p);
    QLOGD(kTagRenderer, "handle_first_category get_cur_envelope_phase: %lf !", phase);
    // For T = 10 the attack has 72 samples, the sustain 24 and the release 144, 240 in all. Even
    // 17 ms needs just 408 samples, well inside one block.
    const int Na = sample_at((T - 1) / 3);
    const int sustain_end = std::max(Na, sample_at((T - 1) / 3 + 1) - 1);
    const int total = std::min(sample_at(T), kChunk);
    if (total <= 0) return 0;
    oscillator(total, 0.0, 0.0, 1.0, d, phase);
    double x[kChunk];
    std::copy(out_, out_ + total, x);
    const double lim = amplitude_limit(dl);
    // Attack.
    const int na = std::min(Na, total);
    for (int k = 0; k < na; ++k)
        x[k] *= A * (1.0 +
                     ((static_cast<double>(k) - Na) / Na) * std::exp(-static_cast<double>(k) / Na));
    equalise(x, na);
    double peak = 0.0;
    for (int k = 0; k < na; ++k) peak = std::max(peak, std::fabs(x[k]));
    // Scaling A as well as the attack samples and filter state keeps the sustain and release,
    // computed below, at the reduced level.
    if (peak > 8.0) {
        const double factor = 8.0 / peak;
        for (int k = 0; k < na; ++k) x[k] *= factor;
        for (double& st : eq_state_) st *= factor;
        A *= factor;
    }
    for (int k = 0; k < na; ++k) {
        const double Ak = A * k / Na;
        if (Ak > lim && Ak > 0.0) x[k] *= lim / Ak;
    }
    // Sustain.
    const int ns_end = std::min(sustain_end + 1, total);
    for (int k = na; k < ns_end; ++k) x[k] *= A;
    if (ns_end > na) equalise(x + na, ns_end - na);
    if (A > lim && A > 0.0)
        for (int k = na; k < ns_end; ++k) x[k] *= lim / A;
    // Release.
    const int R = total - ns_end;
    // The release factor is 1 at k = 0 and approaches 0 at k = R. Each part is equalised before
    // its limit is applied, in time order, because the filter state runs on from one part to the
    // next.
    for (int k = 0; k < R; ++k) {
        const double kk = k;
        x[ns_end + k] *= A * (1.0 + std::cos(kPi - ((kk - R) / R) * std::exp(-kk / R) * kPi)) / 2.0;
    }
    if (R > 0) equalise(x + ns_end, R);
    for (int k = 0; k < R; ++k) {
        const double Ak = A - A * k / R;
        if (Ak > lim && Ak > 0.0) x[ns_end + k] *= lim / Ak;
    }
    if (!write_samples(x, total, kShortEnvelope, p)) return 0;
    return static_cast<int>(T);
}

// Moves the attack end and release start of a short envelope in place. The release first gets at
// least 6 ms or three quarters of the slower period plus 1 ms; the attack takes what the requested
// sustain leaves and is then raised towards 6 ms while more than 1 ms of sustain remains.
void second_category_timing(env_point* pt) {
    const double T = pt[3].time_ms, t1 = pt[1].time_ms, t2 = pt[2].time_ms;
    const double f1 = pt[1].freq, f2 = pt[2].freq;
    double f3 = pt[3].freq;
    const int q1 = 1000 / static_cast<int>(f1), q2 = 1000 / static_cast<int>(f2);
    double g = T - std::max(std::max(0.75 * std::max(q1, q2), 5.0) + 1.0, T - t2);
    double h = std::max(g - (t2 - t1), 1.0);
    while (h < 6 && g - h > 1) h += 1;
    if (g - h > 1) {
        bool lowered = false;
        // Lengthens the release until it exceeds two periods, taking time from the sustain. With T
        // = 30, times 5 and 20 and 200 Hz throughout, h becomes 6 and g starts at 20; a 10 ms
        // release still equals two periods, so g drops to 19. The first step also sets the end
        // frequency to f2, which changes the bound.
        while (g - h > 1 && T - g <= (lowered ? 2000.0 / f2 : std::max(2000.0 / f2, 2000.0 / f3))) {
            g -= 1;
            if (!lowered) f3 = f2;
            lowered = true;
        }
    }
    pt[1].time_ms = h;
    pt[2].time_ms = g;
    pt[3].freq = f3;
}

// Gives the attack at least one and a half periods of f0, e, and the sustain at least m + 1 ms, m
// being three quarters of the slower period. Lengthening the attack moves the release start by the
// same amount, so the requested sustain is kept where it fits.
void third_category_timing(env_point* pt, double f0) {
    const double T = pt[3].time_ms, t1 = pt[1].time_ms, t2 = pt[2].time_ms;
    const double e = 1500.0 / f0;
    const double m = std::max(750.0 / pt[1].freq, 750.0 / pt[2].freq);
    const double a = std::max(e, t1);
    double s = t1 < e ? e + t2 - t1 : t2;
    double attack = a;
    if (s - a < m + 1) s = a + m + 1;
    // The release keeps at least e + m ms. With f0 and both frequencies at 150 Hz, T = 100 and
    // times 4 and 90, e is 10 and m is 5; the release start moves to 96, then back to L = 85, and
    // the attack stays at 10.
    const double L = T - e - m;
    if (s > L) {
        attack = std::max(e, a + L - s);
        s = L;
    }
    pt[1].time_ms = attack;
    pt[2].time_ms = s;
}

// Repeats the timing that handle_first_category builds for itself, so that get_cur_envelope_phase
// can follow such an event: T = 10 gives times 0, 3, 4 and 10 at 200 Hz. The two must change
// together.
void first_category_timing(env_point* pt) {
    const double T = pt[3].time_ms;
    const double third = (T - 1) / 3.0;
    const double times[4] = {0.0, third, third + 1, T};
    for (int i = 0; i < 4; ++i) {
        pt[i].time_ms = times[i];
        pt[i].freq = 2000.0 / T;
    }
}

// Rise to the first intensity, ramp to the second, release to silence: the segments shared by
// the second and third categories, which differ in their attack and the overdrive rule.
int DispEqualiza::render_rise_ramp_release(const env_point* pt, int attack, bool overdrive,
                                           bool normalise, double phase, VibratorPerformer* p) {
    const double I1 = pt[1].intensity, I2 = pt[2].intensity;
    const double T = pt[3].time_ms;
    segment segs[3];
    segs[0] = {1,
               sample_at(pt[1].time_ms),
               pt[0].freq,
               pt[1].freq,
               I1,
               I1,
               0.0,
               I1,
               static_cast<segment::shape>(attack),
               overdrive,
               normalise};
    segs[1] = {segs[0].last + 1,
               sample_at(pt[2].time_ms),
               pt[1].freq,
               pt[2].freq,
               I1,
               I2,
               I1,
               I2,
               segment::none,
               false,
               false};
    segs[2] = {segs[1].last + 1, sample_at(T), pt[2].freq, pt[3].freq, I2, I2, I2, 0.0,
               segment::release, overdrive,    false};
    return render_segments(segs, 3, sample_at(T), phase, p) ? static_cast<int>(T) : 0;
}

int DispEqualiza::handle_second_category(const env_point* given, VibratorPerformer* p) {
    env_point pt[4] = {given[0], given[1], given[2], given[3]};
    second_category_timing(pt);
    const double phase = get_cur_envelope_phase(p);
    QLOGD(kTagRenderer, "handle_second_category get_cur_envelope_phase: %lf !", phase);
    // This category scales down a first chunk that is too strong instead of using the drive pulse;
    // the third category does the reverse. The timing works on a copy, so the caller's points stay
    // as given.
    return render_rise_ramp_release(pt, segment::boost_from1, false, true, phase, p);
}

int DispEqualiza::handle_third_category(const env_point* given, VibratorPerformer* p) {
    env_point pt[4] = {given[0], given[1], given[2], given[3]};
    third_category_timing(pt, working_f0());
    const double phase = get_cur_envelope_phase(p);
    QLOGD(kTagRenderer, "handle_third_category get_cur_envelope_phase: %lf !", phase);
    return render_rise_ramp_release(pt, segment::boost_third, true, false, phase, p);
}

// Applies the third category's timing to an envelope of five points or more, with pt[n - 2] as the
// release start, and marks the points between that no longer fit. With fewer points or no positive
// f0 the times stay untouched and nothing is dropped.
void multi_point_timing(env_point* pt, int n, double f0, bool* dropped) {
    for (int i = 0; i < n; ++i) dropped[i] = false;
    if (n < 5 || !(f0 > 0.0)) return;
    const double e = 1500.0 / f0;
    if (pt[1].time_ms < e) {
        // The release start moves before pt[1] is overwritten, since the shift is measured from
        // the attack's old end.
        pt[n - 2].time_ms += e - pt[1].time_ms;
        pt[1].time_ms = e;
    }
    const double m = std::max(750.0 / pt[1].freq, 750.0 / pt[n - 2].freq);
    if (pt[n - 2].time_ms - pt[1].time_ms < m + 1) pt[n - 2].time_ms = pt[1].time_ms + m + 1;
    const double L = pt[n - 1].time_ms - e - m;
    if (pt[n - 2].time_ms > L) {
        pt[1].time_ms = std::max(e, L + pt[1].time_ms - pt[n - 2].time_ms);
        pt[n - 2].time_ms = L;
    }
    // A dropped point becomes a copy of its predecessor, so the next one is compared with, and
    // ramps from, the last point kept. If the attack now ends at 10 ms, a point at 6 ms is dropped
    // and one at 20 ms ramps directly from the attack.
    for (int i = 2; i <= n - 3; ++i) {
        if (pt[i].time_ms < pt[1].time_ms || pt[i].time_ms < pt[i - 1].time_ms ||
            pt[i].time_ms > pt[n - 2].time_ms) {
            dropped[i] = true;
            pt[i] = pt[i - 1];
        }
    }
}

// Changes pt in place and expects 5 to 16 points, which render_continuous ensures. The segments
// are the attack, one for each kept point up to pt[n - 2], and the release, at most n - 1, so the
// array of 16 is enough.
int DispEqualiza::handle_multi_envelope(env_point* pt, int n, VibratorPerformer* p) {
    bool dropped[16];
    multi_point_timing(pt, n, working_f0(), dropped);
    const double phase = get_cur_envelope_phase(p);
    QLOGD(kTagRenderer, "handle_multi_envelope get_cur_envelope_phase: %lf!", phase);
    segment segs[16];
    int count = 0;
    const double I1 = pt[1].intensity;
    segs[count++] = {1,  sample_at(pt[1].time_ms), pt[0].freq, pt[1].freq, I1, I1, 0.0,
                     I1, segment::boost_third,     true,       false};
    for (int i = 2; i <= n - 2; ++i) {
        if (dropped[i]) continue;
        segs[count] = {segs[count - 1].last + 1,
                       sample_at(pt[i].time_ms),
                       pt[i - 1].freq,
                       pt[i].freq,
                       pt[i - 1].intensity,
                       pt[i].intensity,
                       pt[i - 1].intensity,
                       pt[i].intensity,
                       segment::none,
                       false,
                       false};
        ++count;
    }
    const double In = pt[n - 2].intensity;
    const int end = sample_at(pt[n - 1].time_ms);
    segs[count++] = {sample_at(pt[n - 2].time_ms) + 1,
                     end,
                     pt[n - 2].freq,
                     pt[n - 1].freq,
                     In,
                     In,
                     In,
                     0.0,
                     segment::release,
                     true,
                     false};
    return render_segments(segs, count, end, phase, p) ? static_cast<int>(pt[n - 1].time_ms) : 0;
}

// Chooses the category by length, testing the shortest first because the ranges overlap. With f0 =
// 150 the third begins at 3000 / 150 + 16 = 36 ms, so 10 ms takes the first, 30 ms the second and
// 40 ms the third. Lengths of 2 ms or less play nothing and return 0.
int DispEqualiza::play_envelope_points(env_point pt[4], VibratorPerformer* p) {
    const double f0 = working_f0();
    const double T = pt[3].time_ms;
    if (T >= 3 && T <= 17) return handle_first_category(pt, p);
    if (T > 2 && T < 3000.0 / f0 + 16) return handle_second_category(pt, p);
    if (T >= 3000.0 / f0 + 16) return handle_third_category(pt, p);
    return 0;
}

namespace {

double map_frequency(double f, double f0) {
    // Zero stands for the working f0 cut to whole Hz, so 152.7 becomes 152, and it is not clamped.
    // Other values are held between 50 and 500 Hz, which also keeps the timing functions from
    // dividing by zero.
    if (f == 0) return static_cast<int>(f0);
    return std::clamp(f, 50.0, 500.0);
}

}  // namespace

int DispEqualiza::render_envelope(const int env[12], VibratorPerformer* p) {
    if (!info_) {
        QLOGE(kTagRenderer, "id:%d,actuator has not init,please wait a while", p->vib_id());
        return 0;
    }
    if (!env) {
        QLOGE(kTagRenderer, "null parameter, buf or callback!");
        return 0;
    }
    reset_state();
    env_point pt[4];
    int64_t previous = INT64_MIN;
    for (int i = 0; i < 4; ++i) {
        const int64_t t = env[3 * i];
        // Equal times are accepted; only a step backwards ends the call, with nothing written. The
        // outer points are silent whatever intensity they carry, and an inner 60 becomes 0.6.
        if (t < previous) {
            QLOGE(kTagRenderer, "envelope time decreasing at point %d", i);
            return 0;
        }
        previous = t;
        pt[i].time_ms = static_cast<double>(t);
        pt[i].intensity = (i == 0 || i == 3) ? 0.0 : std::clamp(env[3 * i + 1], 0, 100) / 100.0;
        pt[i].freq = map_frequency(env[3 * i + 2], working_f0());
    }
    return play_envelope_points(pt, p);
}

int DispEqualiza::render_continuous(const int32_t (*points)[3], int count, VibratorPerformer* p) {
    if (!info_) {
        QLOGE(kTagRenderer, "id:%d,actuator has not init,please wait a while", p->vib_id());
        return 0;
    }
    if (!points) {
        QLOGE(kTagRenderer, "null parameter, buf or callback!");
        return 0;
    }
    if (count < 4 || count > 16) return 0;
    env_point pt[16];
    for (int i = 0; i < count; ++i) {
        pt[i].time_ms = points[i][0];
        pt[i].intensity = std::clamp(points[i][1], 0, 100) / 100.0;
        pt[i].freq = map_frequency(points[i][2], working_f0());
    }
    pt[0].intensity = 0.0;
    pt[count - 1].intensity = 0.0;
    // An event too short for the multi-point timing is reduced to its first two and last two
    // points: six points over 30 ms at f0 = 150 play as points 0, 1, 4 and 5. Only this path
    // rejects decreasing times; the other drops inner points that are out of order.
    if (count == 4 || pt[count - 1].time_ms < 3000.0 / working_f0() + 16) {
        env_point four[4] = {pt[0], pt[1], pt[count - 2], pt[count - 1]};
        reset_state();
        for (int i = 1; i < 4; ++i) {
            if (four[i].time_ms < four[i - 1].time_ms) {
                QLOGE(kTagRenderer, "envelope time decreasing at point %d", i);
                return 0;
            }
        }
        return play_envelope_points(four, p);
    }
    reset_state();
    return handle_multi_envelope(pt, count, p);
}

// Finds the start phase for a new envelope. Outside mixing it is -kHalfPi, where the cosine starts
// from zero. While mixing it is the phase reached, at the current position, by the first
// continuous event in the block that covers it, so the new wave continues in step with that event.
double DispEqualiza::get_cur_envelope_phase(VibratorPerformer* p) {
    MixController& mix = p->mix();
    if (!mix.mixing()) return -kHalfPi;
    const he_block* block = mix.mixing_block();
    if (!block) return -kHalfPi;
    const int cur = mix.position_ms();
    const double f0 = working_f0();
    for (int index = 0; index < kHeBlockEvents; ++index) {
        const he_internal_event& e = block->events[index];
        if (e.kind == kKindTransient) continue;
        if (e.kind != kKindContinuous) break;
        const int n = e.point_count;
        if (n < 4 || n > 16) continue;
        const int T = e.points[n - 1][0];
        if (cur < e.time_ms || cur > e.time_ms + T) continue;
        QLOGD(kTagRenderer, "get_cur_envelope_phase refer the phase of %d continuous event!",
              index);
        QLOGD(kTagRenderer, "calc_reference_phase cur_time: %d, relative_ms: %d!", cur,
              cur - e.time_ms);
        env_point pt[16];
        bool dropped[16] = {};
        int count = n;
        for (int i = 0; i < n; ++i) {
            pt[i].time_ms = e.points[i][0];
            pt[i].intensity = 0;
            pt[i].freq = map_frequency(e.points[i][2], f0);
        }
        if (n == 4 || T < 3000.0 / f0 + 16) {
            // The reduction and the choice of timing repeat those of render_continuous and
            // play_envelope_points. If they differed, the phase would be computed for other times
            // than the event is played with.
            env_point four[4] = {pt[0], pt[1], pt[n - 2], pt[n - 1]};
            std::copy(four, four + 4, pt);
            count = 4;
            // The timing of the category the event is played with.
            if (T >= 3 && T <= 17) {
                first_category_timing(pt);
            } else if (T > 2 && T < 3000.0 / f0 + 16) {
                second_category_timing(pt);
            } else if (T > 2) {
                third_category_timing(pt, f0);
            }
        } else {
            multi_point_timing(pt, n, f0, dropped);
        }
        const double t = (cur - e.time_ms) / 1000.0;
        double phase = -kHalfPi;
        int prev = 0;
        for (int i = 1; i < count; ++i) {
            if (dropped[i]) continue;
            const double ta = pt[prev].time_ms / 1000.0, tb = pt[i].time_ms / 1000.0;
            const double fa = pt[prev].freq, fb = pt[i].freq;
            prev = i;
            if (tb <= ta) continue;
            const double slope = (fb - fa) / (tb - ta);
            const double until = std::min(t, tb) - ta;
            if (until <= 0) break;
            // Adds the cycles of a linear frequency ramp, its integral over time in seconds.
            // Halfway through a 10 ms ramp from 100 to 200 Hz, 5 ms give 0.5 + 0.125 = 0.625
            // cycles. Dropped points were skipped, so the ramp runs between kept ones.
            phase += kTwoPi * (fa * until + 0.5 * slope * until * until);
            if (t <= tb) break;
        }
        return std::isnan(phase) ? -kHalfPi : phase;
    }
    // Mixing without a continuous event at this position starts the cosine at its crest, unlike
    // the -kHalfPi used when nothing is mixed.
    return 0.0;
}

}  // namespace quavrel
