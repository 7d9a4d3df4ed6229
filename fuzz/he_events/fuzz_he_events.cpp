// libFuzzer target: HE event records as a caller hands them over (the first byte picks the
// length the caller claims, within the bytes given), converted for one actuator.
#include "he_event.h"
#include "tuning_file.h"

#include <log_capture.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (log_stderr_set_quiet(1), true);
    (void)quiet;
    static const std::unique_ptr<quavrel::tuning_blocks> tuning = [] {
        auto t = std::make_unique<quavrel::tuning_blocks>();
        t->actuator.valid = 1;
        for (int k = 0; k <= 200; ++k) t->actuator.values[quavrel::kFrequencyTable + k] = 100.0 + k;
        t->actuator.hi = 150;
        t->actuator.freq_coef = 1.0;
        t->actuator.jnd_coef = 8.713339000000019;
        t->convert = {0.14, 10.0};
        return t;
    }();
    if (size < 1) return 0;
    std::vector<int> words((size - 1) / 4);
    if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
    const int length = static_cast<int>(words.size() * 4) - static_cast<int>(data[0] % 8);
    quavrel::he_block block;
    std::memset(&block, 0xFF, sizeof block);
    quavrel::convert_he_events(0, tuning.get(), &tuning->convert, words.data(), length, &block);
    quavrel::pattern_use_time(&tuning->prebak, words.data(), length);
    return 0;
}
