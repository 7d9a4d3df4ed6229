// DispEqualiza: the drive-signal renderer of one render thread. This build carries its output
// stage, silence, prebaked effects in the stream and the act conversions; the synthesis of
// envelopes and continuous events, the equaliser and the model-filter limit come with the
// filter design.
#pragma once

#include "tuning_file.h"

#include <cstdint>
#include <vector>

namespace quavrel {

class VibratorPerformer;

class DispEqualiza {
public:
    enum write_mode { kFirstChunk = 0, kNextChunk = 1, kReleaseEnd = 2, kShortEnvelope = 3, kRaw = 4 };

    // 0, 1 without tuning, 2 when the buffers cannot be allocated.
    int configure(actuator_info* info);
    void reset_state();

    // Output stage: converts n samples (±8 is full drive) to int8 into the performer's current
    // ring block and hands it over. False when playback must stop.
    bool write_samples(double* x, int n, int mode, VibratorPerformer* p);
    int render_silence(int n, VibratorPerformer* p);
    // Prebaked effect in the stream: duration in ms, 0 when not played, -1 without tuning.
    int stream_perform_id(int effect_id, int strength, const prebak_info* prebak,
                          VibratorPerformer* p);
    // Four-point envelope {time ms, intensity, frequency}; total time in ms, 0 when not played.
    int render_envelope(const int env[12], VibratorPerformer* p);

    void convert_act(int8_t* samples, int n);
    void convert_act_equalised(int8_t* samples, int n);

    static int8_t to_int8(double x);

private:
    actuator_info* info_ = nullptr;
    std::vector<double> work_;  // prebaked effects and silence
};

}  // namespace quavrel
