// libFuzzer target: a looper post as a caller hands it over (the first byte picks how many of
// the given ints the caller claims, so lengths shorter than the data are tried too), parsed as
// an HE post and as a pattern-list post, and each parsed pattern expanded into HE records.
#include "looper.h"

#include <log_capture.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (log_stderr_set_quiet(1), true);
    (void)quiet;
    if (size < 1) return 0;
    std::vector<int> words((size - 1) / 4);
    if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
    const int length = static_cast<int>(words.size()) - static_cast<int>(data[0] % 4);
    if (words.empty()) return 0;
    std::vector<int> he = quavrel::parse_he_post(words.data(), length);
    (void)he;
    quavrel::pattern_list list;
    words[0] = 2;
    if (quavrel::parse_pattern_list_post(words.data(), length, list)) {
        for (const auto& p : *list.patterns) {
            std::vector<int> records = quavrel::pattern_records(p);
            (void)records;
        }
    }
    return 0;
}
