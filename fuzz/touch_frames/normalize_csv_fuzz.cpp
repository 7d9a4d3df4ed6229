// The panel-normalisation CSV of layout B: any text, parsed into the K table of a panel of the
// daemon's size (18 x 40, 4 frequencies).
#include "frame_data.h"
#include "thp_log.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (thp_hal_log_set_level(-1), true);
    (void)quiet;
    constexpr int kRows = 18, kColumns = 40, kFreqs = 4;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Exactly the table's size, so that a write beyond it is caught.
    std::vector<int32_t> k(static_cast<size_t>(kRows) * kColumns * kFreqs);
    thp_parse_normalize_file(text.c_str(), k.data(), kRows, kColumns, kFreqs);
    return 0;
}
