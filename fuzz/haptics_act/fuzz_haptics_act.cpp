// libFuzzer target: an act file as the engine reads it. The header is taken from the first bytes,
// then the samples it announces (at most those present) are converted ring block by ring block
// for its format by a renderer set up for a plausible actuator (f0 170 Hz).
#include "act_data.h"
#include "device_protocol.h"
#include "renderer.h"
#include "tuning_file.h"

#include <log_capture.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Actuator {
    Actuator() {
        log_stderr_set_quiet(1);
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        constexpr double f0 = 170.0, pi = 3.141592653589793, mass = 0.002;
        double* v = info.values;
        v[0] = 1.0;
        v[quavrel::kWorkingF0] = v[quavrel::kConfiguredF0] = v[quavrel::kReferenceF0] = f0;
        v[quavrel::kOutputLimit] = 6.0 / (8.0 * 2 * pi * f0 * (0.1 + 1.0 / 8.0));
        v[quavrel::kCoilResistance] = 8.0;
        v[quavrel::kCoilInductance] = 0.0001;
        v[quavrel::kForceFactor] = 1.0;
        v[quavrel::kMovingMass] = mass;
        v[quavrel::kStiffness] = mass * (2 * pi * f0) * (2 * pi * f0);
        v[quavrel::kMechanicalDamping] = 0.1;
        for (int k = 0; k <= 200; ++k) v[quavrel::kFrequencyTable + k] = 100.0 + k;
        for (int f = 0; f < 512; ++f)
            v[quavrel::kAmplitudeLimitTable + f] = 6.0 + (f + 50) / 1000.0;
        info.valid = 1;
        if (renderer.configure(&info) != 0) __builtin_trap();
    }
    quavrel::actuator_info info;
    quavrel::DispEqualiza renderer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Actuator* actuator = new Actuator();
    quavrel::ActHead head;
    if (!quavrel::act_parse_head(data, size, &head) || size <= sizeof head) return 0;
    actuator->renderer.reset_state();
    const size_t present = std::min<size_t>(head.data_length, size - sizeof head);
    // Each block in its own buffer of exactly its size, so that a write beyond it is caught.
    for (size_t at = 0; at < present; at += quavrel::kRingBlockSamples) {
        const size_t n = std::min<size_t>(quavrel::kRingBlockSamples, present - at);
        std::vector<int8_t> block(n);
        std::memcpy(block.data(), data + sizeof head + at, n);
        if (!quavrel::act_convert_samples(&actuator->renderer, head.format, block.data(),
                                          static_cast<int>(n)))
            break;
    }
    return 0;
}
