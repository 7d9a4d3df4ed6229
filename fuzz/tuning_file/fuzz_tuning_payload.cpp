// libFuzzer target: the deciphered payload of a tuning file, parsed into the actuator's blocks.
#include "tuning_file.h"

#include <log_capture.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (log_stderr_set_quiet(1), true);
    (void)quiet;
    quavrel::tuning_blocks blocks;
    quavrel::parse_tuning_payload(data, size, blocks);
    return 0;
}
