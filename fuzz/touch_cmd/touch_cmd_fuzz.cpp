// Command records as a driver, a socket client or the service may send them: arbitrary bytes
// (up to one 520-byte record) through thp_daemon_cmd_process against a registered parameter block
// of the sample panel. No handler may read or write beyond the record or the block.
#include "common_data.h"
#include "sample_daemon.h"
#include "thp_daemon.h"

#include <stdlib.h>

#include <cstdint>
#include <cstring>

namespace {

bool set_up() {
    static char root[] = "/tmp/touch_cmd_fuzz.XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("DEVICE_ROOT", root, 1);  // answers go nowhere real
    return set_up_sample_daemon();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    if (!ready) return 0;
    common_data record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    int forward = 0;
    thp_daemon_cmd_process(&record, &forward);
    return 0;
}
