// DispEqualiza: the drive-signal renderer of one render thread. It synthesises envelopes and
// continuous events, plays prebaked effects and silence into the stream, converts act samples,
// and passes everything through its output stage (clip, low-pass, model-filter limit, int8) to
// the ring, or to the MixController while two events overlap.
#pragma once

#include "filters.h"
#include "he_event.h"
#include "tuning_file.h"

#include <cstdint>
#include <vector>

namespace quavrel {

class VibratorPerformer;

// One point of an envelope or a continuous event.
struct env_point {
    double time_ms;
    double intensity;  // 0..1 (envelopes: percent / 100)
    double freq;       // Hz
};

// What a renderer derives from the tuning at the working f0: the resonance model, the filter
// designs and the drive pulse. Built whole on any thread, so that a render thread that is
// playing never sees its filters change; the thread takes a new one up between two commands.
struct renderer_design {
    double configured_f0 = 0, working_f0 = 0;
    double K = 0, C = 0, f_lo = 0, f_hi = 0, g_eq = 1;
    iir_design model, eq;
    std::vector<double> pulse;
    int pulse_n = 0;  // sine length of the drive pulse
};

// The design of an actuator at its working f0 as the tuning holds it now.
renderer_design design_renderer(const actuator_info& info);

// The upper frequency bound and the strength-curve coefficients of the HE conversion, from the
// tuning's frequency table (the working f0 plays no part): written into info, each field only
// when it changes, since effect calls read them on their own threads.
void note_conversion_bounds(actuator_info* info);

class DispEqualiza {
  public:
    enum write_mode {
        kFirstChunk = 0,
        kNextChunk = 1,
        kReleaseEnd = 2,
        kShortEnvelope = 3,
        kRaw = 4
    };

    // 0, 1 without tuning, 2 when the buffers cannot be allocated. Only while the thread that
    // renders with this renderer is not running; a running one takes a new design with adopt.
    int configure(actuator_info* info);
    // On the rendering thread, between two commands: the filters, the model and the drive
    // pulse of the design, and the actuator block it was made from, replace the current ones;
    // the filter states run on.
    void adopt(const renderer_design& design, actuator_info* info);
    void reset_state();

    // Output stage: n samples (±8 is full drive) to int8 into the performer's current ring
    // block, or to the mix. False when playback must stop.
    bool write_samples(double* x, int n, int mode, VibratorPerformer* p);
    int render_silence(int n, VibratorPerformer* p);
    // Prebaked effect in the stream: duration in ms, 0 when not played, -1 without tuning.
    int stream_perform_id(int effect_id, int strength, const prebak_info* prebak,
                          VibratorPerformer* p);
    // Four-point envelope {time ms, intensity, frequency}; total time in ms, 0 when not played.
    int render_envelope(const int env[12], VibratorPerformer* p);
    // Continuous event: points {time ms, strength, frequency Hz}; total time in ms, 0 when not
    // played.
    int render_continuous(const int32_t (*points)[3], int count, VibratorPerformer* p);

    void convert_act(int8_t* samples, int n);
    void convert_act_equalised(int8_t* samples, int n);

    // Phase (radians) a new envelope starts with: in step with a continuous event sounding on
    // the other render thread while mixing, else -pi/2.
    double get_cur_envelope_phase(VibratorPerformer* p);

    static int8_t to_int8(double x);
    // to_int8 of n samples.
    static void to_int8(const double* x, int8_t* out, int n);
    // Drive gain at frequency f.
    double drive_gain(double f) const;
    // Amplitude limit at frequency f.
    double amplitude_limit(double f) const;
    // Lowest amplitude limit between two frequencies.
    double lowest_limit(double f1, double f2) const;
    // Samples a time-scaled prebaked effect of length samples takes.
    int64_t scaled_samples(int length) const;
    // The configured and the working f0 of the design in use.
    double configured_f0() const { return configured_f0_; }
    double working_f0() const { return working_f0_; }

  private:
    struct segment;
    struct chunk;
    enum class pulse_outcome { none, attack_replaced, release_written, stopped };
    // The phases of one chunk of a segment, in order.
    void shape_attack(const segment& sg, int N, const chunk& c);
    void taper_release(int end_sample, int& peak_at, chunk& c);
    void equalise_chunk(bool split_at_peak, chunk& c);
    void normalise_first_chunk(int len, double& a_factor);
    pulse_outcome overdrive_pulse(segment* segs, int si, int count, chunk& c, VibratorPerformer* p);
    void limit_chunk(const segment& sg, double fstep, double lstep, double a_factor,
                     const chunk& c);
    bool to_ring(double* x, int n, int mode, VibratorPerformer* p);
    bool render_segments(segment* segs, int count, int end_sample, double start_phase,
                         VibratorPerformer* p);
    int handle_first_category(const env_point* pt, VibratorPerformer* p);
    int handle_second_category(const env_point* pt, VibratorPerformer* p);
    int handle_third_category(const env_point* pt, VibratorPerformer* p);
    int render_rise_ramp_release(const env_point* pt, int attack, bool overdrive, bool normalise,
                                 double phase, VibratorPerformer* p);
    int handle_multi_envelope(env_point* pt, int n, VibratorPerformer* p);
    int play_envelope_points(env_point pt[4], VibratorPerformer* p);
    void oscillator(int n, double a, double b, double c, double d, double e);
    void equalise(double* x, int n);
    double model_peak(const double* x, int n);

    actuator_info* info_ = nullptr;
    double configured_f0_ = 0, working_f0_ = 0;
    double K_ = 0, C_ = 0, f_lo_ = 0, f_hi_ = 0, g_eq_ = 1;
    iir_design model_, eq_;
    double fir_state_[kLowpassTaps - 1] = {};
    double model_state_[3] = {};
    double eq_state_[2] = {};
    std::vector<double> buffers_;  // work, output: 1000 doubles each
    double* out_ = nullptr;
    double* scratch_ = nullptr;
    std::vector<double> work_;  // prebaked effects
    std::vector<double> pulse_;
    int pulse_n_ = 0;
    double last_phase_ = 0;
};

// Shared by the renderer and the reference phase: the timing rules of each kind of envelope.
// A multi-point event: adjusts the times of pt[0..n-1] and marks dropped middle points.
void multi_point_timing(env_point* pt, int n, double f0, bool* dropped);
// Four points: the attack and sustain ends (and the second category's release frequency), or
// the short envelope's times and constant frequency.
void first_category_timing(env_point* pt);
void second_category_timing(env_point* pt);
void third_category_timing(env_point* pt, double f0);

}  // namespace quavrel
